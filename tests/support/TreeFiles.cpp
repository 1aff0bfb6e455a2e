/*
 * Creates folder chains and writes whole buffers for the test trees, turning each failed system
 * call into an exception through one shared function that takes errno by default.
 */
#include "tests/support/TreeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sorvanto::testsupport::TreeFiles {

void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) fail("not a folder:", path, ENOTDIR);
        return;
    }
    const std::string parent = parentOf(path);
    if (parent != path) makeFolders(parent, 0755);
    // A trailing slash reaches the EEXIST case: for "a/b/" the parent is "a/b", so the recursion
    // has already made the folder.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create folder", path);
    // mkdir filters the mode through the umask (0777 under 022 becomes 0755), so chmod sets the
    // exact bits.
    if (::chmod(path.c_str(), mode) != 0) fail("cannot set mode of", path);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace sorvanto::testsupport::TreeFiles
