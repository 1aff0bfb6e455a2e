#pragma once
// What the system tells of a running process through its files: the executable it runs, and the
// paths through which a process reaches its own open descriptors.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvanto::platform::ProcessFiles {

// The path of the executable the process runs, as the system names it (a file replaced since
// it started carries " (deleted)"); nothing when it cannot be read.
std::optional<std::string> executable(pid_t pid);
// The same for this process.
std::optional<std::string> ownExecutable();

// The path through which a process reaches its own open descriptor `fd`: a folder held open on
// it reads as that folder, whatever its name now leads to. A script handed such a path acts on
// what the descriptor holds.
std::string ownDescriptorPath(int fd);
// A shell `case` pattern that matches ownDescriptorPath(n) for every n from 0 to 99, and nothing
// else.
std::string ownDescriptorPattern();

}  // namespace sorvanto::platform::ProcessFiles
