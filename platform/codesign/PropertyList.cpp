#include "platform/codesign/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sorvanto::platform::codesign {

namespace {
constexpr std::size_t maxPropertyListSize = 64u << 20;

// A big-endian unsigned number of `width` bytes at `at`; absent when it runs past the end.
std::optional<std::uint64_t> bigEndian(ByteSpan bytes, std::uint64_t at, unsigned width) {
    if (at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// The count of an object whose marker's low nibble is 0xF: an integer object follows the
// marker. Returns the count and the offset of the payload.
std::optional<std::pair<std::uint64_t, std::uint64_t>> objectCount(ByteSpan bytes, std::uint64_t marker) {
    const unsigned nibble = bytes[marker] & 0x0F;
    if (nibble != 0x0F) return std::make_pair(std::uint64_t{nibble}, marker + 1);
    if (marker + 1 >= bytes.size()) return std::nullopt;
    const std::uint8_t intMarker = bytes[marker + 1];
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return std::nullopt;
    const unsigned width = 1u << (intMarker & 0x0F);
    auto count = bigEndian(bytes, marker + 2, width);
    if (!count) return std::nullopt;
    return std::make_pair(*count, marker + 2 + width);
}
}  // namespace

bool PropertyList::stringsReadable(ByteSpan bytes) {
    static constexpr std::uint8_t magic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    if (bytes.size() < sizeof magic || !std::equal(std::begin(magic), std::end(magic), bytes.begin())) return true;
    // The trailer: 6 unused bytes, offset width, reference width, object count, top object,
    // offset of the offset table. Every object libplist can reach is named by the offset table,
    // so checking each entry covers every string and key it would build.
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < sizeof magic + trailerSize) return false;
    const std::uint64_t trailer = bytes.size() - trailerSize;
    // Offsets take as many bytes as the largest needs: libplist writes three for a list between
    // 64 KiB and 16 MiB.
    const unsigned offsetWidth = bytes[trailer + 6];
    if (offsetWidth < 1 || offsetWidth > 8) return false;
    const std::uint64_t objects = *bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t table = *bigEndian(bytes, trailer + 24, 8);
    if (table < sizeof magic || table > trailer || objects > (trailer - table) / offsetWidth) return false;
    for (std::uint64_t i = 0; i < objects; ++i) {
        const std::uint64_t at = *bigEndian(bytes, table + i * offsetWidth, offsetWidth);
        if (at < sizeof magic || at >= trailer) return false;
        if ((bytes[at] & 0xF0) != 0x60) continue;  // only UTF-16 strings can decode to a NUL
        const auto count = objectCount(bytes, at);
        if (!count) return false;
        const auto [units, payload] = *count;
        if (payload > trailer || units > (trailer - payload) / 2) return false;
        for (std::uint64_t unit = 0; unit < units; ++unit)
            if (bytes[payload + 2 * unit] == 0 && bytes[payload + 2 * unit + 1] == 0) return false;
    }
    return true;
}

std::optional<PropertyList> PropertyList::parse(ByteSpan bytes) {
    return parse(bytes, PropertyListLimits::forSize(bytes.size()));
}

std::optional<PropertyList> PropertyList::parse(ByteSpan bytes, const PropertyListLimits& limits) {
    if (bytes.empty() || bytes.size() > maxPropertyListSize) return std::nullopt;
    if (!stringsReadable(bytes) || !measurePropertyList(bytes, limits)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    return PropertyList(root);
}

PropertyList::~PropertyList() {
    if (root_) plist_free(root_);
}

PropertyList::PropertyList(PropertyList&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept {
    if (this != &other) {
        if (root_) plist_free(root_);
        root_ = other.root_;
        other.root_ = nullptr;
    }
    return *this;
}

bool PropertyList::isDictionary(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

plist_t PropertyList::item(plist_t dictionary, const std::string& key) {
    if (!isDictionary(dictionary)) return nullptr;
    return plist_dict_get_item(dictionary, key.c_str());
}

std::optional<std::string> PropertyList::string(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value) return std::nullopt;
    std::string out(value, length);
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<Bytes> PropertyList::data(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    char* value = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    Bytes out;
    if (value)
        out.assign(reinterpret_cast<const std::uint8_t*>(value), reinterpret_cast<const std::uint8_t*>(value) + length);
    std::free(value);
    return out;
}

std::optional<bool> PropertyList::boolean(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::int64_t> PropertyList::integer(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<std::int64_t>(value);
}

std::optional<double> PropertyList::number(plist_t node) {
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    if (auto i = integer(node)) return static_cast<double>(*i);
    return std::nullopt;
}

std::vector<std::pair<std::string, plist_t>> PropertyList::entries(plist_t dictionary) {
    std::vector<std::pair<std::string, plist_t>> out;
    if (!isDictionary(dictionary)) return out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dictionary, &it);
    if (!it) return out;
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, it, &key, &value);
        if (!key) break;
        out.emplace_back(key, value);
        std::free(key);
        if (!value) break;
    }
    std::free(it);
    return out;
}

std::optional<std::vector<plist_t>> PropertyList::array(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
    std::vector<plist_t> out;
    uint32_t n = plist_array_get_size(node);
    for (uint32_t i = 0; i < n; ++i) out.push_back(plist_array_get_item(node, i));
    return out;
}

}  // namespace sorvanto::platform::codesign
