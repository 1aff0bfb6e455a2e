#pragma once
// The one place where system paths the application hard-codes ("/Library/Caches",
// "/Applications", "/private/var/log", ...) are resolved. A root prefix other than "/" points
// the application at a Mac-shaped tree (tests, the demo). The root is set in code only: there
// is deliberately no environment variable, so a program run as root can never be redirected
// by whoever starts it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform {

struct SystemPaths {
    // An absolute folder; "/" is the real system. Trailing slashes are ignored.
    std::string root = "/";

    // The system path `systemPath` (absolute) under the root: unchanged for root "/", else
    // root + systemPath ("/Library/Caches" under "/tmp/mac" is "/tmp/mac/Library/Caches"; "/"
    // is the root itself). Throws std::invalid_argument for a relative path, a path with a
    // ".." component (it could leave the root) or a relative root.
    std::string resolve(std::string_view systemPath) const;

    // The system form of a resolved path that lies under the root ("/tmp/mac/Library" under
    // "/tmp/mac" is "/Library", the root itself is "/"), or nothing for a path outside it, a
    // relative path, or a path with a ".." component. Purely lexical: links are not followed.
    std::optional<std::string> strip(std::string_view path) const;

    // The process-wide record (thread-safe; a copy). Starts with root "/".
    static SystemPaths current();
    // Replaces the process-wide record. Throws std::invalid_argument for a relative root or one
    // with a ".." component.
    static void setCurrent(SystemPaths paths);

    bool operator==(const SystemPaths&) const = default;

    // This system's shared temporary folders, in the system's form: the one emptied at start-up
    // (/tmp), the one kept across start-ups (/var/tmp) and the shared-memory one (/dev/shm). Any
    // account may write in each, so what lies there is no installed program.
    static const std::vector<std::string>& temporaryFolders();

    // The device that reads as empty and swallows what is written to it. It is the running
    // system's own, never resolved against a root.
    static const std::string& nullDevice();
};

}  // namespace sorvanto::platform
