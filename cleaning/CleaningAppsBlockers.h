#pragma once
// What crosses the quit hook of a cleaning run: the running applications that hold files of the
// selected items (blockers), the hook's answer, and the process-wide slot that holds the hook
// the application installs at start-up.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleaning/CleaningAppsGate.h"
#include "cleaning/CleanupPreflight.h"
#include "model/PerformOptions.h"
#include "model/CleanItem.h"
#include "platform/Hashing.h"

namespace sorvanto::CleaningAppsGate {

// One running application that holds files of the selected items.
struct Blocker {
    std::optional<std::string> bundleID;
    std::string name;
    std::optional<std::string> bundlePath;
    std::vector<pid_t> processIdentifiers;  // first-seen order, never our own pid
    std::vector<std::string> itemIDs;       // first-seen order
    bool canQuit = false;

    // The bundle identifier, else the bundle path, else the name.
    std::string id() const { return bundleID ? *bundleID : bundlePath ? *bundlePath : name; }

    bool operator==(const Blocker&) const = default;
    std::size_t hash() const { return hashFields(bundleID, name, bundlePath, processIdentifiers, itemIDs, canQuit); }
};

// The quit hook's answer.
struct Resolution {
    bool proceed = true;                            // false: stop before touching any item
    std::vector<QuitApplication> quitApplications;  // to reopen at the end of the run
    std::set<std::string> skippedItemIDs;           // items whose application was left open

    static Resolution unchanged() { return {}; }
    static Resolution cancel() { return {false, {}, {}}; }

    bool operator==(const Resolution&) const = default;
};

// Asks the user to close the blockers; called on the run's thread, never under a lock.
using QuitHook = std::function<Resolution(const std::vector<Blocker>&)>;

// The installed quit hook, or nothing before any installation.
std::optional<QuitHook> installedHook();
// Replaces the process-wide hook. There is no way to remove one.
void installHook(QuitHook hook);

// Applications never asked to quit.
const std::set<std::string>& neverQuitBundleIDs();
// Custom actions whose items take part in the gate.
const std::set<std::string>& gatedCustomActions();

// One blocker per running application that holds files of the items (removals and gated
// custom actions only), in first-seen order. A matching background process counts through the
// foreground application whose bundle encloses it.
std::vector<Blocker> blockers(const std::vector<CleanItem>& items, const PerformOptions& options,
                              const std::vector<CleanupPreflight::RunningApplication>& running,
                              const std::vector<std::string>& executables);

// The bundle identifiers of the running ordinary applications a run could ask to quit: not
// ourselves, with a bundle path and identifier, and not one never asked to quit.
std::set<std::string> quittableBundleIDs(const std::vector<CleanupPreflight::RunningApplication>& running);

}  // namespace sorvanto::CleaningAppsGate

SORVANTO_STD_HASH(sorvanto::CleaningAppsGate::Blocker);
