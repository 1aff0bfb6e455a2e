/*
 * Turns payload paths, or entries made by hand, into the bytes of a bill of materials held in one
 * string. Paths are first split into entries with ids and parents; the contents then become
 * numbered blocks that refer to each other by number. A block's number must exist before another
 * block can name it, so trees are built from the leaves up and their header comes last. Once the
 * blocks are complete they are laid end to end, followed by the variables and the block table, and
 * the file header is filled in from the offsets met on the way.
 */
#include "tests/support/BomBuilder.h"

#include <algorithm>
#include <map>
#include <utility>

namespace sorvanto::testsupport {

namespace {

constexpr std::uint32_t kPathsBlockSize = 4096;
constexpr std::uint32_t kSmallBlockSize = 128;

void put8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }
// Numbers are written high byte first, whatever the host's byte order: 0x0102 gives the bytes 01
// 02.
void put16(std::string& out, std::uint16_t value) {
    put8(out, static_cast<std::uint8_t>(value >> 8));
    put8(out, static_cast<std::uint8_t>(value));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// Numbered blocks; block 0 is the null block.
class Blocks {
public:
    // The list starts with the null block, so the first call returns 1. Called without data, it
    // reserves a number whose content set() supplies later.
    std::uint32_t add(std::string data = {}) {
        blocks_.push_back(std::move(data));
        return static_cast<std::uint32_t>(blocks_.size() - 1);
    }
    // The index must come from add(); it is not checked.
    void set(std::uint32_t index, std::string data) { blocks_[index] = std::move(data); }
    const std::vector<std::string>& all() const { return blocks_; }

private:
    std::vector<std::string> blocks_{std::string()};
};

// The fixed part takes 12 bytes and each pair 8, so 256 pairs need 2060 bytes and fit a 4096-byte
// block. A longer node is not cut, and a block size of 0 turns padding off.
std::string node(bool leaf, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::uint32_t next,
                 std::uint32_t previous, std::uint32_t blockSize) {
    std::string out;
    put16(out, leaf ? 1 : 0);
    put16(out, static_cast<std::uint16_t>(pairs.size()));
    put32(out, next);
    put32(out, previous);
    for (const auto& [first, second] : pairs) {
        put32(out, first);
        put32(out, second);
    }
    if (out.size() < blockSize) out.resize(blockSize, '\0');
    return out;
}

std::string treeHeader(std::uint32_t root, std::uint32_t blockSize, std::uint32_t count) {
    std::string out = "tree";
    put32(out, 1);
    put32(out, root);
    put32(out, blockSize);
    put32(out, count);
    put8(out, 0);
    return out;
}

// Returns the header's block number, not the leaf's, since the header is what other blocks and
// variables refer to.
std::uint32_t emptyTree(Blocks& blocks, std::uint32_t blockSize) {
    const std::uint32_t leaf = blocks.add(node(true, {}, 0, 0, blockSize));
    return blocks.add(treeHeader(leaf, blockSize, 0));
}

// Type, mode, owner, time and size of an entry, as the installer records them.
std::string metadata(const BomEntry& entry) {
    std::string out;
    put8(out, entry.folder ? 2 : 1);
    put8(out, 1);
    put16(out, 3);
    put16(out, entry.folder ? 040755 : 0100644);
    put32(out, 0);           // owner
    put32(out, 80);          // group
    put32(out, 1700000000);  // modification time
    put32(out, 0);           // size
    put8(out, 1);
    // Only files carry this field, so their record is 35 bytes long and a folder's 31.
    if (!entry.folder) put32(out, 0);  // checksum
    out.append(8, '\0');
    return out;
}

struct Child {
    std::uint32_t node = 0;
    std::uint32_t lastValue = 0;
};

// Each entry takes three blocks: metadata, key and value. With one block already in the store, the
// first entry gets 2, 3 and 4, and its pair in the leaf is (3, 4).
std::uint32_t pathTree(Blocks& blocks, const std::vector<BomEntry>& entries, const BomLayout& layout) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const BomEntry& entry : entries) {
        const std::uint32_t info = blocks.add(metadata(entry));
        std::string key;
        put32(key, entry.id);
        put32(key, info);
        std::string value;
        put32(value, entry.parent);
        value += entry.name;
        value.push_back('\0');
        const std::uint32_t keyBlock = blocks.add(std::move(key));
        pairs.emplace_back(keyBlock, blocks.add(std::move(value)));
    }

