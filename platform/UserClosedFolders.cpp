#include "platform/UserClosedFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace sorvanto::platform::UserClosedFolders {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

ChangeProbe live() {
    return [](const std::string& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return true;
        if (status.st_uid == ::geteuid()) return true;
        return ::access(path.c_str(), W_OK) == 0;
    };
}

bool closedFromFolderUp(const std::string& folder, const ChangeProbe& canChange) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved || resolved.get()[0] != '/') return false;
    std::string current = resolved.get();
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || canChange(current)) return false;
    // A folder can be renamed, and so replaced, by whoever may change the folder holding it; in a
    // folder with the sticky bit, only by the owner of either.
    while (current != "/") {
        const std::string parent = parentOf(current);
        struct stat above {};
        if (::lstat(parent.c_str(), &above) != 0 || !S_ISDIR(above.st_mode)) return false;
        if (canChange(parent) && ((above.st_mode & S_ISVTX) == 0 || above.st_uid != 0)) return false;
        current = parent;
    }
    return true;
}

}  // namespace sorvanto::platform::UserClosedFolders
