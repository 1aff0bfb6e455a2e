#pragma once
// The entries of the user's session login list: the items the system opens at login.

#include <cstddef>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {
namespace LegacyLoginItems {

// One login item as the system knows it.
struct Entry {
    // The item's name as the list shows it.
    std::string name;
    // The item's path as the list gives it.
    std::string path;
    // The fully resolved form of `path` when it begins with "/", else `path` itself.
    std::string canonicalPath;
    // The item opens hidden.
    bool hidden = false;

    bool operator==(const Entry&) const = default;

    std::size_t hash() const { return hashFields(name, path, canonicalPath, hidden); }
};

}  // namespace LegacyLoginItems
}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::LegacyLoginItems::Entry);
