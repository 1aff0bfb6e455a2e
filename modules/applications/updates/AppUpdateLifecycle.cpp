/*
 * Records what belongs to an installed application before an update, and brings that application
 * to a stop without losing track of a change in between. capture gathers the bundle's resources,
 * services, helpers and signature into a Snapshot, or throws when the bundle cannot be vouched
 * for. prepare stops the helpers and services, has the application quit, and compares a second
 * snapshot from the caller's refresh with the first through validate. The actions on running
 * processes go through Runtime, so prepare itself holds only their order.
 */
#include "modules/applications/updates/AppUpdateLifecycle.h"

#include <algorithm>
#include <unordered_set>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledHelperStopper.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppLoginServiceStopper.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/updates/AppPackageUpdate.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/codesign/StaticCode.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppUpdateLifecycle {

namespace {

// One text for three cases: an application that cannot be loaded, a bundle path that resolves
// elsewhere, and two snapshots that differ.
std::string changedText() {
    return tr(
        "The app, installer ownership or helper configuration changed. The existing application was kept. Scan again.");
}

bool staticCodeChecks(const std::string& path) {
    namespace cs = platform::codesign;
    auto code = cs::StaticCode::create(path);
    return code && code->checkValidity(cs::validation::checkAllArchitectures | cs::validation::checkNestedCode |
                                       cs::validation::strictValidate)
                       .ok();
}

// Compares without regard to order or repetition: {a, a, b} equals {b, a}. The element type needs
// a std::hash and an equality that cover the fields whose change should be noticed.
template <typename T>
bool sameSet(const std::vector<T>& a, const std::vector<T>& b) {
    const std::unordered_set<T> left(a.begin(), a.end());
    const std::unordered_set<T> right(b.begin(), b.end());
    return left == right;
}

}  // namespace

// The presenter is copied into the quit function, so the returned Runtime may outlive the
// argument. The other three functions capture nothing.
Runtime Runtime::live(const RunningAppsGate::Presenter& presenter) {
    Runtime runtime;
    runtime.stopServices = [](const std::vector<AppBackgroundService>& services) {
        AppPackageUpdate::stopServices(services);
    };
    runtime.stopLoginServices = [](const std::vector<AppLoginService>& services) {
        AppLoginServiceStopper::stop(services);
    };
    runtime.stopBundledHelpers = [](const std::vector<AppBundledLoginHelper>& helpers) {
        AppBundledHelperStopper::stop(helpers);
    };
    runtime.quit = [presenter](const std::string& appPath, const std::string& name) {
        RunningAppsRequirement requirement;
        requirement.id = appPath;
        requirement.name = name;
        // An application that can no longer be loaded is still looked for by its bundle path; only
        // the bundle identifiers are then left out.
        if (const auto app = AppInventory::load(appPath)) {
            requirement.bundleIdentifiers = app->relatedBundleIDs;
            requirement.bundleIdentifiers.insert(app->bundleID);
        }
        requirement.bundlePaths = {appPath};
        requirement.includesNestedProcesses = true;
        const auto skipped = RunningAppsGate::resolve(
            {requirement}, std::nullopt,
            name + tr(" must be closed before Sorvanto can continue. Save your work first."), presenter);
        // resolve reports skipped requirements by id, which is why the id above is the
        // application's path. Throwing here keeps prepare from going on while the application may
        // still be open.
        if (skipped.count(appPath)) throw RunningAppsGate::Failure::skipped(name);
    };
    return runtime;
}

