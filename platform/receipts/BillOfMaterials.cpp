/*
 * Turns the bytes of a bill of materials into full paths, one for each entry of its path tree and
 * in the tree's leaf order. The block store resolves block numbers and variable names to byte
 * ranges, the tree walk collects entries that know only their own name and their parent's id, and
 * the last step joins these into paths. Readers and the store only view the input, so it must stay
 * alive during the call. Malformed data or an exceeded limit ends the whole call with a
 * BomFormatError, never with a partial list.
 */
#include "platform/receipts/BillOfMaterials.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sorvanto::platform::receipts {

namespace {

using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void fail(const char* what) { throw BomFormatError(what); }

// Checked big-endian reads: an offset or length outside the data throws.
class Reader {
public:
    explicit Reader(Bytes data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        // Comparing with the space left avoids the sum offset + length, which could wrap around;
        // the first test keeps the subtraction from going below zero. With 10 bytes, offset 8 and
        // length 2 pass, length 3 fails, and offset 10 with length 0 passes.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    Bytes sub(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) fail("a structure lies outside the file");
        return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        Bytes b = sub(offset, 4);
        // The bytes are widened before the shift, since a first byte of 128 or more shifted by 24
        // would not fit a signed int.
        return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }
    std::uint16_t u16(std::uint64_t offset) const {
        Bytes b = sub(offset, 2);
        return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    }
    std::uint8_t u8(std::uint64_t offset) const { return sub(offset, 1)[0]; }

private:
    Bytes data_;
};

constexpr std::size_t kHeaderFields = 32;  // magic, version and four numbers; padded to 512 on disk

// The block store: numbered blocks and named variables.
class Store {
public:
    explicit Store(Bytes bytes) : file_(bytes) {
        // The size test must come first: it covers the comparison of the magic and the fixed
        // fields read below, the last of which ends at 28 + 4 = 32.
        if (bytes.size() < kHeaderFields || std::memcmp(bytes.data(), "BOMStore", 8) != 0) {
            fail("not a bill of materials");
        }
        if (file_.u32(8) != 1) fail("unknown bill-of-materials version");
        const std::uint64_t indexOffset = file_.u32(16), indexLength = file_.u32(20);
        const std::uint64_t varsOffset = file_.u32(24), varsLength = file_.u32(28);
        if (!file_.contains(indexOffset, indexLength) || !file_.contains(varsOffset, varsLength)) {
            fail("a table lies outside the file");
        }
        if (indexLength < 4) fail("the block table is cut short");
        blockCount_ = file_.u32(indexOffset);
        // The product is taken in 64 bits. In 32 bits a count of 0x20000000 times 8 would wrap to
        // 0 and pass.
        if (std::uint64_t{blockCount_} * 8 > indexLength - 4) fail("the block table is cut short");
        tableOffset_ = indexOffset + 4;

        const Reader vars(file_.sub(varsOffset, varsLength));
        // Throws if the table has fewer than four bytes, so the subtraction below cannot wrap.
        const std::uint32_t count = vars.u32(0);
        // Every variable takes at least five bytes; this bounds the walk before it starts.
        if (std::uint64_t{count} * 5 > varsLength - 4) fail("the variable table is cut short");
        std::uint64_t at = 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t block = vars.u32(at);
            const std::uint8_t length = vars.u8(at + 4);
            Bytes name = vars.sub(at + 5, length);
            variables_.emplace_back(std::string(reinterpret_cast<const char*>(name.data()), name.size()), block);
            // A variable is a four-byte block number, a length byte and the name: "Paths" takes 4
            // + 1 + 5 = 10 bytes, moving from 4 to 14.
            at += 5 + std::uint64_t{length};
        }
    }

    std::size_t blockCount() const { return blockCount_; }

