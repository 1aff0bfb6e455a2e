// Re-validating an uninstall selection against a fresh view of the system.

#include "modules/applications/AppUninstallValidation.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppResourceSources.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/PackageReceiptCandidates.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/PathText.h"

namespace sorvanto::AppActions {

namespace {

// Each refusal that validatedUninstallPaths decides itself goes through here, so one error type
// carries them; the safety guard's Violation and the errors of the called scans pass by unchanged.
// Being noreturn, it lets the code after a null test such as `!scan` use the pointer.
[[noreturn]] void fail(const std::string& text) { throw ActionError::installFailed(text); }

// Order and repeats drop out of the comparison: {a, b, a} and {b, a} give equal sets, so a
// discovery that lists the same jobs in another order doesn't count as a change.
template <typename T>
std::set<T> asSet(const std::vector<T>& values) {
    return std::set<T>(values.begin(), values.end());
}

// The size test comes first because it makes reading the first owner valid; an empty owner set
// gives false, not a bad dereference. Any protection reason also gives false, even for a sole
// owner.
bool ownedByAlone(const AppResource& resource, const std::string& appPath) {
    return resource.owners.size() == 1 && *resource.owners.begin() == appPath && !resource.protectionReason;
}

// Paths are compared as spelled, without normalising, so another spelling of the same place isn't
// found. The pointer leads into the caller's vector and lasts only while that vector is unchanged.
const AppResource* firstAt(const std::vector<AppResource>& resources, const std::string& path) {
    const auto found = std::find_if(resources.begin(), resources.end(),
                                    [&](const AppResource& resource) { return resource.path == path; });
    return found == resources.end() ? nullptr : &*found;
}

// The selected paths once each, the primary path last and the rest in ascending order.
std::vector<std::string> ordered(const std::vector<std::string>& paths, const std::string& primary) {
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        // The normalised form serves only as the key for spotting duplicates; the path goes on in
        // the spelling the selection used.
        if (seen.insert(SafetyGuard::normalize(path)).second) distinct.push_back(path);
    }
    const auto primaryNormal = SafetyGuard::normalize(primary);
    std::vector<std::string> result;
    std::optional<std::string> last;
    for (const auto& path : distinct) {
        // With primary App, the selection {C, App, A} leaves {C, A} in `result` and App in `last`,
        // and ends as {A, C, App}. A primary that isn't selected is never added.
        if (SafetyGuard::normalize(path) == primaryNormal && !last) {
            last = path;
        } else {
            result.push_back(path);
        }
    }
    std::sort(result.begin(), result.end());
    if (last) result.push_back(*last);
    return result;
}

}  // namespace

bool entryExists(const std::string& path) {
    struct stat status {};
    // Any lstat failure reads as absent, a denied lookup included, while a link whose target is
    // gone counts as present.
    return ::lstat(path.c_str(), &status) == 0;
}

bool isReset(const CleanItem& item) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    return custom && custom->actionID == "reset";
}

std::optional<platform::Trash::CheckedItem> statusOf(const std::string& path) {
    struct stat status {};
    // Callers can't tell a missing entry from one whose status can't be read; removeUninstallFile
    // treats both as a changed file.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return platform::Trash::CheckedItem::of(status);
}

std::string applicationChangedMessage() { return tr("The application changed. Scan again before removing its files."); }
std::string installerOwnershipMessage() { return tr("Installer ownership must be checked again before removal."); }
std::string ownershipChangedMessage() { return tr("File ownership changed or could not be verified. Scan again."); }
std::string outsideSupportedFoldersMessage() { return tr("This file is outside the supported application folders."); }
std::string sharedOrChangedMessage() { return tr("This file is shared or its ownership changed. Scan again."); }

std::optional<std::string> applicationPath(const CleanItem& item) {
    if (item.application) return item.application->path;
    if (!item.paths.empty()) return item.paths.front();
    return std::nullopt;
}

const AppResource* resourceAt(const CleanItem& item, const std::string& path) { return firstAt(item.resources, path); }

std::string allowedRootFor(const CleanItem& item, const std::string& path, const std::string& appPath,
                           const std::string& home) {
    // A recorded resource decides first, even for the application path. Without one,
    // "/Applications/X.app" as `appPath` gives "/Applications".
    if (const AppResource* resource = resourceAt(item, path)) return resource->allowedRoot;
    if (path == appPath) return platform::PathText::deletingLastComponent(appPath);
    return home + "/Library";
}

