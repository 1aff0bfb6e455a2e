// Removing the leftovers of a removed application.
//
// What binds the checks to the move. A path is moved only after four things were shown about it
// in this order: its tree measures to the revision the scan recorded (the revision covers the
// root's device, inode, type, permissions and status-change time, and every entry below); the
// path resolves to the canonical path of the scan (no link put in); the safety guard accepts it;
// and the removal plan finds the same file at the same canonical place (device, inode, type and
// birth time, nothing locked below it). A status read of the canonical path before the
// measurement and another after the plan's check must agree (device, inode, type, status-change
// time), so the file they describe is the one measured in between: a file's status-change time
// only moves forward, and a file that replaced it would carry a different one. That status is
// what the Trash is handed: it opens every folder of the canonical path from "/" without
// following a link, compares the entry it finds in the held parent folder with that status right
// before renaming it, and checks what lies in the Trash afterwards (putting back anything swapped
// in between). The only window left for what is moved is the one between that comparison and
// the rename itself, which the system offers no way to close; a rename never follows a link, so
// whatever is swapped in there is at most moved itself, never what it points to. (A file written
// deep inside a folder after its measurement moves with the folder into the user's Trash, from
// where it can be put back; the rename never reaches anything outside the checked place.)
//
// A launch agent is stopped between the first checks and the move, and a stop can take seconds,
// so for an agent all of the checks are made again after the stop, right before the move.

#include "modules/applications/AppLeftoverRemoval.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/FileRevision.h"
#include "model/SafetyGuard.h"
#include "model/ScanContext.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/SharedAppInventory.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppLeftovers {

namespace {

using platform::Trash::CheckedItem;

[[noreturn]] void changed() { throw AppActions::ActionError::installFailed(leftoversChangedMessage()); }

const AppResource* resourceAt(const CleanItem& item, const std::string& path) {
    const auto found = std::find_if(item.resources.begin(), item.resources.end(),
                                    [&](const AppResource& resource) { return resource.path == path; });
    return found == item.resources.end() ? nullptr : &*found;
}

// The resource may be removed on its own: one owner and no keep reason.
bool removable(const AppResource& resource) { return resource.owners.size() == 1 && !resource.protectionReason; }

// The item's paths, each once under its first spelling.
std::vector<std::string> distinctPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (seen.insert(SafetyGuard::normalize(path)).second) result.push_back(path);
    }
    return result;
}

std::optional<CheckedItem> statusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return CheckedItem::of(status);
}

// What the checks right before a move found.
struct Checked {
    CheckedItem item;
    std::int64_t allocatedSize = 0;
};

// The checks of one accepted path right before it acts; see the note at the top.
Checked requireUnchanged(const std::string& path, const AppResource& resource, const std::vector<InstalledApp>& apps,
                         const CleanupPreflight::Plan& plan, const PerformOptions& options,
                         const RemovalRuntime& runtime) {
    const AppLeftoverProof& proof = *resource.leftoverProof;
    if (isInstalled(proof.identifier, apps) || runtime.appExists(proof.identifier)) changed();
    const std::string& canonical = resource.canonicalPath;
    const auto before = statusOf(canonical);
    const MeasuredRevision measured = measuredRevision(path, kRevisionEntryLimit);
    if (!proof.revision || measured.revision != *proof.revision) changed();
    if (SafetyGuard::resolveFully(path) != canonical) changed();
    SafetyGuard::check(path, resource.allowedRoot, options.ignoreList, options.home);
    plan.revalidate(path, options, true);
    const auto after = statusOf(canonical);
    if (!before || !after || *before != *after) changed();
    return Checked{*after, measured.allocatedSize};
}

bool stopsAgent(const AppResource* resource) {
    return resource && resource->evidence.count(AppOwnershipEvidence::missingLaunchProgram) > 0;
}

void logDryRun(const CleanItem& item, const RemovalRuntime& runtime) {
    if (!runtime.log) return;
    for (const auto& path : distinctPaths(item.paths)) {
        if (stopsAgent(resourceAt(item, path))) runtime.log("[dry run] Would stop the background service of " + path);
        runtime.log("[dry run] Would move to Trash " + path);
    }
}

}  // namespace

std::string serviceNotStoppedMessage() {
    return tr(
        "A background service could not be stopped safely. No further files were removed. Relaunch the app to "
        "restart any services already stopped.");
}

