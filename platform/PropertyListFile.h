#pragma once
// Reads a property list file (XML or binary) whole, refusing files above a size limit before
// anything is parsed, so that a huge or hostile file in a user-writable folder cannot exhaust
// memory. Links to the file are followed, as the system's readers follow them, but only a
// regular file is read: a device, a pipe or a folder reads as absent.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/codesign/PropertyList.h"

namespace sorvanto::platform::PropertyListFile {

// The limit used where a caller names none.
inline constexpr std::size_t kDefaultLimit = 2 * 1024 * 1024;

// The parsed file, or nothing when it is missing, not a regular file, unreadable, larger than
// `maxBytes` or not a property list.
std::optional<codesign::PropertyList> read(const std::string& path, std::size_t maxBytes = kDefaultLimit);

// The file's bytes under the same rules, unparsed.
std::optional<std::string> readBytes(const std::string& path, std::size_t maxBytes = kDefaultLimit);

}  // namespace sorvanto::platform::PropertyListFile