std::vector<std::string> validatedUninstallPaths(const CleanItem& item, const PerformOptions& options,
                                                 const std::optional<std::vector<InstalledApp>>& currentApps,
                                                 const std::optional<PackageReceiptSnapshot>& receipts,
                                                 const std::optional<BackgroundItemInventory::Snapshot>& startup) {
    const auto primary = applicationPath(item);
    // An item with neither application nor paths has nothing to remove and is no error.
    if (!primary) return {};

    // Runs for every item before any costly scan. For an item without an application or without
    // resources, this is the only check made here.
    for (const auto& path : item.paths) {
        SafetyGuard::check(path, allowedRootFor(item, path, *primary, options.home), options.ignoreList, options.home);
    }

    if (item.application && !item.resources.empty()) {
        const InstalledApp& scanned = *item.application;
        // When loading fails, the scanned record is compared with itself, so the identifier test
        // passes and the resource checks below have to decide.
        const InstalledApp loaded = AppInventory::load(scanned.path).value_or(scanned);
        if (loaded.bundleID != scanned.bundleID) fail(applicationChangedMessage());

        std::vector<InstalledApp> apps =
            currentApps
                ? *currentApps
                : AppInventory::scan(AppDiscovery::applicationPaths(options.home, Permissions::hasFullDiskAccess()));
        // Dropping the listed record and adding the one just loaded leaves discovery a single,
        // current record for this path, also when the list lacked it.
        std::erase_if(apps, [&](const InstalledApp& app) { return app.path == scanned.path; });
        apps.push_back(loaded);

        const bool namesPackages =
            std::any_of(item.resources.begin(), item.resources.end(),
                        [](const AppResource& resource) { return !resource.packageIDs.empty(); });
        // Must come before discovery, which is given an empty snapshot when receipts are absent
        // and so couldn't confirm what the packages own.
        if (namesPackages && !receipts) fail(installerOwnershipMessage());

        const auto entries = AppInventory::checkedSupportEntries(options.home, true);
        const AppResource* bundle = resourceAt(item, scanned.path);
        const bool usesStartup = bundle && bundle->startupInventoryChecked;
        // Login services are compared only if the scan had used the startup inventory too;
        // otherwise one side would hold data the other never collected, and an unchanged file
        // could be refused.
        const std::optional<BackgroundItemInventory::Snapshot> snapshot = usesStartup ? startup : std::nullopt;

        const auto discovered = AppUninstallDiscovery::resources(
            apps, entries, receipts.value_or(PackageReceiptSnapshot{}), options.home, loaded.path, std::nullopt,
            AppUninstallDiscovery::systemPrivilegedHelperRoot(), snapshot, Permissions::hasFullDiskAccess());
        std::vector<AppResource> fresh;
        // If discovery has no entry for the application, `fresh` stays empty, and each selected
        // path that still exists is refused below.
        if (const auto found = discovered.find(loaded.path); found != discovered.end()) fresh = found->second;
        if (isReset(item)) fresh = AppResetPolicy::resources(fresh, loaded, options.home, options.ignoreList);

        std::vector<std::string> supportedRoots;
        for (const auto& root : PackageReceipts::supportedRoots(options.home)) {
            supportedRoots.push_back(SafetyGuard::normalize(root));
        }
        for (const auto& root : AppResourceSources::roots(options.home)) {
            supportedRoots.push_back(SafetyGuard::normalize(root));
        }

        for (const auto& path : item.paths) {
            const AppResource* scan = resourceAt(item, path);
            if (!scan || !ownedByAlone(*scan, scanned.path)) fail(ownershipChangedMessage());
            // Both forms are needed: the resolved one reveals a link that now leads elsewhere, and
            // the normalised one rejects a path that reaches the recorded place only through a
            // link.
            if (SafetyGuard::normalize(path) != scan->canonicalPath ||
                SafetyGuard::resolveFully(path) != scan->canonicalPath) {
                fail(ownershipChangedMessage());
            }
            // The bundle is exempt because it may lie outside the supported roots, which cover
            // package and resource folders.
            if (path != scanned.path && std::find(supportedRoots.begin(), supportedRoots.end(),
                                                  SafetyGuard::normalize(scan->allowedRoot)) == supportedRoots.end()) {
                fail(outsideSupportedFoldersMessage());
            }
            // A path already gone has passed the scan-side checks and has no fresh resource to
            // compare; it still stays in the returned list.
            if (!entryExists(path)) continue;
            const AppResource* now = firstAt(fresh, path);
            if (!now || !ownedByAlone(*now, scanned.path)) fail(sharedOrChangedMessage());
            if (now->packageIDs != scan->packageIDs || now->helperProof != scan->helperProof ||
                now->resetOwnerPath != scan->resetOwnerPath ||
                asSet(now->bundledLoginHelpers) != asSet(scan->bundledLoginHelpers) ||
                asSet(now->backgroundServices) != asSet(scan->backgroundServices) ||
                (snapshot && asSet(now->loginServices) != asSet(scan->loginServices))) {
                fail(sharedOrChangedMessage());
            }
        }
    }
    return ordered(item.paths, *primary);
}

RunningAppsRequirement quitRequirement(const CleanItem& item, const std::string& appPath) {
    RunningAppsRequirement requirement;
    if (item.application) {
        requirement = RunningAppsRequirement::application(*item.application, item.id);
    } else {
        requirement.id = item.id;
        requirement.name = item.name;
        requirement.bundlePaths = {appPath};
        requirement.includesNestedProcesses = true;
    }
    // Adds to the identifiers the requirement already holds, so in the application case its own
    // are kept.
    requirement.bundleIdentifiers.insert(item.runningApplicationBundleIDs.begin(),
                                         item.runningApplicationBundleIDs.end());
    return requirement;
}

void requireQuit(const CleanItem& item, const std::string& appPath, const std::string& reason, bool applicationOnly,
                 const RunningAppsGate::Presenter& presenter, const RunningAppsGate::Runtime& runtime) {
    RunningAppsRequirement requirement = quitRequirement(item, appPath);
    if (applicationOnly) {
        requirement = requirement.applicationOnly(
            item.application ? std::optional<std::string>(item.application->bundleID) : std::nullopt);
    }
    const auto skipped = RunningAppsGate::resolve({requirement}, std::nullopt, reason, presenter, runtime);
    // One requirement goes in, so finding its id among the skipped means the user left this
    // application open; throwing stops the caller from going on with it running.
    if (skipped.count(requirement.id)) throw RunningAppsGate::Failure::skipped(requirement.name);
}

}  // namespace sorvanto::AppActions
