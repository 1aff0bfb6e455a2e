#pragma once
// The few file-system steps the test-tree builders (FakeMac, FakeLinux) share: each throws
// std::runtime_error with the system's reason when it cannot do what it says.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace sorvanto::testsupport::TreeFiles {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error = errno);
// The folder holding `path` ("/" for a top-level entry, "." for a bare name).
std::string parentOf(const std::string& path);
// The folder and its missing parents (0755); `mode` set on the folder itself. An entry there
// that is not a folder fails.
void makeFolders(const std::string& path, mode_t mode);
// All of `data` to the descriptor, through short writes and interruptions.
void writeAll(int fd, const char* data, std::size_t size, const std::string& path);

}  // namespace sorvanto::testsupport::TreeFiles