    // The bytes of a numbered block; block 0 is the null block and names nothing.
    Bytes block(std::uint32_t index) const {
        if (index == 0 || index >= blockCount_) fail("a block number is out of range");
        const std::uint64_t entry = tableOffset_ + std::uint64_t{index} * 8;
        // The constructor checked only the table itself. An entry's own offset and length are
        // checked here, when the block is asked for, so a bad entry nobody uses does no harm.
        return file_.sub(file_.u32(entry), file_.u32(entry + 4));
    }

    // If a name occurs twice, the first one in the table wins.
    std::optional<std::uint32_t> variable(std::string_view name) const {
        for (const auto& [n, block] : variables_) {
            if (n == name) return block;
        }
        return std::nullopt;
    }

private:
    Reader file_;
    std::uint32_t blockCount_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<std::pair<std::string, std::uint32_t>> variables_;
};

// One node of a tree: a leaf holds (key block, value block) pairs, a branch (child node, key
// block) pairs.
struct Node {
    bool leaf = false;
    std::uint32_t next = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

Node readNode(const Store& store, std::uint32_t index) {
    const Reader node(store.block(index));
    Node result;
    result.leaf = node.u16(0) != 0;
    const std::uint16_t count = node.u16(2);
    result.next = node.u32(4);
    // Pairs start at byte 12 and take eight bytes each, so three pairs need 36 bytes. Checking
    // first means the reservation and the loop rest on a count the block can really hold.
    if (!node.contains(12, std::uint64_t{count} * 8)) fail("a tree node is cut short");
    result.pairs.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        result.pairs.emplace_back(node.u32(12 + i * 8u), node.u32(16 + i * 8u));
    }
    return result;
}

struct Entry {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::string name;
};

Entry readEntry(const Store& store, std::uint32_t keyBlock, std::uint32_t valueBlock) {
    const Reader key(store.block(keyBlock));
    const Reader value(store.block(valueBlock));
    Entry entry;
    entry.id = key.u32(0);
    entry.parent = value.u32(0);
    // The parent read above has already proved four bytes. A value of exactly four leaves an empty
    // rest, in which no terminator is found, so it is rejected.
    Bytes rest = value.sub(4, value.size() - std::min<std::size_t>(value.size(), 4));
    const void* end = std::memchr(rest.data(), 0, rest.size());
    if (end == nullptr) fail("a name is not terminated");
    entry.name.assign(reinterpret_cast<const char*>(rest.data()),
                      static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - rest.data()));
    // A parent of 0 marks a top entry, so an entry with id 0 could never be named as a parent.
    if (entry.id == 0) fail("an entry has id 0");
    const std::string_view name = entry.name;
    const bool top = entry.parent == 0;
    // With these names refused, a slash in a result is only ever a joint between entries, and no
    // path climbs with "..". A lone "." is accepted at the top, which gives paths such as "./usr".
    if (name.empty() || name == ".." || (name == "." && !top) || name.find('/') != std::string_view::npos ||
        name.find('\n') != std::string_view::npos) {
        fail("an entry's name cannot be part of a path");
    }
    return entry;
}

// The entries of the tree in leaf order: down the leftmost branch, then along the leaf chain.
std::vector<Entry> treeEntries(const Store& store, std::uint32_t treeBlock, const BomLimits& limits) {
    const Reader tree(store.block(treeBlock));
    if (tree.size() < 21 || std::memcmp(tree.sub(0, 4).data(), "tree", 4) != 0) fail("the path tree is damaged");
    std::uint32_t index = tree.u32(8);

    Node node = readNode(store, index);
    for (std::size_t level = 0; !node.leaf; ++level) {
        // This also ends the descent when a branch leads back to itself.
        if (level >= limits.maxTreeLevels) fail("the path tree is too deep");
        if (node.pairs.empty()) fail("a tree branch is empty");
        index = node.pairs.front().first;
        node = readNode(store, index);
    }

    std::vector<Entry> entries;
    std::unordered_set<std::uint32_t> visited;
    for (;;) {
        // The entry limit alone would not stop a circle of empty leaves, which adds nothing on
        // each round. `index` must therefore always be the number of the block held in `node`.
        if (!visited.insert(index).second) fail("the leaf chain runs in a circle");
        if (!node.leaf) fail("the leaf chain reaches a branch");
        // The list never grows past the limit, so the subtraction cannot wrap, and a leaf that is
        // too large is refused before its entries are read.
        if (node.pairs.size() > limits.maxEntries - entries.size()) fail("the path tree has too many entries");
        for (const auto& [key, value] : node.pairs) entries.push_back(readEntry(store, key, value));
        if (node.next == 0) break;
        index = node.next;
        node = readNode(store, index);
    }
    return entries;
}

}  // namespace

