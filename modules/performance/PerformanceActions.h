#pragma once
// The Performance module's custom action: reads an item's action identifier and routes it to
// the code that does the work, returning the bytes freed or throwing an error whose description
// becomes the item's failure. Maintenance tasks that are plain commands never come here: the
// cleaning executor runs them in its administrator batch.
//
// Identifiers are a name, optionally followed by "|" and arguments, compared exactly. The
// startup-item actions are carried out by operations the startup items half installs; until it
// has, such an item fails with the executor's no-handler text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "modules/performance/DiskSpaceRecovery.h"
#include "modules/performance/MailMaintenance.h"
#include "platform/CommandRunner.h"

namespace sorvanto::PerformanceActions {

// What the startup items half does for its actions. Each may throw; an empty one is missing.
struct StartupOperations {
    // Reads the legacy login items once (the system may ask the user) and records the grant.
    std::function<void(const PerformOptions&)> authorizeLegacyLoginItems;
    // Reads the login and background registrations as root into the inventory's cache.
    std::function<void(const PerformOptions&)> authorizeStartupInventory;
    // Disables the item's legacy login item reversibly.
    std::function<void(const CleanItem&, const PerformOptions&)> disableLegacy;
    // Re-enables the recovery record with this id (upper-case UUID text).
    std::function<void(const std::string& recordID, const PerformOptions&)> enable;
    // Disables or removes a launch item in a launchd domain, as root when `administrator`.
    std::function<void(const CleanItem&, const std::string& domain, bool administrator, const PerformOptions&)>
        disableLaunch;
    std::function<void(const CleanItem&, const std::string& domain, bool administrator, const PerformOptions&)>
        removeLaunch;
    // Disables a user unit reversibly, or removes the user's own one.
    std::function<void(const CleanItem&, const PerformOptions&)> disableUnit;
    std::function<void(const CleanItem&, const PerformOptions&)> removeUnit;
};

// The process-wide startup operations, installed once at start-up.
void installStartupOperations(StartupOperations operations);

struct Environment {
    MailMaintenance::Environment mail;
    DiskSpaceRecovery::System diskSpace;
    // Shows a folder in the desktop's file manager.
    std::function<void(const std::string& folder)> revealFolder;
    // Opens where the user changes what starts at login.
    std::function<void()> openLoginItemsSettings;
    // The available bytes of the volume holding a path; nothing when unreadable.
    std::function<std::optional<std::int64_t>(const std::string& path)> availableBytes;
    // Runs a tool as the user with a time limit.
    std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)> runCommand;
    StartupOperations startup;

    static Environment live();
};

// Carries out one item's custom action. Throws the errors of the code it calls, and
// concurrency::CancellationError.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Environment& environment);
inline std::int64_t handle(const CleanItem& item, const PerformOptions& options) {
    return handle(item, options, Environment::live());
}

// An identifier's fields: split at "|" into at most three, empty ones dropped; the third keeps
// any further "|".
std::vector<std::string> fields(const std::string& identifier);

// The folder of the startup recovery files of a home: "StartupRecovery" in the application's
// data folder of its fully resolved form (platform/OwnFolders.h).
std::string recoveryFolder(const std::string& home);

// The text of the error that leaves the recovery files open in the file manager.
std::string reviewInFileManagerText();

}  // namespace sorvanto::PerformanceActions