    // One level of nodes over `items`, chained left to right; each node remembers the last
    // value below it, which its parent's entry carries.
    const auto level = [&](bool leaf, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items,
                           std::size_t capacity, bool circular) {
        // A capacity of 0 would divide by zero below.
        capacity = std::max<std::size_t>(1, capacity);
        // Rounds up: 600 items at 256 per node make 3 nodes. No items still make one empty node,
        // so the tree has a root.
        const std::size_t count = std::max<std::size_t>(1, (items.size() + capacity - 1) / capacity);
        std::vector<std::uint32_t> nodes;
        // All numbers of the level are reserved first, because a node names its right neighbour
        // before that one is written.
        for (std::size_t i = 0; i < count; ++i) nodes.push_back(blocks.add());
        std::vector<Child> made;
        for (std::size_t i = 0; i < count; ++i) {
            const auto begin = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i * capacity));
            const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), (i + 1) * capacity));
            std::vector<std::pair<std::uint32_t, std::uint32_t>> part(begin, end);
            std::uint32_t next = i + 1 < count ? nodes[i + 1] : 0;
            // A single leaf then points to itself.
            if (circular && i + 1 == count) next = nodes.front();
            const std::uint32_t previous = i > 0 ? nodes[i - 1] : 0;
            blocks.set(nodes[i], node(leaf, part, next, previous, layout.padNodes ? kPathsBlockSize : 0));
            // In a leaf the second number is a value block; in a branch it is the one handed up
            // from the child, so the last value travels to the root's level unchanged.
            made.push_back({nodes[i], part.empty() ? 0 : part.back().second});
        }
        return made;
    };

    std::vector<Child> current = level(true, pairs, layout.leafCapacity, layout.circularLeafChain);
    // A branch capacity of 2 or more makes each level shorter than the one below, which ends the
    // loop; 3 leaves at 256 need one branch node.
    while (current.size() > 1) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> children;
        for (const Child& child : current) children.emplace_back(child.node, child.lastValue);
        current = level(false, children, layout.branchCapacity, false);
    }
    // The count is that of the entries, not of the nodes, and the block size is stated as 4096
    // even when the nodes are not padded.
    return blocks.add(treeHeader(current.front().node, kPathsBlockSize, static_cast<std::uint32_t>(entries.size())));
}

}  // namespace

std::vector<BomEntry> bomEntries(const std::vector<std::string>& payload) {
    std::vector<BomEntry> entries{{.id = 1, .parent = 0, .name = ".", .folder = true}};
    // Maps each full path, "." in front, to its index in entries.
    std::map<std::string, std::size_t> positions{{".", 0}};
    for (const std::string& path : payload) {
        std::string prefix = ".";
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string name = path.substr(start, end - start);
            // Moved on before the empty check, or a doubled slash would loop forever.
            start = end + 1;
            // Leading, doubled and trailing slashes add no entry.
            if (name.empty()) continue;
            const std::size_t parent = positions.at(prefix);
            // An entry starts as a file and turns into a folder once a path goes through it: "a/b"
            // makes "a" (id 2) a folder and "b" (id 3, parent 2) a file.
            entries[parent].folder = true;
            prefix += "/" + name;
            if (positions.count(prefix) == 0) {
                positions[prefix] = entries.size();
                entries.push_back({.id = static_cast<std::uint32_t>(entries.size() + 1),
                                   .parent = entries[parent].id,
                                   .name = name,
                                   .folder = false});
            }
        }
    }
    return entries;
}

std::string bomOfEntries(const std::vector<BomEntry>& entries, const BomLayout& layout) {
    Blocks blocks;
    std::string info;
    put32(info, 1);
    put32(info, static_cast<std::uint32_t>(entries.size()));
    put32(info, 1);
    for (int i = 0; i < 4; ++i) put32(info, 0);
    const std::uint32_t bomInfo = blocks.add(std::move(info));
    const std::uint32_t paths = pathTree(blocks, entries, layout);
    const std::uint32_t hardLinks = emptyTree(blocks, kPathsBlockSize);
    std::string virtualPaths;
    put32(virtualPaths, 1);
    // This variable's block points to its tree, whereas the others with a tree name the tree
    // header directly.
    put32(virtualPaths, emptyTree(blocks, kSmallBlockSize));
    put32(virtualPaths, 0);
    put8(virtualPaths, 1);
    const std::uint32_t vIndex = blocks.add(std::move(virtualPaths));
    const std::uint32_t sizes = emptyTree(blocks, kSmallBlockSize);

    // Header, block data, variables, block table.
    std::string file(512, '\0');
    // The null block's empty row comes first, so a block's number is also its row in the table.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table{{0, 0}};
    for (std::size_t i = 1; i < blocks.all().size(); ++i) {
        table.emplace_back(static_cast<std::uint32_t>(file.size()), static_cast<std::uint32_t>(blocks.all()[i].size()));
        file += blocks.all()[i];
    }
    const std::uint32_t varsOffset = static_cast<std::uint32_t>(file.size());
    const std::vector<std::pair<std::string, std::uint32_t>> variables = {
        {"BomInfo", bomInfo}, {"Paths", paths}, {"HLIndex", hardLinks}, {"VIndex", vIndex}, {"Size64", sizes}};
    put32(file, static_cast<std::uint32_t>(variables.size()));
    for (const auto& [name, block] : variables) {
        put32(file, block);
        put8(file, static_cast<std::uint8_t>(name.size()));
        file += name;
    }
    const std::uint32_t varsLength = static_cast<std::uint32_t>(file.size()) - varsOffset;
    const std::uint32_t indexOffset = static_cast<std::uint32_t>(file.size());
    put32(file, static_cast<std::uint32_t>(table.size()));
    for (const auto& [offset, length] : table) {
        put32(file, offset);
        put32(file, length);
    }
    put32(file, 0);  // no free blocks
    const std::uint32_t indexLength = static_cast<std::uint32_t>(file.size()) - indexOffset;

    // Takes 32 bytes of the 512 set aside at the start; overwriting them in place leaves the
    // recorded offsets valid.
    std::string header = "BOMStore";
    put32(header, 1);
    put32(header, static_cast<std::uint32_t>(table.size() - 1));
    put32(header, indexOffset);
    put32(header, indexLength);
    put32(header, varsOffset);
    put32(header, varsLength);
    std::copy(header.begin(), header.end(), file.begin());
    return file;
}

std::string bomOfPayload(const std::vector<std::string>& payload, const BomLayout& layout) {
    return bomOfEntries(bomEntries(payload), layout);
}

}  // namespace sorvanto::testsupport
