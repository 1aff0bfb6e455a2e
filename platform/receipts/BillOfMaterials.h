#pragma once
// A reader of bill-of-materials files, the binary lists of paths that the installer keeps
// beside each receipt ("<identifier>.bom").
//
// The file is a block store: a 512-byte header ("BOMStore", version 1) names a block table
// (offset and length of every numbered block) and a table of named variables ("Paths",
// "BomInfo", "HLIndex", "VIndex", "Size64"), each naming one block. "Paths" is a B-tree whose
// leaves, chained from left to right, hold one entry per file system object: a key block with the
// entry's id and its metadata block, and a value block with the id of its parent entry and its
// own name. The top entry is "." with parent 0.
//
// The file comes from disk and is never trusted: every offset, length and count is checked
// against the data, chains and parent links are walked without recursion and with limits on
// their length, and exceeding any limit refuses the whole file. All numbers are big-endian.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanto::platform::receipts {

// A bill of materials that breaks its format or exceeds a limit.
class BomFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BomLimits {
    // Entries in the path tree.
    std::size_t maxEntries = 4'000'000;
    // Components of one path, the top "." included.
    std::size_t maxDepth = 1024;
    // Bytes of one path.
    std::size_t maxPathBytes = 4096;
    // Bytes of all paths together.
    std::size_t maxTotalBytes = 256 * 1024 * 1024;
    // Levels of branch nodes above the leaves.
    std::size_t maxTreeLevels = 32;
};

// The paths the file lists, in the order of its tree, each as its components joined by "/"
// from the top entry: ".", "./Applications", "./Applications/Example.app", ... Throws
// BomFormatError for a damaged file, a name that cannot be part of a path (empty, "." or ".."
// below the top, holding "/" or a line feed), an unknown or circular parent, a repeated id, or
// a limit exceeded.
std::vector<std::string> bomPaths(std::span<const std::uint8_t> bytes, const BomLimits& limits = {});

}  // namespace sorvanto::platform::receipts
