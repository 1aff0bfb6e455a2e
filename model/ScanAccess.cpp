#include "model/ScanAccess.h"

#include <unicode/listformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string_view>

#include "model/AccessPolicy.h"
#include "platform/Localization.h"
#include "platform/ApplicationBundles.h"
#include "platform/UserFolders.h"
#include "platform/UserHome.h"

namespace sorvanto {

namespace {

constexpr std::string_view kAllFilesService = "kTCCServiceSystemPolicyAllFiles";

// Folder names the platform shows in the user's language.
constexpr std::array<std::string_view, 10> kLocalizedFolderNames{
    "Desktop", "Documents", "Downloads", "Movies", "Videos", "Music", "Pictures", "Public", "Applications", "Library",
};

std::string displayName(const std::string& path) {
    std::string name = platform::ApplicationBundles::displayName(path);
    if (std::find(kLocalizedFolderNames.begin(), kLocalizedFolderNames.end(), name) != kLocalizedFolderNames.end()) {
        return tr(name);
    }
    return name;
}

std::string joinedByListFormat(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(status));
    if (U_FAILURE(status) || !formatter) {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        return joined;
    }
    std::vector<icu::UnicodeString> items;
    items.reserve(names.size());
    for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
    icu::UnicodeString joined;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    std::string result;
    if (U_FAILURE(status)) return names.front();
    joined.toUTF8String(result);
    return result;
}

}  // namespace

ScanAccess::Runtime ScanAccess::Runtime::live() {
    return Runtime{
        .home = [] { return platform::currentUserHome().value_or(std::string()); },
        .preflight = {},
        .hasFullDiskAccess = [] { return AccessPolicy::current()->probeFullDiskAccess(); },
    };
}

ScanAccess ScanAccess::unrestricted() { return ScanAccess{.fullDiskAccess = true, .folders = {}}; }

ScanAccess ScanAccess::current() { return current(Runtime::live()); }

ScanAccess ScanAccess::current(const Runtime& runtime) {
    const std::string home = runtime.home ? runtime.home() : std::string();
    bool fullDiskAccess = runtime.preflight && runtime.preflight(std::string(kAllFilesService)) == 0;
    if (!fullDiskAccess && runtime.hasFullDiskAccess) fullDiskAccess = runtime.hasFullDiskAccess();
    if (fullDiskAccess) return unrestricted();

    ScanAccess access{.fullDiskAccess = false, .folders = {}};
    for (auto& folder : promptingFolders(home)) {
        const bool readable = folder.service && runtime.preflight && runtime.preflight(*folder.service) == 0;
        access.folders.push_back(Folder{std::move(folder.path), readable});
    }
    return access;
}

std::vector<ScanAccess::PromptingFolder> ScanAccess::promptingFolders(const std::string& home) {
    // The user's own folders wherever the desktop keeps them (in the user's language, say).
    const auto folders = platform::UserFolders::of(home);
    return {
        {folders.desktop, "kTCCServiceSystemPolicyDesktopFolder"},
        {folders.documents, "kTCCServiceSystemPolicyDocumentsFolder"},
        {folders.downloads, "kTCCServiceSystemPolicyDownloadsFolder"},
        {home + "/Library/Mobile Documents", "kTCCServiceUbiquity"},
        {home + "/Library/CloudStorage", "kTCCServiceFileProviderDomain"},
        {home + "/Library/Containers", "kTCCServiceSystemPolicyAppData"},
        {home + "/Library/Group Containers", "kTCCServiceSystemPolicyAppData"},
        {home + "/Library/Reminders", std::nullopt},
        {home + "/Library/Calendars", std::nullopt},
    };
}

std::optional<std::string> ScanAccess::blockedFolder(const std::string& path) const {
    for (const auto& folder : folders) {
        if (folder.readable) continue;
        if (path == folder.path) return folder.path;
        if (path.size() > folder.path.size() && path.compare(0, folder.path.size(), folder.path) == 0 &&
            path[folder.path.size()] == '/') {
            return folder.path;
        }
    }
    return std::nullopt;
}

std::string ScanAccess::names(const std::vector<std::string>& paths) {
    const std::set<std::string> distinct(paths.begin(), paths.end());
    std::vector<std::string> names;
    names.reserve(distinct.size());
    for (const auto& path : distinct) names.push_back(displayName(path));
    return joinedByListFormat(names);
}

}  // namespace sorvanto
