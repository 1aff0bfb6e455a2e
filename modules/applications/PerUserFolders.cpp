#include "modules/applications/PerUserFolders.h"

#include "model/SafetyGuard.h"
#include "platform/ConfigurationStrings.h"
#include "platform/UserHome.h"
#include "platform/Utf8.h"

namespace sorvanto::AppResourceSources {

const concurrency::TaskLocal<UserFolders> userFoldersOverride;

std::optional<std::string> folderFromConfigurationValue(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view raw(*value);
    const std::string text = repairUtf8(raw.substr(0, raw.find('\0')));
    if (text.empty() || text.front() != '/') return std::nullopt;
    return SafetyGuard::resolveFully(text);
}

const UserFolders& UserFolders::live() {
    // A function-local static is initialised exactly once, even when first used from several
    // threads at the same time.
    static const UserFolders folders = [] {
        using platform::ConfigurationStrings::Name;
        UserFolders read;
        read.cacheRoot = folderFromConfigurationValue(platform::ConfigurationStrings::value(Name::userCacheFolder));
        read.temporaryRoot =
            folderFromConfigurationValue(platform::ConfigurationStrings::value(Name::userTemporaryFolder));
        read.home = platform::currentUserHome();
        return read;
    }();
    return folders;
}

UserFolders UserFolders::current() {
    if (auto bound = userFoldersOverride.get()) return *bound;
    return live();
}

std::optional<std::string> userCacheRoot() { return UserFolders::current().cacheRoot; }

std::optional<std::string> userTemporaryRoot() { return UserFolders::current().temporaryRoot; }

std::vector<std::string> userTemporaryRoots(const std::string& home) {
    const UserFolders folders = UserFolders::current();
    if (!folders.home || SafetyGuard::resolveFully(home) != SafetyGuard::resolveFully(*folders.home)) return {};
    std::vector<std::string> roots;
    if (folders.cacheRoot) roots.push_back(*folders.cacheRoot);
    if (folders.temporaryRoot) roots.push_back(*folders.temporaryRoot);
    return roots;
}

}  // namespace sorvanto::AppResourceSources
