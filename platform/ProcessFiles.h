#pragma once
// What the system tells of a running process through its files: the executable it runs.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvanto::platform::ProcessFiles {

// The path of the executable the process runs, as the system names it (a file replaced since
// it started carries " (deleted)"); nothing when it cannot be read.
std::optional<std::string> executable(pid_t pid);
// The same for this process.
std::optional<std::string> ownExecutable();

}  // namespace sorvanto::platform::ProcessFiles
