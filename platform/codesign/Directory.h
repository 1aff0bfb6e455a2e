#pragma once
// An open directory from which entries are reached one component at a time without ever
// following a symbolic link, so that names taken from a signature cannot lead outside it.

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sorvanto::platform::codesign {

// Splits a relative path into components; nothing for an absolute or empty path, an empty
// component, "." or "..".
std::optional<std::vector<std::string>> splitRelativePath(const std::string& path);

class Directory {
public:
    // Opens a directory by absolute path (links in the path itself are followed: the path is
    // the caller's address of the code).
    static std::optional<Directory> open(const std::string& path);

    int fd() const { return *fd_; }
    // A subdirectory one component down; nothing when it is missing, not a directory or a link.
    std::optional<Directory> child(const std::string& name) const;
    // Walks the components of a relative path; nothing when any of them is missing or a link.
    std::optional<Directory> descend(const std::vector<std::string>& components) const;
    // lstat of an entry of this directory.
    std::optional<struct stat> entryStatus(const std::string& name) const;
    std::optional<std::string> readLink(const std::string& name) const;
    // The names in this directory, without "." and "..", sorted.
    std::optional<std::vector<std::string>> list() const;
    // Reads a whole regular file (not a link) up to `limit` bytes.
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& name, std::size_t limit) const;

private:
    explicit Directory(int fd);
    std::shared_ptr<int> fd_;
};

}  // namespace sorvanto::platform::codesign
