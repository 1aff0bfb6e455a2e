#pragma once
// Trust in this system's own programs. They carry no embedded signature here, so a program is
// "ours" when it lies at its installed path, that path is owned by root and writable by nobody
// else all the way up to "/", and its SHA-256 equals the digest recorded when it was installed.
// A development build run from a build folder fails these checks, and its privileged paths
// refuse, as unsigned code is refused elsewhere.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvanto::platform::CodeIdentity {

struct Installed {
    std::string path;    // absolute, as installed
    std::string sha256;  // lower-case hexadecimal
    bool operator==(const Installed&) const = default;
};

// The installation record, written by the installer as root: a JSON object from program name
// ("Sorvanto", "SorvantoHelper", "SorvantoAtomicMove") to {"path", "sha256"}. Its location is
// fixed at build time.
std::string recordPath();

// The recorded identity of `program`, read from `record` (default: recordPath()). Nothing when
// the record is missing, malformed, or not itself on a trusted path.
std::optional<Installed> recorded(const std::string& program, const std::string& record = recordPath());

// Every component of the absolute path, the last included, is a real folder or file (no link)
// owned by root, and none is writable by group or others, except a sticky folder whose entry
// below is owned by root (such an entry cannot be replaced by anyone else).
bool isTrustedPath(const std::string& path);

// SHA-256 of an open file, lower-case hex; nothing on a read error.
std::optional<std::string> sha256(int fd);

// The file at `path` is the installed program: same path, trusted, same digest.
bool matchesFile(const std::string& path, const Installed& identity);

// The running process `pid` executes the installed program (its executable is the very file at
// the installed path, not a deleted or replaced one, and its content has the recorded digest).
bool matchesProcess(pid_t pid, const Installed& identity);

}  // namespace sorvanto::platform::CodeIdentity
