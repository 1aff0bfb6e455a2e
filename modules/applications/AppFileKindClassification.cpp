/*
 * Derives the kind of an application's file from its path: the ending is tried first, then the
 * user's own cache and temporary folders, then a fixed table of parent folder names. Only the
 * immediate parent counts, so ".../Caches/data.db" gives caches while
 * ".../Caches/com.example/data.db" has the parent "com.example" and gives supportingFiles.
 */
#include "modules/applications/AppFileKindClassification.h"

#include <map>

#include "model/SafetyGuard.h"
#include "modules/applications/PerUserFolders.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

const std::map<std::string, AppFileKind, std::less<>>& kindsByParentName() {
    static const std::map<std::string, AppFileKind, std::less<>> table = {
        {"Containers", AppFileKind::container},
        {"Group Containers", AppFileKind::container},
        {"Application Scripts", AppFileKind::container},
        {"LaunchAgents", AppFileKind::backgroundServices},
        {"LaunchDaemons", AppFileKind::backgroundServices},
        {"PrivilegedHelperTools", AppFileKind::backgroundServices},
        {"Caches", AppFileKind::caches},
        {"Logs", AppFileKind::logs},
        {"Preferences", AppFileKind::preferences},
        {"ByHost", AppFileKind::preferences},
        {"DiagnosticReports", AppFileKind::crashReports},
        {"Downloads", AppFileKind::installers},
    };
    return table;
}

}  // namespace

AppFileKind appFileKindOfPath(const std::string& path) {
    if (path.ends_with(".app")) return AppFileKind::binaries;

    const std::string parent = platform::PathText::deletingLastComponent(path);
    const std::string parentName = platform::PathText::lastComponent(parent);
    // The cheap name test comes first, so the path is normalised and the user's folders are looked
    // up only for these two names. A folder that merely shares the name falls through to the
    // table, which holds neither, and ends as supportingFiles.
    if (parentName == "C" || parentName == "T") {
        const std::string normalized = SafetyGuard::normalize(parent);
        const auto folders = AppResourceSources::UserFolders::current();
        if (folders.cacheRoot && normalized == *folders.cacheRoot) return AppFileKind::caches;
        if (folders.temporaryRoot && normalized == *folders.temporaryRoot) return AppFileKind::temporaryFiles;
    }
    const auto& table = kindsByParentName();
    const auto found = table.find(parentName);
    return found == table.end() ? AppFileKind::supportingFiles : found->second;
}

}  // namespace sorvanto
