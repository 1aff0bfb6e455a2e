#pragma once
// Everything that belongs to an installed application, gathered for its uninstall: its bundle,
// the Library support entries it owns, installer payload its packages put elsewhere, crash
// reports, plug-in copies, helper bundles and installer images, the privileged helpers it
// declares, the launchd jobs that run its code, and the login helpers and login-item services
// it carries. Each is an AppResource with its evidence, its owners and, when it must stay, a
// keep reason; a folder takes on the owners and keep reasons of what it contains, and a
// resource inside a folder of the same owners is left to the folder.
//
// Nothing here removes, stops or measures anything: files, property lists and code signatures
// are only read. No state is kept between calls.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/records/AppBackgroundService.h"
#include "model/records/AppResource.h"
#include "model/records/BackgroundItemInventory.h"
#include "model/records/InstalledApp.h"
#include "model/records/PackageReceiptSnapshot.h"
#include "modules/applications/LibrarySupportEntries.h"

namespace sorvanto::AppUninstallDiscovery {

// The system's folder of installed privileged helpers under the current system root
// (platform::SystemPaths): what every caller passes as `privilegedHelperRoot`.
std::string systemPrivilegedHelperRoot();

// The resources of each application of `apps`, keyed by owner path (InstalledApp::path as
// given). A resource with several owners is in each owner's list; each list is in ascending
// order of the number of characters of the resources' normalised paths.
//
// `entries` are the home's Library support entries, `receipts` the installer receipts,
// `revalidatingApp` the path of an application whose code-signing facts are read afresh rather
// than from the cache, `replacingApp` the path of a bundle an update replaces (installer payload
// at exactly that path is not gathered), `privilegedHelperRoot` the folder of installed
// privileged helpers, `startup` the background-item registrations when the caller has them
// (login-item services are looked for only then), and `fullDiskAccess` whether installer disk
// images are looked for.
//
// Throws concurrency::CancellationError when the calling task is cancelled, and
// ScanAccessError when a bundle's launchd folder exists but cannot be listed. Jobs that cannot
// be read, unproven helpers and login helpers or services that cannot be verified never fail
// the call: they become keep reasons.
std::map<std::string, std::vector<AppResource>> resources(
    const std::vector<InstalledApp>& apps, const std::vector<AppInventory::SupportEntry>& entries,
    const PackageReceiptSnapshot& receipts, const std::string& home, const std::optional<std::string>& revalidatingApp,
    const std::optional<std::string>& replacingApp, const std::string& privilegedHelperRoot,
    const std::optional<BackgroundItemInventory::Snapshot>& startup, bool fullDiskAccess);

// The launchd jobs of `item`'s resources that must be stopped before `paths` are removed: a job
// whose property list is one of the paths, or whose program is one of them or lies inside one.
// Each must belong to the item's application alone and be unchanged since the scan; the first
// that is not ends the call with AppActions::ActionError (installFailed). Distinct records, in
// ascending order of their property list paths. Stops nothing.
std::vector<AppBackgroundService> servicesToStop(const CleanItem& item, const std::vector<std::string>& paths);

}  // namespace sorvanto::AppUninstallDiscovery
