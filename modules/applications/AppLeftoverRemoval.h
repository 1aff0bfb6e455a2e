#pragma once
// Removing the leftovers of a removed application: the item of one identifier is built again
// from a fresh view of the Library and the installed applications, a path is accepted only when
// its proof is unchanged, and each accepted path is checked once more right before it moves to
// the user's Trash. A launch agent whose program is gone is stopped first, and because a stop
// may take seconds, the path is checked again after the stop. Nothing is deleted outright and
// nothing asks for an administrator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/records/AppBackgroundService.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/AppLeftovers.h"
#include "platform/Trash.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::AppLeftovers {

// How old the shared inventory may be when a removal asks it for the installed applications.
inline constexpr std::chrono::seconds kRemovalInventoryAge{5};

// Stops the given launchd jobs in order; throws to refuse. May be called from any thread.
using StopServices = std::function<void(const std::vector<AppBackgroundService>&)>;

// The refusal of a job that could not be stopped.
std::string serviceNotStoppedMessage();

// Stops each job in order with the service stopper, through the service manager's tool at
// `launchctlPath`: cancellation checked, the job's list read again and compared with its record,
// then the stop command run, as administrator when the record needs one (`executor` replaces the
// system's prompt). A stop that answers false throws AppActions::ActionError (installFailed)
// with serviceNotStoppedMessage(); the checks' own errors are passed on.
StopServices serviceStopper(std::string launchctlPath, PrivilegedRunner::Executor executor = {});

// What a removal reaches outside the Library files. Tests copy live() and replace members.
struct RemovalRuntime {
    // The installed applications of a home; live: the shared inventory, at most
    // kRemovalInventoryAge old.
    std::function<std::vector<InstalledApp>(const std::string& home)> installedApps;
    // Whether the system knows an application with this bundle identifier; live:
    // registeredAppExists.
    AppExistsTest appExists;
    // live: serviceStopper(AppServiceStopper::launchctlToolPath()).
    StopServices stopServices;
    // Moves the item at a path, checked as `checked`, to the Trash for `home`; returns where it
    // now lies. live: platform::Trash::moveToTrash.
    std::function<std::string(const std::string& path, const std::string& home,
                              const platform::Trash::CheckedItem& checked)>
        trash;
    // Receives the lines the removal logs (what a dry run would do), for the run's log; empty:
    // nothing is logged.
    std::function<void(const std::string& line)> log;

    static RemovalRuntime live();
};

// The paths of the leftover item that may be removed, in the item's order, each once under its
// first spelling (by normalised form). The item of its identifier is built again for
// `options.home` with `installed` (a fresh inventory when absent) and `appExists`; a path is
// accepted when its old and new resources are the identifier's alone, without a keep reason,
// with the same proof (identifier, confidence, revision, metadata digest; the old one not
// unverified) and canonical path, and the path still resolves to it (no link put in).
// Throws AppActions::ActionError (installFailed, leftoversChangedMessage()) for any difference
// or an id that is not a leftover item's; SafetyGuard::Violation for a path the guard refuses;
// the errors of the Library listings and CancellationError.
std::vector<std::string> validatedPaths(
    const CleanItem& item, const PerformOptions& options, const std::optional<std::vector<InstalledApp>>& installed,
    const AppExistsTest& appExists = [](const std::string& id) { return registeredAppExists(id); });

// Removes the item's accepted paths in order and returns the bytes freed: the allocated size of
// each path moved, as measured right before its move. With `options.dryRun` nothing is read or
// changed; the paths are logged as "[dry run] Would ..." lines and 0 is returned.
//
// Before anything moves: the removal plan is captured (CleanupPreflight), the installed
// applications are asked of `runtime`, and validatedPaths must pass. Then per path: the
// resource's identifier is neither installed nor registered, the tree's revision equals the
// proof's, the path resolves to its canonical path, the safety guard and the plan accept it; a
// launch agent whose program is gone is read and stopped (an agent that needs an administrator
// is refused) and all of these are checked again after the stop; then the path moves to the
// Trash only while it is still the file those checks saw.
//
// A failure stops the run at that path: paths moved before it stay in the Trash, later ones are
// untouched. Throws AppActions::ActionError (installFailed) with leftoversChangedMessage() for
// any change, or the stopper's refusal; passes on unchanged the errors of the plan
// (CleanupPreflight::Failure), the safety guard, the revision measurement, the Trash
// (std::system_error) and cancellation.
std::int64_t remove(const CleanItem& item, const PerformOptions& options,
                    const RemovalRuntime& runtime = RemovalRuntime::live());

}  // namespace sorvanto::AppLeftovers
