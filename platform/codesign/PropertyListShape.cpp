#include "platform/codesign/PropertyListShape.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace sorvanto::platform::codesign {

namespace {

constexpr std::uint8_t kBinaryListMagic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::uint64_t kBinaryListTrailerSize = 32;

// A big-endian unsigned number of `width` bytes at `at`, when all of it lies before `end`.
std::optional<std::uint64_t> unsignedAt(ByteSpan bytes, std::uint64_t at, unsigned width, std::uint64_t end) {
    if (end > bytes.size() || at > end || width > end - at) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// Walks a binary list from its top object. Every object's expanded size is worked out once and
// kept, so an object referred to many times costs one look each time, not one walk.
class BinaryListWalk {
public:
    BinaryListWalk(ByteSpan bytes, const PropertyListLimits& limits) : bytes_(bytes), limits_(limits) {}

    std::optional<PropertyListShape> run() {
        if (bytes_.size() < sizeof kBinaryListMagic + kBinaryListTrailerSize) return std::nullopt;
        // The trailer: 6 unused bytes, offset width, reference width, object count, top object,
        // offset of the offset table.
        end_ = bytes_.size() - kBinaryListTrailerSize;
        offsetWidth_ = bytes_[end_ + 6];
        referenceWidth_ = bytes_[end_ + 7];
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8) return std::nullopt;
        const std::uint64_t objects = *unsignedAt(bytes_, end_ + 8, 8, bytes_.size());
        const std::uint64_t top = *unsignedAt(bytes_, end_ + 16, 8, bytes_.size());
        table_ = *unsignedAt(bytes_, end_ + 24, 8, bytes_.size());
        if (table_ < sizeof kBinaryListMagic || table_ > end_ || objects > (end_ - table_) / offsetWidth_) {
            return std::nullopt;
        }
        // Each object a list holds is built at least once, so a list holding more objects than
        // the node limit is refused before anything is kept for them.
        if (objects > limits_.nodes || top >= objects) return std::nullopt;
        expanded_.assign(static_cast<std::size_t>(objects), Expanded{});
        if (!expand(top, 1)) return std::nullopt;
        const Expanded& root = expanded_[static_cast<std::size_t>(top)];
        return PropertyListShape{root.nodes, root.payloadBytes, root.height};
    }

private:
    enum class State : std::uint8_t { unseen, open, done };
    struct Expanded {
        std::uint64_t nodes = 0;
        std::uint64_t payloadBytes = 0;
        std::uint32_t height = 0;
        State state = State::unseen;
    };

    // The count of the object at `at` and where what it counts begins: the marker's low nibble,
    // or when that is 0xF the integer object that follows the marker.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> countAt(std::uint64_t at) const {
        const unsigned nibble = bytes_[at] & 0x0F;
        if (nibble != 0x0F) return std::make_pair(std::uint64_t{nibble}, at + 1);
        if (at + 1 >= end_) return std::nullopt;
        const std::uint8_t integer = bytes_[at + 1];
        if ((integer & 0xF0) != 0x10 || (integer & 0x0F) > 3) return std::nullopt;
        const unsigned width = 1u << (integer & 0x0F);
        const auto count = unsignedAt(bytes_, at + 2, width, end_);
        if (!count) return std::nullopt;
        return std::make_pair(*count, at + 2 + width);
    }

