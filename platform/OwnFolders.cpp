#include "platform/OwnFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/BaseFolders.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::OwnFolders {

namespace {

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes the folder and its missing parents, each new one 0700 as the base folders want.
bool makeFolders(const std::string& path) {
    if (isDirectory(path)) return true;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    if (!makeFolders(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(path));
}

// Renames `from` to `to` when `to` does not exist; the entry is recorded as moved or kept.
void moveOne(const std::string& from, const std::string& to, Moved& result) {
    if (!existsNoFollow(from)) return;
    const auto slash = to.rfind('/');
    if (!makeFolders(to.substr(0, slash)) ||
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        result.kept.push_back(from);
        return;
    }
    result.moved.emplace_back(from, to);
}

}  // namespace

// The base folders follow the one rule of BaseFolders: the environment counts only for the
// account's own home.
std::string settings(const std::string& home) { return BaseFolders::of(home).config + "/" + kName; }
std::string data(const std::string& home) { return BaseFolders::of(home).data + "/" + kName; }
std::string logs(const std::string& home) { return BaseFolders::of(home).state + "/" + kName; }
std::string quarantine(const std::string& home) {
    return trimmed(home) + "/.local/share/" + kName + "/Threat Quarantine";
}

Moved moveEarlierFiles(const std::string& givenHome) {
    Moved result;
    const std::string home = trimmed(givenHome);
    if (home.empty() || home == "/") return result;
    const std::string library = home + "/Library";
    if (!isDirectory(library)) return result;
    const bool found = existsNoFollow(home + "/" + kEarlierSettingsFile) || isDirectory(home + "/" + kEarlierData) ||
                       isDirectory(home + "/" + kEarlierLogs);
    if (!found) return result;

    moveOne(home + "/" + kEarlierSettingsFile,
            settings(home) + "/" + std::filesystem::path(kEarlierSettingsFile).filename().string(), result);
    const std::string earlierData = home + "/" + kEarlierData;
    if (isDirectory(earlierData)) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(earlierData, error)) {
            const std::string name = entry.path().filename().string();
            moveOne(entry.path().string(), name == "Threat Quarantine" ? quarantine(home) : data(home) + "/" + name,
                    result);
        }
    }
    const std::string earlierLogs = home + "/" + kEarlierLogs;
    if (isDirectory(earlierLogs)) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(earlierLogs, error)) {
            moveOne(entry.path().string(), logs(home) + "/" + entry.path().filename().string(), result);
        }
    }
    // The folders an earlier version made, when nothing is left in them (rmdir removes only an
    // empty folder, so anything else the home keeps there stays).
    for (const char* folder : {kEarlierData, kEarlierLogs, "Library/Application Support", "Library/Preferences",
                               "Library/Logs", "Library"}) {
        if (isDirectory(home + "/" + folder)) ::rmdir((home + "/" + folder).c_str());
    }
    return result;
}

}  // namespace sorvanto::platform::OwnFolders
