#pragma once
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

// The user's excluded paths, as entered. Matching is plain text: no normalising, no
// resolving, no file-system access.
struct IgnoreList {
    std::vector<std::string> paths;

    // True when the path equals an entry or lies below it.
    bool contains(const std::string& path) const;

    bool operator==(const IgnoreList&) const = default;
    std::size_t hash() const { return hashFields(paths); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::IgnoreList);
