#pragma once
// The running user's private cache folder ("C") and private temporary folder ("T"), which the
// system keeps outside the home folder and in which applications keep caches and temporary
// files under their identifiers. Support-entry listings, file-kind classification and installer
// payload attribution treat both as support roots of their own.

#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppResourceSources {

// The two folders and the running user's home folder they belong to.
struct UserFolders {
    std::optional<std::string> cacheRoot;      // fully resolved; absent when the system reports none
    std::optional<std::string> temporaryRoot;  // fully resolved; absent when the system reports none
    std::optional<std::string> home;           // the running user's home folder

    bool operator==(const UserFolders&) const = default;

    // What the system reports, read once per process on first use (thread-safe) and never again.
    static const UserFolders& live();
    // The override bound to the current task when there is one, else live().
    static UserFolders current();
};

// Replaces the live folders for a task and every task it starts (tests, and tools pointed at
// another tree). The application binds none.
extern const concurrency::TaskLocal<UserFolders> userFoldersOverride;

// The running user's per-user cache folder.
std::optional<std::string> userCacheRoot();
// The running user's per-user temporary folder.
std::optional<std::string> userTemporaryRoot();

// The cache folder then the temporary folder, leaving out whichever is absent, when `home` is the
// running user's home folder (both sides fully resolved); otherwise none: the folders belong to
// the running user only.
std::vector<std::string> userTemporaryRoots(const std::string& home);

// A folder from a configuration value: the bytes up to the first zero byte, decoded as UTF-8
// with invalid sequences replaced; a value that does not begin with "/" gives none; otherwise
// its fully resolved form.
std::optional<std::string> folderFromConfigurationValue(const std::optional<std::string>& value);

}  // namespace sorvanto::AppResourceSources
