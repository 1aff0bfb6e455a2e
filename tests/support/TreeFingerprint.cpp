/*
 * Walks a tree recursively with lstat and flattens it into a map from entry to description, so two
 * snapshots can be compared with ==.
 */
#include "tests/support/TreeFingerprint.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace sorvanto::testsupport {

namespace fs = std::filesystem;

std::map<std::string, std::string> treeFingerprint(const std::string& root, const std::set<std::string>& excluded) {
    std::map<std::string, std::string> result;
    std::function<void(const std::string&, const std::string&)> visit = [&](const std::string& path,
                                                                            const std::string& key) {
        // The match is on the exact spelling built from `root`, so excluded paths must start with
        // the same text. Skipping a folder skips everything below it.
        if (excluded.count(path)) return;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;
        // The mode carries type and permissions in decimal: a 0644 file holding "hello" becomes
        // "33188:5:hello".
        std::string value = std::to_string(info.st_mode) + ":";
        if (S_ISLNK(info.st_mode)) {
            value += fs::read_symlink(path).string();
        } else if (S_ISREG(info.st_mode)) {
            value += std::to_string(info.st_size) + ":" + fileContents(path);
        } else if (S_ISDIR(info.st_mode)) {
            for (const auto& entry : fs::directory_iterator(path)) {
                // Keys below the root start with a slash, such as "/a/b", because the root's own
                // key is empty.
                visit(entry.path().string(), key + "/" + entry.path().filename().string());
            }
        }
        result[key] = value;
    };
    visit(root, "");
    return result;
}

bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace sorvanto::testsupport
