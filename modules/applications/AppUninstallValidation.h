#pragma once
// What an uninstall or a reset checks again before it removes anything. Between the scan and the
// run the application can be replaced, a file can become shared, a receipt or a launchd job can
// appear or go; the selection is recomputed from a fresh inventory and a fresh discovery of the
// application's files, and the whole run is refused when any conclusion of the scan no longer
// holds. Also: which running applications must be closed first.

#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "cleaning/RunningAppsRequirement.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/records/BackgroundItemInventory.h"
#include "model/records/InstalledApp.h"
#include "model/records/PackageReceiptSnapshot.h"
#include "platform/Trash.h"

namespace sorvanto::AppActions {

// Whether something is at `path`, a link not followed.
bool entryExists(const std::string& path);

// Whether the item is a reset (its custom action is "reset") rather than an uninstall.
bool isReset(const CleanItem& item);

// The status of what is at `path` (a link not followed), as the Trash compares it before a move;
// nothing when nothing is there.
std::optional<platform::Trash::CheckedItem> statusOf(const std::string& path);

// The texts of the refusals.
std::string applicationChangedMessage();
std::string installerOwnershipMessage();
std::string ownershipChangedMessage();
std::string outsideSupportedFoldersMessage();
std::string sharedOrChangedMessage();

// The application path of an item: its application's path, else its first path; nothing for an
// item with neither.
std::optional<std::string> applicationPath(const CleanItem& item);

// The first of the item's resources whose path is `path`; nothing when none is.
const AppResource* resourceAt(const CleanItem& item, const std::string& path);

// The folder a path of the item must lie inside: its resource's allowed root; without a resource,
// the folder holding the application for the application path, else the home's Library.
std::string allowedRootFor(const CleanItem& item, const std::string& path, const std::string& appPath,
                           const std::string& home);

// The item's selected paths after every check, each once (by normalised form, first spelling
// kept), the others in ascending order and the primary path (the application's, else the first
// selected one) last. Every path passes the safety guard in its allowed root. With an application
// and resources: the application loaded again (its scan-time record standing in when it cannot
// be) has the same bundle identifier; receipts are present when a resource names packages; each
// selected path has a scan-time resource of the application alone, no keep reason, still at its
// canonical path, inside a supported root (except the bundle itself); and, while it exists, the
// fresh discovery (`currentApps`, else a fresh inventory) finds it the application's alone with
// the same packages, helper proof, reset owner and sets of jobs, login helpers and (when the
// startup snapshot is used) login-item services. A reset item is compared with the reset
// policy's view of the fresh resources.
// Throws AppActions::ActionError (installFailed) with one of the texts above, the safety guard's
// Violation, and the errors of the Library listings and the discovery. Changes nothing.
std::vector<std::string> validatedUninstallPaths(const CleanItem& item, const PerformOptions& options,
                                                 const std::optional<std::vector<InstalledApp>>& currentApps,
                                                 const std::optional<PackageReceiptSnapshot>& receipts,
                                                 const std::optional<BackgroundItemInventory::Snapshot>& startup);

// What must not run while the item's files go: the application with its related identifiers,
// bundle and nested processes (the item's id as the requirement's), or without one the
// application path alone; the item's running bundle identifiers in both cases.
RunningAppsRequirement quitRequirement(const CleanItem& item, const std::string& appPath);

// Asks the user to quit what quitRequirement names (narrowed to the application itself with
// `applicationOnly`), with no title and the reason. Throws RunningAppsGate::Failure::skipped when
// the user left it open, and passes the gate's errors on (CancellationError for a cancelled
// sheet).
void requireQuit(const CleanItem& item, const std::string& appPath, const std::string& reason, bool applicationOnly,
                 const RunningAppsGate::Presenter& presenter,
                 const RunningAppsGate::Runtime& runtime = RunningAppsGate::Runtime{});

}  // namespace sorvanto::AppActions