    // Fills in the expanded size of object `index`, met at `depth`; false when the list is
    // refused.
    bool expand(std::uint64_t index, unsigned depth) {
        if (index >= expanded_.size()) return false;
        Expanded& self = expanded_[static_cast<std::size_t>(index)];
        if (self.state == State::done) return depth - 1 + self.height <= limits_.depth;
        if (self.state == State::open) return false;  // it contains itself
        if (depth > limits_.depth) return false;
        self.state = State::open;

        const auto offset = unsignedAt(bytes_, table_ + index * offsetWidth_, offsetWidth_, end_);
        if (!offset || *offset < sizeof kBinaryListMagic || *offset >= end_) return false;
        const std::uint64_t at = *offset;
        const unsigned type = bytes_[at] >> 4;
        self.nodes = 1;
        self.height = 1;
        switch (type) {
            case 0x4:  // data
            case 0x5:  // ASCII string
            case 0x6:  // UTF-16 string, up to three bytes of UTF-8 per unit once converted
            case 0x7: {
                const auto count = countAt(at);
                if (!count) return false;
                const auto [length, payload] = *count;
                const std::uint64_t width = type == 0x6 ? 2 : 1;
                if (payload > end_ || length > (end_ - payload) / width) return false;
                self.payloadBytes = type == 0x6 ? 3 * length : length;
                break;
            }
            case 0xA:    // array
            case 0xB:    // ordered set
            case 0xC:    // set
            case 0xD: {  // dictionary: its keys, then its values
                const auto count = countAt(at);
                if (!count) return false;
                const auto [entries, payload] = *count;
                const std::uint64_t references = type == 0xD ? 2 * entries : entries;
                if (entries > end_ || payload > end_ || references > (end_ - payload) / referenceWidth_) return false;
                for (std::uint64_t i = 0; i < references; ++i) {
                    const std::uint64_t child =
                        *unsignedAt(bytes_, payload + i * referenceWidth_, referenceWidth_, end_);
                    if (!expand(child, depth + 1)) return false;
                    const Expanded& part = expanded_[static_cast<std::size_t>(child)];
                    // Both sums stay far below overflow: each part is within its limit already.
                    self.nodes += part.nodes;
                    self.payloadBytes += part.payloadBytes;
                    self.height = std::max(self.height, part.height + 1);
                    if (self.nodes > limits_.nodes || self.payloadBytes > limits_.payloadBytes) return false;
                }
                break;
            }
            default:  // booleans, numbers, dates, identifiers: one node of a fixed size
                break;
        }
        if (self.nodes > limits_.nodes || self.payloadBytes > limits_.payloadBytes) return false;
        self.state = State::done;
        return true;
    }

    ByteSpan bytes_;
    PropertyListLimits limits_;
    std::uint64_t end_ = 0;  // where the trailer begins
    std::uint64_t table_ = 0;
    unsigned offsetWidth_ = 0;
    unsigned referenceWidth_ = 0;
    std::vector<Expanded> expanded_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An XML list: every start tag counted as a node and its nesting followed by name. A tag is read
// to the first '>' after its '<' and must hold no other '<' and whole quotes, so that this count
// and any reader agree on where each tag ends; comments and declarations that hold a '<' are
// refused for the same reason. What libplist takes from the text lies within the file's bytes.
std::optional<PropertyListShape> measureXml(ByteSpan bytes, const PropertyListLimits& limits) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PropertyListShape shape;
    shape.payloadBytes = text.size();
    if (shape.payloadBytes > limits.payloadBytes) return std::nullopt;
    std::vector<std::string_view> open;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::size_t close = text.find_first_of("<>", at + 1);
        if (close == std::string_view::npos || text[close] != '>') return std::nullopt;
        std::string_view tag = text.substr(at + 1, close - at - 1);
        at = close;
        if (tag.empty()) return std::nullopt;
        if (tag.front() == '?' || tag.front() == '!') continue;  // declarations and comments
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0 || std::count(tag.begin(), tag.end(), '\'') % 2 != 0)
            return std::nullopt;
        if (tag.front() == '/') {
            tag.remove_prefix(1);
            while (!tag.empty() && isSpace(tag.back())) tag.remove_suffix(1);
            if (open.empty() || open.back() != tag) return std::nullopt;
            open.pop_back();
            continue;
        }
        const bool empty = tag.back() == '/';
        const std::string_view name = tag.substr(0, std::min(tag.size(), tag.find_first_of(" \t\r\n/")));
        if (name.empty()) return std::nullopt;
        if (++shape.nodes > limits.nodes || open.size() + 1 > limits.depth) return std::nullopt;
        shape.depth = std::max(shape.depth, static_cast<unsigned>(open.size() + 1));
        if (!empty) open.push_back(name);
    }
    return shape;
}

}  // namespace

PropertyListLimits PropertyListLimits::forSize(std::size_t size) {
    constexpr std::uint64_t kFewNodes = 1u << 16;
    constexpr std::uint64_t kMostNodes = 1u << 22;
    constexpr std::uint64_t kFewBytes = 1u << 20;
    PropertyListLimits limits;
    limits.nodes = std::min<std::uint64_t>(kMostNodes, kFewNodes + size);
    limits.payloadBytes = kFewBytes + 4 * std::uint64_t{size};
    limits.depth = 256;
    return limits;
}

std::optional<PropertyListShape> measurePropertyList(ByteSpan bytes, const PropertyListLimits& limits) {
    if (bytes.size() >= sizeof kBinaryListMagic &&
        std::equal(std::begin(kBinaryListMagic), std::end(kBinaryListMagic), bytes.begin())) {
        return BinaryListWalk(bytes, limits).run();
    }
    return measureXml(bytes, limits);
}

}  // namespace sorvanto::platform::codesign
