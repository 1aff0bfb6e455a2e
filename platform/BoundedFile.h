#pragma once
// The one reader of a whole small file: its bytes, or nothing when it is missing, unreadable,
// not a regular file (a pipe put in its place would never end, and is opened without blocking)
// or longer than the limit (also when it grew past the limit while it was read).

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Descriptor.h"

namespace sorvanto::platform::BoundedFile {

enum class FinalLink {
    follow,  // a link in the file's place is read through
    refuse,  // a link in the file's place reads as nothing
};

std::optional<std::string> read(const std::string& path, std::size_t limit, FinalLink finalLink = FinalLink::follow);

// The file opened for reading, for readers that take their bytes a piece at a time: opened
// without blocking (a pipe put in its place gives nothing instead of waiting for a writer) and
// kept only when the descriptor is a regular file. Blocking reads are restored on what it gives.
// An empty descriptor when the file is missing, unreadable or not a regular file.
Descriptor openRegular(const std::string& path, FinalLink finalLink = FinalLink::refuse);

// The rest of an open file, for readers that check the descriptor themselves first (owner, mode):
// nothing when a read fails (errno says why) or when it holds more than `limit` bytes (errno
// EFBIG), also when it grew past the limit while it was read.
std::optional<std::string> readOpen(int fd, std::size_t limit);

}  // namespace sorvanto::platform::BoundedFile
