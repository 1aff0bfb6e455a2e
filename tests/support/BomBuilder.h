#pragma once
// Writes bills of materials in the installer's binary format ("BOMStore"), for tests of the
// receipt reader: a block store with the variables "BomInfo", "Paths", "HLIndex", "VIndex" and
// "Size64", the path tree's entries (id and metadata block as the key, parent id and name as the
// value) in leaves chained left to right, and branch nodes above them when one leaf is not enough.
// Needs nothing but the standard library, so that fuzz seed writers can use it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvanto::testsupport {

// One entry of the path tree.
struct BomEntry {
    std::uint32_t id = 0;
    // The id of the parent entry; 0 for the top entry ".".
    std::uint32_t parent = 0;
    std::string name;
    bool folder = false;
};

struct BomLayout {
    // Entries per leaf, and children per branch node. Small values build deep trees.
    std::size_t leafCapacity = 256;
    std::size_t branchCapacity = 256;
    // Makes the last leaf's chain link point back to the first leaf (a damaged file).
    bool circularLeafChain = false;
    // Path tree nodes are padded to the tree's block size, as the installer writes them; false
    // keeps them as short as their entries (small files for fuzzing).
    bool padNodes = true;
};

// The entries of a payload: "." (id 1) first, then each path of `payload` ("/"-separated,
// relative to the install location) in order, each preceded by those of its folders not listed
// yet. A path listed twice is listed once. Entries below which another one lies are folders.
std::vector<BomEntry> bomEntries(const std::vector<std::string>& payload);

// A bill of materials listing the entries in the given order, exactly as given (ids, parents
// and names are not checked, so damaged trees can be written too).
std::string bomOfEntries(const std::vector<BomEntry>& entries, const BomLayout& layout = {});

// bomOfEntries(bomEntries(payload)).
std::string bomOfPayload(const std::vector<std::string>& payload, const BomLayout& layout = {});

}  // namespace sorvanto::testsupport
