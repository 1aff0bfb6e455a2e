#pragma once
// Disabling startup items so that they can be put back, putting them back, and removing launch
// items for good. A launch item is stopped, then its verified property list is moved unchanged
// into the recovery folder; a legacy login item is taken out of the login list and remembered.
// Every operation is bracketed by journal states (StartupRecoveryStore), so an interrupted one is
// listed and can be finished later. Root scripts get every value as a positional parameter and
// act only on folders they checked themselves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/CodeSignatureInfo.h"
#include "model/PerformOptions.h"
#include "model/records/AppBackgroundService.h"
#include "model/records/LegacyLoginItems.h"
#include "modules/performance/startup/StartupRecoveryStore.h"
#include "platform/UserUnits.h"

namespace sorvanto {

namespace PrivilegedHelperMatch {
struct Candidate;
}

namespace StartupRecoveryActions {

struct Operations {
    // Runs a command vector, behind one administrator prompt when asked; true when it succeeded.
    std::function<bool(const std::vector<std::string>& command, bool administrator)> run;
    std::function<void(const std::vector<AppBackgroundService>&)> stop;
    std::function<std::vector<LegacyLoginItems::Entry>()> captureLegacy;
    // `mode` is the one kept with the record (legacyMode): a login script switched by its execute
    // bits is switched off only while it still has that mode and gets it back when switched on.
    std::function<void(const LegacyLoginItems::Entry&, std::optional<std::uint32_t> mode)> removeLegacy;
    std::function<void(const LegacyLoginItems::Entry&, std::optional<std::uint32_t> mode)> restoreLegacy;
    // The mode to keep with an entry's record before it is switched off; unset or nothing for an
    // entry that needs none.
    std::function<std::optional<std::uint32_t>(const LegacyLoginItems::Entry&)> legacyMode;
    // The login list switches its entries themselves (the desktop's autostart entries): an entry
    // is switched off and on without a program path that resolves to itself or exists
    // (LegacyLoginList::isSwitchable).
    bool legacySwitchesEntries = false;
    // Moves a path to the user's Trash.
    std::function<void(const std::string& path, const std::string& home)> trash;
    std::string helperRoot = "/Library/PrivilegedHelperTools";
    std::optional<std::vector<std::string>> launchFolders;
    // The service manager tool the scripts run.
    std::string launchctl;
    // The three system launch folders ("/Library/LaunchAgents", "/Library/LaunchDaemons") as
    // this system places them.
    std::string systemAgents = "/Library/LaunchAgents";
    std::string systemDaemons = "/Library/LaunchDaemons";
    // The user manager that switches the user's systemd units.
    platform::UserUnits::Manager units;

    static Operations live();
};

struct LaunchRemoval {
    std::optional<std::string> trashedHelper;
    std::optional<std::string> keptHelper;
    std::optional<std::string> helperFailure;

    bool operator==(const LaunchRemoval&) const = default;
};

class RemovalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static RemovalError trashFailed(const std::string& reason);
    static RemovalError helperChanged(const std::string& path);
};

std::optional<StartupRecoveryStore::Record> disableLaunch(const CleanItem& item, const std::string& domain,
                                                          bool administrator, const PerformOptions& options,
                                                          std::shared_ptr<StartupRecoveryStore> store,
                                                          const Operations& operations);
void disableLegacy(const LegacyLoginItems::Entry& entry, const PerformOptions& options,
                   std::shared_ptr<StartupRecoveryStore> store, const Operations& operations);
void enable(const std::string& id, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
            const Operations& operations);
LaunchRemoval removeLaunch(const CleanItem& item, const std::string& domain, bool administrator,
                           const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                           const Operations& operations);
// Moves a matched helper tool to the Trash through the removal's staging folder, as root.
void moveHelperToTrash(const PrivilegedHelperMatch::Candidate& candidate, const std::string& staging,
                       const PerformOptions& options, const Operations& operations);

// Switches off an enabled user unit (item id "unit:<name>", allowedRoot its unit folder) through
// the user manager: its links are recorded, `systemctl --user disable` takes them away and, where
// the manager runs the unit, `stop` ends it. Refused when the links or the unit file changed
// since the scan, or the manager could not switch it.
void disableUnit(const CleanItem& item, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                 const Operations& operations);
// Switches off the user's own unit as above, then moves its file to the Trash and forgets it.
void removeUnit(const CleanItem& item, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                const Operations& operations);

// The journal's open records as result items.
std::vector<CleanItem> recoveryItems(const std::string& home, bool includeLogin,
                                     std::shared_ptr<StartupRecoveryStore> store = nullptr);

// The disabling move, run inside the property list's guard with the recovery folder as the
// checked destination: $1 list, $2 backup path, $3 digest, $4 launchctl, $5 domain, $6 label,
// $7 the user id the recovery folder must belong to.
std::vector<std::string> backupCommand(const AppBackgroundService& service, const std::string& destination,
                                       const std::string& launchctl, uid_t owner);
// Puts a saved list back and bootstraps it: $1 canonical path, $2 backup or "", $3 digest,
// $4 launchctl, $5 domain, $6 label, $7 the list's folder, $8 program, $9 program digest or "",
// ${10} the unique part of the temporary name the copy is made under.
std::vector<std::string> restoreCommand(const StartupRecoveryStore::LaunchRecord& record,
                                        const std::optional<std::string>& backup, const std::string& launchctl,
                                        const std::string& unique);
// Moves a helper tool into the staging folder, run inside the tool's guard with the staging
// folder as the checked destination: $1 tool, $2 target, $3 the user id the folder must belong to.
std::vector<std::string> stagingMoveCommand(const std::string& tool, const std::string& target, uid_t owner);

// The user-facing text of an error.
std::string describe(const std::exception& error);

}  // namespace StartupRecoveryActions

namespace PrivilegedHelperMatch {

struct Candidate {
    std::string path;
    std::string root;
    std::string teamID;
    std::string identity;

    bool isStillValid() const;
    bool operator==(const Candidate&) const = default;
};

using Signature = std::function<CodeSignatureInfo(const std::string& path)>;

std::optional<Candidate> find(const AppBackgroundService& service, const std::string& plistPath,
                              const std::string& helperRoot, const std::vector<std::string>& launchFolders,
                              const Signature& signature = {});
// "device:inode:size" of a regular file that is no link.
std::optional<std::string> identity(const std::string& path);
bool isUsedByOtherJobs(const std::string& helperPath, const std::string& plistPath,
                       const std::vector<std::string>& folders);

}  // namespace PrivilegedHelperMatch

namespace LaunchJobStopper {

// Reads each list again (refusing one that changed since it was captured; no home is read, since
// nothing compared depends on one) and runs the verified
// stop script for it, as root when the job needs that. Jobs stopped before a failure stay stopped.
void stop(const std::vector<AppBackgroundService>& services,
          const std::function<bool(const std::vector<std::string>&, bool)>& run, const std::string& launchctl);

}  // namespace LaunchJobStopper

}  // namespace sorvanto