Snapshot capture(const std::string& appPath, const std::string& home,
                 const std::optional<BackgroundItemInventory::Snapshot>& startup,
                 const PackageReceiptSnapshot& receipts, const std::optional<std::vector<InstalledApp>>& apps) {
    auto app = AppInventory::load(appPath);
    if (!app) throw AppActions::ActionError::installFailed(changedText());
    if (SafetyGuard::resolveFully(appPath) != SafetyGuard::normalize(appPath))
        throw AppActions::ActionError::installFailed(changedText());

    const bool fullDiskAccess = Permissions::hasFullDiskAccess();
    std::vector<InstalledApp> list =
        apps ? *apps : AppInventory::scan(AppDiscovery::applicationPaths(home, fullDiskAccess));
    // A caller's list may hold an older record of this application. Removing it and adding the one
    // just loaded leaves exactly one entry for appPath, and a current one.
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const InstalledApp& entry) { return entry.path == appPath; }),
        list.end());
    list.push_back(*app);

    const auto entries = AppInventory::updateSupportEntries(home);
    const auto discovered = AppUninstallDiscovery::resources(list, entries, receipts, home, appPath, appPath,
                                                             "/Library/PrivilegedHelperTools", startup, fullDiskAccess);
    const auto found = discovered.find(appPath);
    // No result for the path becomes an empty list, which the search for the bundle below then
    // rejects.
    const std::vector<AppResource> all = found == discovered.end() ? std::vector<AppResource>{} : found->second;

    const auto bundle = std::find_if(all.begin(), all.end(), [&](const AppResource& r) { return r.path == appPath; });
    if (bundle == all.end())
        throw AppActions::ActionError::installFailed(
            tr("Application helpers could not be verified. The existing app was kept."));
    // The bundle needs a single owner and no protection; otherwise the resource's own explanation
    // becomes the error text.
    if (bundle->owners.size() != 1 || bundle->protectionReason)
        throw AppActions::ActionError::installFailed(bundle->explanation());

    const CodeSignatureInfo signature = CodeSignature::info(appPath, false, CodeSignature::Validation::full);
    // The signature's identifier has to equal the bundle identifier, so a validly signed bundle
    // whose Info.plist names a different application is rejected too.
    if (!signature.isValid || !signature.isSigned || signature.identifier != app->bundleID || !signature.teamID ||
        signature.teamID->empty() || !signature.codeDigest || !staticCodeChecks(appPath))
        throw AppActions::ActionError::signatureMismatch();

    Snapshot snapshot;
    std::unordered_set<AppBackgroundService> services;
    for (const AppResource& resource : all) {
        // Services are taken only from unprotected resources that this application owns alone, so
        // prepare does not stop a service on the strength of a shared resource.
        if (resource.owners == std::set<std::string>{appPath} && !resource.protectionReason)
            services.insert(resource.backgroundServices.begin(), resource.backgroundServices.end());
        // This net is wider than the one above: shared or protected resources with a helper proof
        // or services are recorded too, so that validate notices when they change.
        if (resource.path == appPath || resource.helperProof || !resource.backgroundServices.empty())
            snapshot.resources.push_back(resource);
    }
    // The set removed duplicates but has no defined order, so two equal captures may list the
    // services differently; validate allows for that through sameSet.
    snapshot.services.assign(services.begin(), services.end());
    snapshot.loginServices = bundle->loginServices;
    snapshot.bundledHelpers = bundle->bundledLoginHelpers;
    snapshot.signature = signature;
    snapshot.app = std::move(*app);
    return snapshot;
}

// Of the application record only the path and bundle identifier are compared; a replaced bundle
// shows through its signature, resources or helpers.
void validate(const Snapshot& before, const Snapshot& after) {
    if (before.app.path != after.app.path || before.app.bundleID != after.app.bundleID ||
        before.signature != after.signature || !sameSet(before.resources, after.resources) ||
        !sameSet(before.services, after.services) || !sameSet(before.loginServices, after.loginServices) ||
        !sameSet(before.bundledHelpers, after.bundledHelpers))
        throw AppActions::ActionError::installFailed(changedText());
}

// Runtime's functions and refresh are called without a test for being empty, so the caller has to
// set them all. An exception from any step ends the sequence there, and what was stopped before it
// is not started again here.
void prepare(const Snapshot& snapshot, const std::string& name, const Runtime& runtime,
             const std::function<Snapshot()>& refresh) {
    const auto stopHelpers = [&] {
        AppBundledHelperStopper::stopAll(snapshot.loginServices, snapshot.bundledHelpers, runtime.stopLoginServices,
                                         runtime.stopBundledHelpers);
    };
    stopHelpers();
    runtime.stopServices(snapshot.services);
    runtime.quit(snapshot.app.path, name);
    // The second snapshot is taken after the quit, which may have waited on the user for a long
    // time, so changes made meanwhile are caught.
    validate(snapshot, refresh());
    // Services and helpers may have come back since the first round. The first snapshot's lists
    // still serve, because validate has just found them equal to the current ones.
    runtime.stopServices(snapshot.services);
    stopHelpers();
    // Last of all, so a cancellation that arrived during the steps above ends the run before the
    // caller goes on.
    concurrency::checkCancellation();
}

}  // namespace sorvanto::AppUpdateLifecycle