StopServices serviceStopper(std::string launchctlPath, PrivilegedRunner::Executor executor) {
    return [launchctlPath = std::move(launchctlPath),
            executor = std::move(executor)](const std::vector<AppBackgroundService>& services) {
        for (const auto& service : services) {
            concurrency::checkCancellation();
            AppBackgroundServices::verifyUnchanged(service);
            const auto argv = AppServiceStopper::command(service, launchctlPath);
            if (!AppServiceStopper::execute(argv, service.requiresAdministrator, executor)) {
                throw AppActions::ActionError::installFailed(serviceNotStoppedMessage());
            }
        }
    };
}

RemovalRuntime RemovalRuntime::live() {
    return RemovalRuntime{
        .installedApps =
            [](const std::string& home) { return SharedAppInventory::shared().apps(home, kRemovalInventoryAge); },
        .appExists = [](const std::string& id) { return registeredAppExists(id); },
        .stopServices = serviceStopper(AppServiceStopper::launchctlToolPath()),
        .trash = [](const std::string& path, const std::string& home,
                    const CheckedItem& checked) { return platform::Trash::moveToTrash(path, home, checked); },
        .log = {},
    };
}

std::vector<std::string> validatedPaths(const CleanItem& item, const PerformOptions& options,
                                        const std::optional<std::vector<InstalledApp>>& installed,
                                        const AppExistsTest& appExists) {
    if (item.paths.empty()) return {};
    if (!item.id.starts_with(kItemIDPrefix)) changed();
    const std::string identifier = item.id.substr(std::string(kItemIDPrefix).size());

    ScanContext context;
    context.depth = ScanDepth::balanced;
    context.ignoreList = options.ignoreList;
    context.home = options.home;

    const std::vector<InstalledApp> apps =
        installed ? *installed
                  : AppInventory::scan(AppDiscovery::applicationPaths(options.home, Permissions::hasFullDiskAccess()));
    const auto freshItems = items(context, apps, appExists, identifier, false);
    const auto fresh = std::find_if(freshItems.begin(), freshItems.end(),
                                    [&](const CleanItem& candidate) { return candidate.id == item.id; });
    if (fresh == freshItems.end()) changed();

    std::vector<std::string> accepted;
    for (const auto& path : distinctPaths(item.paths)) {
        const AppResource* old = resourceAt(item, path);
        if (!old || !removable(*old)) changed();
        const auto& oldProof = old->leftoverProof;
        if (!oldProof || !oldProof->revision || oldProof->confidence == AppLeftoverConfidence::unverified) changed();
        const AppResource* now = resourceAt(*fresh, path);
        if (!now || !removable(*now)) changed();
        if (now->leftoverProof != oldProof) changed();
        if (now->canonicalPath != old->canonicalPath) changed();
        if (SafetyGuard::resolveFully(path) != old->canonicalPath) changed();
        SafetyGuard::check(path, now->allowedRoot, options.ignoreList, options.home);
        accepted.push_back(path);
    }
    return accepted;
}

std::int64_t remove(const CleanItem& item, const PerformOptions& options, const RemovalRuntime& runtime) {
    if (options.dryRun) {
        logDryRun(item, runtime);
        return 0;
    }
    const CleanupPreflight::Plan plan = CleanupPreflight::capture(item, options, false);
    const std::vector<InstalledApp> apps = runtime.installedApps(options.home);
    const auto accepted = validatedPaths(item, options, apps, runtime.appExists);

    std::int64_t freed = 0;
    for (const auto& path : accepted) {
        concurrency::checkCancellation();
        const AppResource* resource = resourceAt(item, path);
        if (!resource || !resource->leftoverProof) changed();
        Checked checked = requireUnchanged(path, *resource, apps, plan, options, runtime);

        if (stopsAgent(resource)) {
            const auto label = missingProgramLabel(path);
            if (!label || *label != resource->leftoverProof->identifier) changed();
            const auto service = AppBackgroundServices::read(path, std::nullopt, resource->owners, options.home);
            if (!service || service->requiresAdministrator) changed();
            runtime.stopServices({*service});
            // The stop may have taken seconds: everything again, right before the move.
            checked = requireUnchanged(path, *resource, apps, plan, options, runtime);
        }

        // The canonical form is the one the plan just proved; the Trash walks it without links.
        runtime.trash(resource->canonicalPath, options.home, checked.item);
        freed += checked.allocatedSize;
    }
    return freed;
}

}  // namespace sorvanto::AppLeftovers
