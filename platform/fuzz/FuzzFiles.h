#pragma once
// What the fuzz targets of the readers that take a path share: a private folder made once per
// run, files in it rewritten for each input, and the input cut into the files' parts.

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::fuzzing {

inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

// A folder of this run's own below $TMPDIR (or /tmp), made at the first call and removed with
// everything in it when the run ends.
inline const std::string& scratchFolder() {
    struct Folder {
        std::string path;
        Folder() {
            const char* base = std::getenv("TMPDIR");
            path = std::string(base && *base ? base : "/tmp") + "/sorvanto-fuzz-XXXXXX";
            require(::mkdtemp(path.data()) != nullptr);
        }
        ~Folder() {
            ::nftw(
                path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); },
                16, FTW_DEPTH | FTW_PHYS);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Every missing folder of `path` below the scratch folder.
inline void makeFolders(const std::string& path) {
    for (std::size_t at = scratchFolder().size() + 1; at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        require(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    }
    require(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

// Replaces the file's contents with `bytes`.
inline void writeFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    require(fd >= 0);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        require(written > 0);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

// The input cut at each record separator (0x1E) into exactly `count` parts; missing parts are
// empty and the last part keeps any further separators.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> result;
    while (result.size() + 1 < count) {
        const auto at = input.find('\x1e');
        if (at == std::string_view::npos) break;
        result.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    result.push_back(input);
    result.resize(count);
    return result;
}

}  // namespace sorvanto::fuzzing