std::vector<std::string> bomPaths(std::span<const std::uint8_t> bytes, const BomLimits& limits) {
    const Store store(bytes);
    const auto paths = store.variable("Paths");
    if (!paths) fail("the bill of materials has no path tree");
    const std::vector<Entry> entries = treeEntries(store, *paths, limits);

    // From an entry's id to its index in `entries`; states, depths and results share that index.
    std::unordered_map<std::uint32_t, std::size_t> positions;
    positions.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!positions.emplace(entries[i].id, i).second) fail("two entries share an id");
    }

    // Each entry's path is its parent's path and its name. Parents usually come first, but
    // nothing requires it: an entry whose parent is not done yet waits on an explicit stack,
    // whose height is bounded by the depth limit; a parent met again on that stack is a circle.
    enum class State : std::uint8_t { pending, waiting, done };
    std::vector<State> states(entries.size(), State::pending);
    std::vector<std::string> result(entries.size());
    std::vector<std::size_t> depths(entries.size(), 0);
    std::vector<std::size_t> stack;
    std::size_t total = 0;
    for (std::size_t start = 0; start < entries.size(); ++start) {
        if (states[start] == State::done) continue;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            const Entry& entry = entries[at];
            std::string path;
            std::size_t depth = 1;
            if (entry.parent == 0) {
                path = entry.name;
            } else {
                const auto parent = positions.find(entry.parent);
                if (parent == positions.end()) fail("an entry names an unknown parent");
                const std::size_t p = parent->second;
                // The entry itself is still pending on its first visit, so one that names itself
                // as parent needs the second test. For two entries naming each other, the first is
                // waiting when the second looks it up.
                if (states[p] == State::waiting || p == at) fail("the parent links run in a circle");
                if (states[p] == State::pending) {
                    // Each entry on the stack is the child of the one above it. With n entries
                    // stacked and a further parent pending, the starting entry is at least n + 1
                    // deep.
                    if (stack.size() >= limits.maxDepth) fail("a path is too deep");
                    states[at] = State::waiting;
                    stack.push_back(p);
                    // The child stays on the stack and is visited again once its parent is done
                    // and popped.
                    continue;
                }
                depth = depths[p] + 1;
                // The reference stays valid because `result` got its full size at the start and
                // never grows.
                const std::string& above = result[p];
                if (above.size() + 1 + entry.name.size() > limits.maxPathBytes) fail("a path is too long");
                path.reserve(above.size() + 1 + entry.name.size());
                path.append(above).append(1, '/').append(entry.name);
            }
            // Top entries skip the joined-length test above, so their names are measured here.
            if (path.size() > limits.maxPathBytes) fail("a path is too long");
            if (depth > limits.maxDepth) fail("a path is too deep");
            // Parent prefixes count again in every descendant: ".", "./usr" and "./usr/bin" add up
            // to 1 + 5 + 9 = 15 bytes. Many entries under a long path can thus produce far more
            // text than the input holds.
            total += path.size();
            if (total > limits.maxTotalBytes) fail("the paths are too long together");
            result[at] = std::move(path);
            depths[at] = depth;
            states[at] = State::done;
            stack.pop_back();
        }
    }
    return result;
}

}  // namespace sorvanto::platform::receipts
