#pragma once
// The one reader of a whole small file: its bytes, or nothing when it is missing, unreadable,
// not a regular file (a pipe put in its place would never end, and is opened without blocking)
// or longer than the limit (also when it grew past the limit while it was read).

#include <cstddef>
#include <optional>
#include <string>

namespace sorvanto::platform::BoundedFile {

enum class FinalLink {
    follow,  // a link in the file's place is read through
    refuse,  // a link in the file's place reads as nothing
};

std::optional<std::string> read(const std::string& path, std::size_t limit, FinalLink finalLink = FinalLink::follow);

}  // namespace sorvanto::platform::BoundedFile
