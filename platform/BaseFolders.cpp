/*
 * Works out the base folders of a home from the environment, with fixed defaults. The one-argument
 * of and ofSessionHome both hand over to a three-argument of and differ only in the reference home
 * they pass: the account's or the current user's. The environment is read again on each call.
 */
#include "platform/BaseFolders.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/PathText.h"
#include "platform/UserHome.h"

namespace sorvanto::platform {

namespace BaseFoldersDetail {

// The size test keeps "/" whole: "/home/a//" becomes "/home/a", "///" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool sameFolder(const std::string& a, const std::string& b) {
    return PathText::resolvingSymlinks(withoutTrailingSlashes(a)) ==
           PathText::resolvingSymlinks(withoutTrailingSlashes(b));
}

}  // namespace BaseFoldersDetail

namespace {

// Unset and empty variables both give "", so callers treat them alike.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The absolute entries of a colon-separated list of folders, `fallback` when it is empty.
std::vector<std::string> folderList(const char* name, const char* fallback) {
    std::string list = variable(name);
    if (list.empty()) list = fallback;
    std::vector<std::string> folders;
    std::size_t start = 0;
    // Order is kept, while empty and relative entries are dropped: "/a/::b:/c" gives "/a" and
    // "/c". A list with only relative entries gives an empty result, not the fallback.
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        std::string folder = list.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            folders.push_back(BaseFoldersDetail::withoutTrailingSlashes(std::move(folder)));
        }
        start = end + 1;
    }
    return folders;
}

std::string defaultRuntime() { return "/run/user/" + std::to_string(::getuid()); }

}  // namespace

BaseFolders BaseFolders::defaults(const std::string& home) {
    const std::string base = BaseFoldersDetail::withoutTrailingSlashes(home);
    return BaseFolders{base + "/.config", base + "/.local/share", base + "/.local/state", base + "/.cache"};
}

BaseFolders BaseFolders::of(const std::string& home) {
    return of(home, accountHome().value_or(""), [](const char* name) { return variable(name); });
}

BaseFolders BaseFolders::ofSessionHome(const std::string& home) {
    return of(home, currentUserHome().value_or(""), [](const char* name) { return variable(name); });
}

BaseFolders BaseFolders::ofSession() { return ofSessionHome(currentUserHome().value_or("")); }

std::string BaseFolders::runtimeOf(const std::string& home) {
    const auto account = accountHome();
    // XDG_RUNTIME_DIR is consulted only for the account's own home; another home gets the default
    // path, built from the running process's user ID.
    if (!account || home.empty() || !BaseFoldersDetail::sameFolder(home, *account)) return defaultRuntime();
    return sessionRuntime();
}

std::string BaseFolders::sessionRuntime() {
    const std::string value = variable("XDG_RUNTIME_DIR");
    // A relative value is ignored as if unset.
    if (!value.empty() && value.front() == '/') return BaseFoldersDetail::withoutTrailingSlashes(value);
    return defaultRuntime();
}

std::vector<std::string> BaseFolders::systemData() {
    return folderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

}  // namespace sorvanto::platform
