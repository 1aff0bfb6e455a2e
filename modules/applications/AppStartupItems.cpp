// The legacy login items an application owns.

#include "modules/applications/AppStartupItems.h"

#include <set>

#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "platform/Localization.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::AppStartupItems {

namespace {

namespace cs = platform::codesign;

[[noreturn]] void refuse() {
    throw AppActions::ActionError::installFailed(
        tr("A login helper's ownership or registration changed. Scan again before removing the application."));
}

// Entries that fail a test are left out instead of refused, so a legacy item pointing at one of
// them is simply not matched as owned.
std::vector<std::string> helperPaths(const InstalledApp& app) {
    std::vector<std::string> helpers;
    for (const auto& path : FileWalker::children(app.path + "/Contents/Library/LoginItems")) {
        if (!path.ends_with(".app")) continue;
        // The two forms differ when a link lies on the way, so a helper whose real files are
        // elsewhere is not counted as part of this bundle.
        if (SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path)) continue;
        const auto info = AppBundledLoginHelpers::infoDictionary(path);
        if (!info) continue;
        const auto identifier = cs::PropertyList::string(cs::PropertyList::item(info->root(), "CFBundleIdentifier"));
        if (!identifier || identifier->empty()) continue;
        helpers.push_back(path);
    }
    return helpers;
}

}  // namespace

bool isActionable(const LegacyLoginItems::Entry& entry) {
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) return false;
    if (entry.path.empty() || entry.path.front() != '/' || entry.path.find('\0') != std::string::npos) return false;
    return SafetyGuard::normalize(entry.path) == entry.canonicalPath &&
           SafetyGuard::resolveFully(entry.path) == entry.canonicalPath;
}

std::string legacyEntryID(const LegacyLoginItems::Entry& entry) {
    std::string text = entry.canonicalPath;
    // The separator keeps the two fields apart: without it, path "/A.app" with name "xB" and path
    // "/A.appx" with name "B" would hash the same bytes.
    text.push_back('\0');
    text += entry.name;
    const auto digest = cs::digestOf(cs::HashType::sha256,
                                     cs::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return "legacy-login:" + cs::toHex(digest);
}

std::vector<LegacyLoginItems::Entry> ownedLegacyEntries(const std::vector<LegacyLoginItems::Entry>& entries,
                                                        const InstalledApp& app, bool removingBundle) {
    if (!removingBundle) return {};
    std::set<std::string> paths{app.path};
    for (const auto& helper : helperPaths(app)) paths.insert(helper);
    std::vector<LegacyLoginItems::Entry> owned;
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        // Entries of other applications are dropped before any check, so a malformed one among
        // them cannot block this uninstall.
        if (!paths.count(entry.path)) continue;
        if (!isActionable(entry)) refuse();
        // Two owned entries with the same canonical path and name get the same id and could not be
        // told apart, so the second one ends the whole selection by exception; no partial list is
        // returned.
        if (!ids.insert(legacyEntryID(entry)).second) refuse();
        owned.push_back(entry);
    }
    return owned;
}

}  // namespace sorvanto::AppStartupItems
