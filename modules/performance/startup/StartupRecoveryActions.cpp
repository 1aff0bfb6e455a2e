/*
 * Switches startup items (launch lists, login entries and systemd user units) off, back on, or
 * away to the Trash. A disable checks the item against the scan, saves a pending record in the
 * recovery store, makes the change, reads the result back and only then marks the record disabled;
 * enable works from that record in the other direction. A failure after the pending record is
 * saved leaves it there with its reason, and recoveryItems lists it so that enable can be run
 * again. Removals disable first, mark the record and then trash the file, so an interrupted one
 * can still be cleared. Launch files are moved by shell scripts that repeat the checks themselves,
 * because time passes between a check here and the move. Commands, the login list, unit switching
 * and the Trash are reached through Operations.
 */
#include "modules/performance/startup/StartupRecoveryActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppLegacyLoginItemRemoval.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/AppStartupItems.h"
#include "modules/performance/PerformanceLog.h"
#include "modules/performance/startup/LaunchJobInspector.h"
#include "modules/performance/startup/LegacyLoginList.h"
#include "platform/ProcessFiles.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "privileged/PrivilegedRunner.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace {

using State = StartupRecoveryStore::State;

// The common refusal for a mismatch between the saved or scanned state and the disk. It does not
// return, so callers may use a value right after testing it, as in "if (!service)
// changedSinceScan();" followed by service->domain. Thrown inside bracketed, its text also becomes
// the error kept with the record.
[[noreturn]] void changedSinceScan() {
    throw AppActions::ActionError::installFailed(StartupRecoveryStore::changedText());
}

// Picks the check that fits the list: a list that switches its own entries may hold a path that is
// only shown, such as a bare command name, so the stricter check of the named item applies only to
// the other kind.
bool legacyActionable(const LegacyLoginItems::Entry& entry, const StartupRecoveryActions::Operations& operations) {
    return operations.legacySwitchesEntries ? LegacyLoginList::isSwitchable(entry)
                                            : AppStartupItems::isActionable(entry);
}

// Uses lstat, so a link whose target is gone still counts as present and its name is not treated
// as free. A path that cannot be examined counts as absent, whatever the reason.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Compares the normalized text of the path with the place it really leads to, so a link in a
// parent folder fails the test just as a link at the end does.
bool hasNoLink(const std::string& path) { return SafetyGuard::normalize(path) == SafetyGuard::resolveFully(path); }

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Uses the caller's store when there is one, else the store of the home. A function that goes on
// using the store assigns the result back to its own pointer, so its later steps act on the same
// store.
std::shared_ptr<StartupRecoveryStore> storeFor(std::shared_ptr<StartupRecoveryStore> store, const std::string& home) {
    return store ? std::move(store) : StartupRecoveryStore::forHome(home);
}

// The checks a root script makes of the folder it writes into, $folder, which must belong to the
// user whose number is in $owner and be closed to everyone else.
const std::string kFolderCheck =
    "case \"$owner\" in ''|*[!0-9]*) exit 1 ;; esac\n"
    "case \"$folder\" in " +
    platform::ProcessFiles::ownDescriptorPattern() +
    ") ;; *) [ ! -L \"$folder\" ] || exit 1 ;; esac\n"
    "[ -d \"$folder\" ] || exit 1\n"
    "facts=$(" +
    platform::SystemTools::fileStatus() +
    " -L -c %u:%a -- \"$folder\") || exit 1\n"
    "[ \"${facts%%:*}\" = \"$owner\" ] || exit 1\n"
    "[ $(( 0${facts#*:} & 077 )) -eq 0 ] || exit 1\n";

// The order matters: nothing may stand at the target, the recovery folder must be the user's own
// and closed, the launch file must still have its digest, and the service manager must answer for
// the domain but report 113, no such job, for the label. Thus a job that is still loaded keeps its
// file. The folder mode is read as octal: 700 gives 0700 & 077 = 0 and passes, 750 gives 050 and
// stops. Because mv -n may leave the source in place without failing, the last line looks at both
// names.
std::string makeBackupScript() {
    return AppServiceStopper::helperOwnerCheck() +
           "[ ! -L \"$1\" ] && [ ! -e \"$2\" ] && [ ! -L \"$2\" ] || exit 1\n"
           "owner=$7\n"
           "folder=${2%/*}\n" +
           kFolderCheck +
           joined({
               "checked_digest \"$1\" || exit 1",
               "[ \"$checked\" = \"$3\" ] || exit 1",
               "\"$4\" print \"$5\" >/dev/null 2>&1 || exit 1",
               "\"$4\" print \"$5/$6\" >/dev/null 2>&1",
               "[ \"$?\" -eq 113 ] || exit 1",
               platform::SystemTools::move() + " -n -T -- \"$1\" \"$2\" || exit 1",
           }) +
           "[ ! -e \"$1\" ] && [ -f \"$2\" ]";
}

// The saved list, held as heldOpenCommand opens it, proven to be the file its name names (device
// and inode of the name against the descriptor's) and, as root, a file root owns, before a byte of
// it is read; then its mode (octal) is printed and its bytes are copied to descriptor 3.
std::string heldCopy() {
    // The caller captures standard output as the mode and has descriptor 3 open on the temporary
    // copy. The mode must therefore be printed before STDOUT is turned to descriptor 3; the other
    // way round its digits would land in the copy. For a regular file with mode 0100644 the mask
    // leaves "644".
    return AppServiceStopper::heldOpenCommand(
        "my @n = lstat($ARGV[0]) or exit 1; $n[0] == $s[0] && $n[1] == $s[1] or exit 1; "
        "exit 1 if $> == 0 && $s[4] != 0; "
        "printf \"%o\", $s[2] & 07777; open(STDOUT, \">&\", 3) or exit 1; exec { \"" +
        platform::SystemTools::concatenate() + "\" } \"cat\" or exit 1");
}

// The restore acts inside the list's folder once it has proven, from inside, that the folder is
// the one named; the copy is made under a temporary name of its own there, from the one open
// descriptor of the saved list (opened without waiting, so a FIFO put there never holds root), and
// takes the list's place only after its digest is proven, so a saved list changed or swapped
// meanwhile leaves nothing behind. Root copies only a saved list root owns, and the copy belongs
// to whoever runs the script, never to the saved file's owner.
std::string makeRestoreScript() {
    // The script can be run again after an interruption: a list already in its place skips the
    // copy and only has its digest proven, and bootstrap runs only when print reports 113, no such
    // job. A job that is loaded, before or after bootstrap, must name this very list as its path,
    // or the script fails. The folder mode is read as octal: 755 gives 0755 & 022 = 0 and passes,
    // while 775 gives 020 and stops, since the group could then replace files there.
    return AppServiceStopper::helperOwnerCheck() +
           joined({
               "name=${1##*/}",
               "[ -n \"$name\" ] && [ \"$1\" = \"$7/$name\" ] || exit 1",
               "case \"${10}\" in ''|*[!A-F0-9-]*) exit 1 ;; esac",
               "cd -P -- \"$7\" 2>/dev/null || exit 1",
               "[ \"$(" + platform::SystemTools::workingFolder() + " -P)\" = \"$7\" ] || exit 1",
               // The launch folder is root's or the runner's own, and no one else may write in it.
               "folder_facts=$(" + platform::SystemTools::fileStatus() + " -c %u:%a .) || exit 1",
               "case \"${folder_facts%%:*}\" in 0|\"$(" + platform::SystemTools::userId() +
                   " -u)\") ;; *) exit 1 ;; esac",
               "[ $(( 0${folder_facts#*:} & 022 )) -eq 0 ] || exit 1",
               "[ ! -L \"./$name\" ] || exit 1",
               "[ ! -L \"$8\" ] && [ -n \"$9\" ] || exit 1",
               "checked_digest \"$8\" || exit 1",
               "[ \"$checked\" = \"$9\" ] || exit 1",
               "\"$4\" print \"$5\" >/dev/null 2>&1 || exit 1",
               "if [ ! -e \"./$name\" ]; then",
               "    [ -n \"$2\" ] && [ -f \"$2\" ] && [ ! -L \"$2\" ] || exit 1",
               "    temporary=\".restore-${10}\"",
               "    (set -C; : >\"./$temporary\") 2>/dev/null || exit 1",
               "    if ! mode=$(" + heldCopy() + " \"$2\" 3>>\"./$temporary\") ||",
               "        ! " + platform::SystemTools::changeMode() + " \"$mode\" \"./$temporary\" ||",
               "        ! checked_digest \"./$temporary\" || [ \"$checked\" != \"$3\" ]; then",
               "        " + platform::SystemTools::remove() + " -f -- \"./$temporary\"",
               "        exit 1",
               "    fi",
               "    " + platform::SystemTools::move() + " -n -T -- \"./$temporary\" \"./$name\"",
               "    if [ -e \"./$temporary\" ] || [ -L \"./$temporary\" ]; then",
               "        " + platform::SystemTools::remove() + " -f -- \"./$temporary\"",
               "        exit 1",
               "    fi",
               "fi",
               "checked_digest \"./$name\" || exit 1",
               "[ \"$checked\" = \"$3\" ] || exit 1",
               "job=$(\"$4\" print \"$5/$6\" 2>/dev/null)",
               "state=$?",
               "if [ \"$state\" -eq 113 ]; then",
               "    \"$4\" bootstrap \"$5\" \"$1\" >/dev/null 2>&1",
               "    booted=$?",
               "    job=$(\"$4\" print \"$5/$6\" 2>/dev/null)",
               "    state=$?",
               // A service manager that accepts the list and still lists no job loads nothing
               // (this platform has no launchd): the verified list in its folder is the job.
               "    [ \"$booted\" -eq 0 ] && [ \"$state\" -eq 113 ] && exit 0",
               "    [ \"$state\" -eq 0 ] || exit 1",
               "elif [ \"$state\" -ne 0 ]; then exit 1",
               "fi",
               "source=$(printf '%s\\n' \"$job\" | " + platform::SystemTools::streamEditor() +
                   " -n 's/^[[:space:]]*path = //p' | " + platform::SystemTools::head() + " -n 1)",
           }) +
           "[ \"$source\" = \"$1\" ]";
}

// Moves a helper into the staging folder. $1 is the helper, $2 its new name and $3 the user's
// number, from which the shared folder check proves that the staging folder belongs to that user
// and is closed to others. The target must be free, and both names are looked at afterwards
// because mv -n can skip a move without failing.
std::string makeStagingScript() {
    return std::string(
               "[ -f \"$1\" ] && [ ! -L \"$1\" ] || exit 1\n"
               "owner=$3\n"
               "folder=${2%/*}\n") +
           kFolderCheck + "[ ! -e \"$2\" ] && [ ! -L \"$2\" ] || exit 1\n" + platform::SystemTools::move() +
           " -n -T -- \"$1\" \"$2\" || exit 1\n"
           "[ ! -e \"$1\" ] && [ -f \"$2\" ]";
}

// The launch location rule: one of the three launch folders, the domain and the administrator
// flag that folder implies, a ".plist" that is no link.
void validateLaunchLocation(const std::string& path, const std::string& domain, bool administrator,
                            const std::string& home, const StartupRecoveryActions::Operations& operations) {
    // The three launch folders are resolved while the item's parent is only normalized, so a path
    // that reaches a launch folder through a link does not compare equal and is refused.
    const std::string userAgents = SafetyGuard::resolveFully(home) + "/Library/LaunchAgents";
    const std::string parent = platform::PathText::deletingLastComponent(SafetyGuard::normalize(path));
    const std::string agents = SafetyGuard::resolveFully(operations.systemAgents);
    const std::string daemons = SafetyGuard::resolveFully(operations.systemDaemons);
    // Only the daemons folder belongs to the "system" domain. Agents, the system-wide ones
    // included, run in the user's session, so for user number 1000 both agent folders expect
    // "gui/1000".
    const std::string expected = parent == daemons ? "system" : "gui/" + std::to_string(::getuid());
    if (parent != userAgents && parent != agents && parent != daemons) changedSinceScan();
    if (!path.ends_with(".plist")) changedSinceScan();
    if (domain != expected) changedSinceScan();
    // The flag must be false for the user's own agents and true for the two system folders. An
    // item that claims no administrator for a daemon is refused, as is one that claims it for a
    // user agent.
    if (administrator != (parent != userAgents)) changedSinceScan();
    if (!hasNoLink(path)) changedSinceScan();
}

// Ends an operation that failed after its begin step: the record stays pending with the reason.
template <typename Body>
auto bracketed(StartupRecoveryStore& store, const std::string& id, State pending, Body body) {
    // The body runs at once, so it may capture the caller's locals by reference. What it returns
    // is handed through, and it marks its own success with finish; this wrapper writes to the
    // store only on failure.
    try {
        return body();
    } catch (const std::exception& error) {
        try {
            // Finishing with the pending state keeps the record out of both end states, so
            // recoveryItems goes on listing it, now with the reason, and enable can pick it up.
            store.finish(id, pending, StartupRecoveryActions::describe(error));
        } catch (const std::exception& recordError) {
            // The operation's own failure is the one reported; the record stays as it was.
            logging::warning(logging::performance, "could not record why {} failed: {}", id, recordError.what());
        }
        // The handler for the record's own error has ended by now, so this rethrows the exception
        // of the body with its type intact.
        throw;
    }
}

std::string unitStateError() {
    return tr("The user's service manager could not switch this unit. Nothing else was changed.");
}

// The unit item's name and folder, checked against what the scan saw: the same links, leading to
// the same file, in the item's unit folder.
platform::UserUnits::Unit currentUnit(const CleanItem& item, const PerformOptions& options) {
    // A unit item's id is "unit:" followed by the unit name. The prefix has five characters, so
    // "unit:sync.service" gives "sync.service" from position 5.
    if (item.id.rfind("unit:", 0) != 0 || !item.allowedRoot) changedSinceScan();
    const std::string name = item.id.substr(5);
    const std::string& folder = *item.allowedRoot;
    // The folder is worked out again from the home, so an item cannot direct the change to another
    // folder through its allowed root.
    if (platform::UserUnits::folderOf(options.home) != folder) changedSinceScan();
    // Only units enabled now are searched. A unit that was disabled or deleted since the scan is
    // not found, and the search ends in the refusal after the loop.
    for (const auto& unit : platform::UserUnits::enabled(folder, options.home)) {
        if (unit.name != name) continue;
        std::vector<std::string> paths;
        for (const auto& link : unit.links) paths.push_back(link.path);
        // Compares the link paths as ordered lists: one link more, one fewer or another order
        // refuses the item.
        if (paths != item.paths) changedSinceScan();
        for (const auto& path : paths) {
            // Both the links and the unit file they lead to are held against the ignore list,
            // since switching the unit off affects the file's unit even when only a link was
            // listed for it.
            if (options.ignoreList.contains(path)) changedSinceScan();
        }
        if (options.ignoreList.contains(unit.file)) changedSinceScan();
        return unit;
    }
    changedSinceScan();
}

// Enables a unit from its record in a fixed order: prove the unit file, let the manager enable it,
// put back the recorded links the manager did not make, read the links again, reload, and start
// the unit if it was running before. It throws at the first step that does not hold, and the
// caller's bracket keeps the record pending.
void enableUnit(const StartupRecoveryStore::UnitRecord& unit, const PerformOptions& options,
                const StartupRecoveryActions::Operations& operations) {
    if (platform::UserUnits::folderOf(options.home) != unit.folder || options.ignoreList.contains(unit.file))
        changedSinceScan();
    struct stat status {};
    // The saved file must be a regular file, reached without links and with the recorded digest,
    // so a unit edited or replaced while it was disabled is not enabled under the old record. A
    // digest that cannot be computed is empty and so differs as well.
    if (::lstat(unit.file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        SafetyGuard::resolveFully(unit.file) != unit.file || CodeSignature::fileDigest(unit.file) != unit.digest) {
        changedSinceScan();
    }
    // The manager makes the links its [Install] section names; links it does not know of (made
    // by hand) are put back as they were.
    if (!operations.units.systemctl || !operations.units.systemctl({"enable", "--", unit.name}, unit.folder)) {
        throw AppActions::ActionError::installFailed(unitStateError());
    }
    // A link is put back as it was written (a relative one stays relative), and only where it
    // leads to the unit the record saved. The manager writes its own links with absolute
    // targets; one of those in the place of a recorded link that reads otherwise is replaced by
    // the recorded one when both lead to the same unit file.
    for (const auto& [path, target] : unit.links) {
        const platform::UserUnits::Link recorded{path, target};
        const std::string parent = platform::PathText::deletingLastComponent(path);
        // A relative target is read from the folder of the link, as the system does:
        // "../sync.service" written in a "default.target.wants" folder leads to "sync.service" one
        // level up. The empty text is handled first because front() needs at least one character.
        const auto leadsToUnit = [&](const std::string& written) {
            if (written.empty()) return false;
            return SafetyGuard::resolveFully(written.front() == '/' ? written : parent + "/" + written) == unit.file;
        };
        // The recorded target is checked before anything at the link's place is looked at or
        // removed, so an existing link is not given up for one that leads elsewhere.
        if (!leadsToUnit(target)) changedSinceScan();
        struct stat linkStatus {};
        if (::lstat(path.c_str(), &linkStatus) == 0) {
            // Something other than a link now stands in this place, perhaps a file the user wrote,
            // so it is kept and the operation stops.
            if (!S_ISLNK(linkStatus.st_mode)) changedSinceScan();
            std::optional<platform::UserUnits::Link> present;
            for (const auto& link : platform::UserUnits::links(unit.folder, unit.name)) {
                if (link.path == path) present = link;
            }
            // A link that already reads as recorded needs no work. One that the listing does not
            // report is left alone here; the comparison after the loop then finds it missing and
            // refuses.
            if (!present || present->target == target) continue;
            if (!leadsToUnit(present->target)) changedSinceScan();
            platform::UserUnits::removeLink(path);
        }
        // By now the place is empty, either from the start or because a link to the same unit was
        // removed just above.
        if (!platform::UserUnits::restoreLink(unit.folder, recorded)) changedSinceScan();
    }
    // The links are read from disk again and each recorded one must be there with its exact
    // target. Extra links, such as those the manager made itself, are accepted.
    const auto now = platform::UserUnits::links(unit.folder, unit.name);
    for (const auto& [path, target] : unit.links) {
        bool back = false;
        for (const auto& link : now) back = back || (link.path == path && link.target == target);
        if (!back) changedSinceScan();
    }
    (void)operations.units.systemctl({"daemon-reload"}, unit.folder);
    // Starting comes last, after the reload, so the manager runs the unit with its links in place.
    // A unit that was not active, or whose activity was unknown, is enabled without being started.
    if (unit.wasActive && !operations.units.systemctl({"start", "--", unit.name}, unit.folder)) {
        throw AppActions::ActionError::installFailed(unitStateError());
    }
}

// Dresses a helper as an item, so that CleanupPreflight can capture and revalidate it like
// something the scan listed. The candidate's folder becomes the allowed root.
CleanItem helperItem(const PrivilegedHelperMatch::Candidate& candidate) {
    CleanItem item;
    item.id = "helper:" + candidate.path;
    item.name = platform::PathText::lastComponent(candidate.path);
    item.paths = {candidate.path};
    item.icon = ItemIcons::Symbol{"doc"};
    item.action = ItemActions::Remove{DeletionMode::trash};
    item.selectedByDefault = true;
    item.requiresAdmin = true;
    item.allowedRoot = candidate.root;
    return item;
}

}  // namespace

namespace StartupRecoveryActions {

// Works in two steps, because the helper lies in a system folder but belongs in the user's Trash:
// an administrator command moves it into the staging folder, then the ordinary Trash call takes it
// from there. The candidate must still be the file found earlier, and failed checks are thrown as
// helperChanged with the helper's path.
void moveHelperToTrash(const PrivilegedHelperMatch::Candidate& candidate, const std::string& staging,
                       const PerformOptions& options, const Operations& operations) {
    concurrency::checkCancellation();
    if (!candidate.isStillValid()) throw StartupRecoveryActions::RemovalError::helperChanged(candidate.path);
    const auto plan = CleanupPreflight::capture(helperItem(candidate), options, false);
    const std::string target = staging + "/" + platform::PathText::lastComponent(candidate.path);
    if (exists(target)) throw StartupRecoveryActions::RemovalError::helperChanged(candidate.path);
    // The item is checked again after the plan was captured, as close to the move as this side can
    // get.
    plan.revalidate(candidate.path, options, true);
    // Root moves only into the staging folder as it is now: a real folder, no link on the way;
    // the guard holds it and the script checks, as root, that it is the user's own.
    if (!hasNoLink(staging) || !FileWalker::isDirectory(staging)) throw RemovalError::helperChanged(candidate.path);
    const auto command =
        plan.guardedCommand(stagingMoveCommand(candidate.path, target, ::getuid()), candidate.path, staging);
    const bool ran = operations.run(command, true);
    // Success of the command is not enough: the helper must be gone from its old place and present
    // in the staging folder before the Trash is asked to take it.
    if (!ran || exists(candidate.path) || !exists(target)) {
        throw StartupRecoveryActions::RemovalError::helperChanged(candidate.path);
    }
    operations.trash(target, options.home);
}

std::string describe(const std::exception& error) { return error.what(); }

RemovalError RemovalError::trashFailed(const std::string& reason) {
    return RemovalError(
        tr("The service was stopped and disabled, but its launch file could not be moved to the Trash (") + reason +
        tr("). It is listed under Disabled Background Items."));
}

RemovalError RemovalError::helperChanged(const std::string& path) {
    return RemovalError(tr("The privileged helper changed and was kept: ") + path);
}

// With "sh -c" the word after the script becomes $0, so "--" fills that place and the numbered
// arguments start at the launch file: $1 file, $2 backup, $3 digest, $4 launchctl, $5 domain, $6
// label, $7 user number. The script reads them by position, so the two must be changed together.
std::vector<std::string> backupCommand(const AppBackgroundService& service, const std::string& destination,
                                       const std::string& launchctl, uid_t owner) {
    // The text does not depend on the arguments, so it is built once, on the first call. Paths and
    // labels travel as arguments and are not pasted into the script, so quotes or spaces in them
    // cannot change its meaning.
    static const std::string script = makeBackupScript();
    return {platform::SystemTools::shell(),
            "-c",
            script,
            "--",
            service.plistPath,
            destination,
            service.digest,
            launchctl,
            service.domain,
            service.label,
            std::to_string(owner)};
}

// The arguments after "--" are, in order: $1 launch file, $2 backup, $3 its digest, $4 launchctl,
// $5 domain, $6 label, $7 folder, $8 program, $9 program digest, ${10} unique part of the
// temporary name. Without a backup $2 is empty, which the script accepts only when the list is
// already in its place. An empty program digest makes it stop.
std::vector<std::string> restoreCommand(const StartupRecoveryStore::LaunchRecord& record,
                                        const std::optional<std::string>& backup, const std::string& launchctl,
                                        const std::string& unique) {
    static const std::string script = makeRestoreScript();
    return {platform::SystemTools::shell(),
            "-c",
            script,
            "--",
            record.canonicalPath,
            backup.value_or(""),
            record.digest,
            launchctl,
            record.domain,
            record.label,
            platform::PathText::deletingLastComponent(record.canonicalPath),
            record.programPath,
            record.programDigest.value_or(""),
            unique};
}

// Arguments as makeStagingScript reads them: $1 the tool, $2 its target, $3 the number of the user
// who must own the target's folder.
std::vector<std::string> stagingMoveCommand(const std::string& tool, const std::string& target, uid_t owner) {
    static const std::string script = makeStagingScript();
    return {platform::SystemTools::shell(), "-c", script, "--", tool, target, std::to_string(owner)};
}

// Stops a launch job and moves its list into the recovery folder, where it can be restored from.
// It returns the finished record, or nothing for a dry run. Up to beginDisable nothing is changed,
// so a refusal there leaves no record; after it, a failure leaves the record pending.
std::optional<StartupRecoveryStore::Record> disableLaunch(const CleanItem& item, const std::string& domain,
                                                          bool administrator, const PerformOptions& options,
                                                          std::shared_ptr<StartupRecoveryStore> store,
                                                          const Operations& operations) {
    if (options.dryRun) return std::nullopt;
    concurrency::checkCancellation();
    if (item.paths.size() != 1) changedSinceScan();
    const std::string& path = item.paths.front();
    // The list is read afresh from disk, and the domain and administrator flag handed in must
    // agree both with what the file says now and with the folder it lies in.
    const auto service = LaunchServiceReader::read(path, {item.id}, options.home);
    if (!service) changedSinceScan();
    validateLaunchLocation(path, domain, administrator, options.home, operations);
    if (service->domain != domain || service->requiresAdministrator != administrator) changedSinceScan();
    const auto plan = CleanupPreflight::capture(item, options, false);

    StartupRecoveryStore::Record record;
    record.id = platform::Uuid::make();
    record.name = item.name;
    record.created = std::chrono::system_clock::now();
    // These facts are what enable later compares the disk with. The program's digest is taken now,
    // while the job is still in place, so that a program replaced in the meantime is not started
    // again by a restore.
    record.launch = StartupRecoveryStore::LaunchRecord{
        .path = path,
        .canonicalPath = SafetyGuard::normalize(path),
        .label = service->label,
        .programPath = service->programPath,
        .domain = service->domain,
        .digest = service->digest,
        .administrator = administrator,
        .programDigest = CodeSignature::fileDigest(service->programPath),
    };
    store = storeFor(std::move(store), options.home);
    // Saved before the job is touched: if the work is cut off at any later point, a pending record
    // already names what was being changed. The store's returned copy replaces the local one and
    // supplies the id from here on.
    record = store->beginDisable(record);
    return bracketed(*store, record.id, State::disablePending, [&] {
        const std::string backup = store->backupPath(record.id);
        // The backup is named after the new record, so anything already there does not belong to
        // this operation and must not be overwritten.
        if (exists(backup)) changedSinceScan();
        // The job has to be stopped before the move, because the backup script refuses to move the
        // list while the service manager still knows its label.
        operations.stop({*service});
        // Stopping takes time in which the list can change, so the captured plan is checked once
        // more before the move command is built.
        plan.revalidate(path, options, true);
        // Root writes only into the recovery folder as it is now: a real folder, no link on the way.
        if (!hasNoLink(store->root()) || !FileWalker::isDirectory(store->root())) changedSinceScan();
        const auto command =
            plan.guardedCommand(backupCommand(*service, backup, operations.launchctl, ::getuid()), path, store->root());
        const bool ran = operations.run(command, administrator);
        // The outcome is judged from the disk as well: the list must be gone from the launch
        // folder, and the backup must have the digest that was read at the start.
        if (!ran || exists(path) || CodeSignature::fileDigest(backup) != service->digest) changedSinceScan();
        store->finish(record.id, State::disabled, std::nullopt);
        // finish updates the store, so the local copy is brought into line before it is returned;
        // removeLaunch goes on with this copy.
        record.state = State::disabled;
        return record;
    });
}

// Takes one entry out of the login list after proving that the list still holds it exactly once,
// unchanged. What is saved beforehand, the entry, its mode and the identity of its application, is
// what enable needs to put back the same item.
void disableLegacy(const LegacyLoginItems::Entry& entry, const PerformOptions& options,
                   std::shared_ptr<StartupRecoveryStore> store, const Operations& operations) {
    if (options.dryRun) return;
    concurrency::checkCancellation();
    if (!legacyActionable(entry, operations)) changedSinceScan();
    const std::string id = AppStartupItems::legacyEntryID(entry);
    int same = 0;
    for (const auto& listed : operations.captureLegacy()) {
        if (AppStartupItems::legacyEntryID(listed) != id) continue;
        // An entry with the same id but another value in some field was edited since it was read,
        // so it is refused instead of being counted.
        if (!(listed == entry)) changedSinceScan();
        ++same;
    }
    // None means the entry is gone, and two or more mean a removal could not tell which one is
    // meant. Only a count of exactly one goes on.
    if (same != 1) changedSinceScan();
    StartupRecoveryStore::Record record;
    record.id = platform::Uuid::make();
    record.name = entry.name;
    record.created = std::chrono::system_clock::now();
    record.legacy = entry;
    // The mode has to be read before the removal, since the removal may be what changes it. It is
    // saved with the record and passed to both removeLegacy and restoreLegacy.
    if (operations.legacyMode) record.legacyMode = operations.legacyMode(entry);
    // Some lists hold a command name such as "sync" in place of a path. Its application and code
    // are looked up only for an absolute path, since a bare name would be read against the working
    // folder.
    const bool absolute = !entry.path.empty() && entry.path.front() == '/';
    if (const auto app = absolute ? AppInventory::load(entry.path) : std::nullopt)
        record.applicationBundleID = app->bundleID;
    if (absolute && exists(entry.path)) {
        record.applicationCodeDigest =
            CodeSignature::info(entry.path, false, CodeSignature::Validation::full).codeDigest;
    }
    store = storeFor(std::move(store), options.home);
    record = store->beginDisable(record);
    bracketed(*store, record.id, State::disablePending, [&] {
        operations.removeLegacy(entry, record.legacyMode);
        // The list is captured again after the removal, and one remaining entry with this id is
        // enough to keep the record pending.
        for (const auto& listed : operations.captureLegacy()) {
            if (AppStartupItems::legacyEntryID(listed) == id) changedSinceScan();
        }
        store->finish(record.id, State::disabled, std::nullopt);
    });
}

// Undoes a disable, and also finishes one that was interrupted. The record decides the branch: a
// login entry, a unit or a launch list. In each branch the disk is compared with the record first,
// and the record becomes enabled only after the change has been made.
void enable(const std::string& id, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
            const Operations& operations) {
    if (options.dryRun) return;
    concurrency::checkCancellation();
    store = storeFor(std::move(store), options.home);
    const auto record = store->beginEnable(id);
    bracketed(*store, id, State::enablePending, [&] {
        if (record.legacy) {
            const auto& entry = *record.legacy;
            // A list that opens what its entries name needs the file to exist; one that switches
            // its own entries does not. The ignore list applies to both.
            if (!legacyActionable(entry, operations) || (!operations.legacySwitchesEntries && !exists(entry.path)) ||
                options.ignoreList.contains(entry.path)) {
                changedSinceScan();
            }
            // Both identity checks apply only when the record holds the value. An entry saved
            // without a bundle id or a code digest, such as a bare command, passes without them.
            if (record.applicationBundleID) {
                const auto app = AppInventory::load(entry.path);
                if (!app || app->bundleID != *record.applicationBundleID) changedSinceScan();
            }
            if (record.applicationCodeDigest) {
                const auto info = CodeSignature::info(entry.path, false, CodeSignature::Validation::full);
                if (info.codeDigest != record.applicationCodeDigest) changedSinceScan();
            }
            operations.restoreLegacy(entry, record.legacyMode);
            const std::string entryID = AppStartupItems::legacyEntryID(entry);
            // After the restore the entry must be listed exactly once: zero means it did not take
            // effect, two mean it was already there and is now doubled.
            int same = 0;
            for (const auto& listed : operations.captureLegacy()) {
                if (AppStartupItems::legacyEntryID(listed) == entryID) ++same;
            }
            if (same != 1) changedSinceScan();
            store->finish(id, State::enabled, std::nullopt);
            return;
        }
        if (record.unit) {
            struct stat status {};
            // Only a record marked as removed may be cleared for a missing file. Without the mark,
            // a missing unit file goes on to enableUnit and is refused there, so the record is
            // kept.
            if (record.removed && ::lstat(record.unit->file.c_str(), &status) != 0) {
                // A removal that stopped after its unit reached the Trash leaves only the record.
                store->finish(id, State::disabled, std::nullopt);
                store->forget(id);
                return;
            }
            enableUnit(*record.unit, options, operations);
            store->finish(id, State::enabled, std::nullopt);
            return;
        }
        if (!record.launch) changedSinceScan();
        const auto& launch = *record.launch;
        const std::string backup = store->backupPath(id);
        // With the mark set and no backup there are three cases. A list in the staging folder goes
        // back to the backup's place and is restored below; no list in staging nor in the launch
        // folder means it reached the Trash, so the record is cleared; a list already in the
        // launch folder goes on to the checks below.
        if (record.removed && !exists(backup)) {
            // A removal stopped after the record was marked: a list still in the staging folder
            // goes back to be restored; one that reached the Trash leaves only the record to clear.
            const std::string staged =
                store->root() + "/" + id + ".removed/" + platform::PathText::lastComponent(launch.path);
            if (exists(staged) && hasNoLink(staged)) {
                std::filesystem::rename(staged, backup);
            } else if (!exists(launch.path)) {
                store->finish(id, State::disabled, std::nullopt);
                store->forget(id);
                std::error_code ignored;
                // This remove is not recursive, so it takes the staging folder only when it is
                // empty and leaves anything still inside.
                std::filesystem::remove(store->root() + "/" + id + ".removed", ignored);
                return;
            }
        }
        validateLaunchLocation(launch.path, launch.domain, launch.administrator, options.home, operations);
        // The path must lead today to the same place as when the list was disabled, so a launch
        // folder replaced by a link since then is refused.
        if (SafetyGuard::normalize(launch.path) != launch.canonicalPath ||
            SafetyGuard::resolveFully(launch.path) != launch.canonicalPath) {
            changedSinceScan();
        }
        // The program the job would start must be the one that was disabled: a record without a
        // digest, a link on the way to the program or other contents all stop the restore before
        // any command runs.
        if (!launch.programDigest || !hasNoLink(launch.programPath) ||
            CodeSignature::fileDigest(launch.programPath) != launch.programDigest) {
            changedSinceScan();
        }
        SafetyGuard::check(launch.path, platform::PathText::deletingLastComponent(launch.path), options.ignoreList,
                           options.home);
        const bool backupExists = exists(backup);
        if (backupExists) {
            if (SafetyGuard::resolveFully(backup) != backup) changedSinceScan();
            // The backup is parsed again as a launch list, and its digest, label and program must
            // match the record before its path is handed to a command that may run as root.
            const auto saved = LaunchServiceReader::read(backup, {id}, options.home);
            if (!saved || saved->digest != launch.digest || saved->label != launch.label ||
                saved->programPath != launch.programPath) {
                changedSinceScan();
            }
        }
        // With the launch file missing, the backup is required and passed on. With the file
        // already in place, as after a restore that stopped halfway, it must have the recorded
        // digest, and the script then only has to load the job.
        std::optional<std::string> passed;
        if (!exists(launch.path)) {
            if (!backupExists) changedSinceScan();
            passed = backup;
        } else {
            if (SafetyGuard::resolveFully(launch.path) != launch.canonicalPath ||
                CodeSignature::fileDigest(launch.path) != launch.digest) {
                changedSinceScan();
            }
            if (backupExists) passed = backup;
        }
        const bool ran = operations.run(restoreCommand(launch, passed, operations.launchctl, platform::Uuid::make()),
                                        launch.administrator);
        // The list in the launch folder is read once more, so the backup below is deleted only
        // when an identical list is known to be in its place.
        if (!ran || CodeSignature::fileDigest(launch.path) != launch.digest) changedSinceScan();
        std::error_code leftover;
        std::filesystem::remove(store->root() + "/" + id + ".removed", leftover);
        if (backupExists) {
            std::error_code error;
            // remove returns false without an error when there was nothing to delete. That is
            // treated as a failure too, with an error code made up for it, because the backup was
            // there a moment ago.
            if (!std::filesystem::remove(backup, error) || error) {
                throw std::system_error(error ? error : std::make_error_code(std::errc::no_such_file_or_directory),
                                        backup);
            }
        }
        store->finish(id, State::enabled, std::nullopt);
    });
}

// Disables the job first, so that the removal starts from a saved record and a stopped service,
// and then moves its list to the Trash, followed by its privileged helper if one was matched. The
// result says which helper was trashed, or which was kept and why.
LaunchRemoval removeLaunch(const CleanItem& item, const std::string& domain, bool administrator,
                           const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                           const Operations& operations) {
    if (options.dryRun) return {};
    concurrency::checkCancellation();
    if (item.paths.size() != 1) changedSinceScan();
    const std::string& path = item.paths.front();
    const auto service = LaunchServiceReader::read(path, {item.id}, options.home);
    if (!service) changedSinceScan();
    std::optional<PrivilegedHelperMatch::Candidate> candidate;
    // The helper is looked for before the disable, because the search reads the launch list at its
    // original path and the disable moves it away. Jobs that need no administrator are not
    // searched for a helper.
    if (administrator) {
        const auto folders = operations.launchFolders.value_or(std::vector<std::string>{
            operations.systemDaemons, operations.systemAgents, options.home + "/Library/LaunchAgents"});
        candidate = PrivilegedHelperMatch::find(*service, path, operations.helperRoot, folders);
    }
    // The store is settled here and passed on, so that disableLaunch and the steps after it work
    // on the same records.
    store = storeFor(std::move(store), options.home);
    const auto record = disableLaunch(item, domain, administrator, options, store, operations);
    if (!record) return {};

    const std::string staging = store->root() + "/" + record->id + ".removed";
    const std::string backup = store->backupPath(record->id);
    // mkdir fails when the name is taken, so the folder is known to be new. Mode 0700 is also what
    // the staging script demands: 0700 & 077 is 0.
    if (::mkdir(staging.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), staging);
    // Inside the staging folder the list gets its own file name back, so it goes to the Trash
    // under the name the user knows and not under that of the backup.
    const std::string staged = staging + "/" + platform::PathText::lastComponent(path);
    // Marked before the list leaves the recovery folder: should the record not be forgotten
    // afterwards, the mark lets the next re-enable clear it rather than refuse it for good.
    store->markRemoved(record->id, true);
    try {
        std::filesystem::rename(backup, staged);
        operations.trash(staged, options.home);
    } catch (const std::exception& error) {
        // The list is still in staging, so the Trash did not take it. It goes back to the backup's
        // place, where enable expects it.
        if (exists(staged) && !exists(backup)) {
            std::error_code ignored;
            std::filesystem::rename(staged, backup, ignored);
        }
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        try {
            // The mark is taken back only when the backup is really there again; otherwise it
            // stays, so that enable can still handle the record as a removal.
            if (exists(backup)) store->markRemoved(record->id, false);
        } catch (const std::exception& recordError) {
            logging::warning(logging::performance, "could not mark {} as kept: {}", record->id, recordError.what());
        }
        throw RemovalError::trashFailed(describe(error));
    }
    // The list is in the Trash, so the record has nothing left to restore. It is dropped before
    // the helper is handled, and a failure there cannot bring it back.
    store->forget(record->id);

    LaunchRemoval result;
    if (candidate) {
        try {
            moveHelperToTrash(*candidate, staging, options, operations);
            result.trashedHelper = candidate->path;
        } catch (const std::exception& error) {
            // A helper that could not be moved does not undo the removal, which is complete by
            // now; the path and the reason go to the caller instead of an exception.
            result.keptHelper = candidate->path;
            result.helperFailure = describe(error);
        }
    }
    std::error_code error;
    // The folder is removed only when it is empty, so a helper that was moved here but not taken
    // by the Trash is not deleted with it.
    if (std::filesystem::is_empty(staging, error) && !error) std::filesystem::remove(staging, error);
    return result;
}

namespace {

// The part shared by disableUnit and removeUnit. The store comes in by reference: when the caller
// passed none, the one opened here is left in the caller's pointer, and removeUnit goes on to mark
// and forget the record through it.
StartupRecoveryStore::Record disableUnitRecord(const CleanItem& item, const PerformOptions& options,
                                               std::shared_ptr<StartupRecoveryStore>& store,
                                               const Operations& operations) {
    const auto unit = currentUnit(item, options);
    const auto digest = CodeSignature::fileDigest(unit.file);
    if (!digest) changedSinceScan();
    // Whether the unit runs is asked before it is disabled, so the record holds its state from
    // before the change. Without an answer it is saved as not active, and enabling it later does
    // not start it.
    const auto active =
        operations.units.isActive ? operations.units.isActive(unit.name, *item.allowedRoot) : std::nullopt;
    StartupRecoveryStore::Record record;
    record.id = platform::Uuid::make();
    record.name = item.name;
    record.created = std::chrono::system_clock::now();
    StartupRecoveryStore::UnitRecord saved;
    saved.name = unit.name;
    saved.folder = *item.allowedRoot;
    saved.file = unit.file;
    saved.digest = *digest;
    // The target of each link is kept as written, not resolved, so that enableUnit can put a
    // relative link back as a relative one.
    for (const auto& link : unit.links) saved.links.emplace_back(link.path, link.target);
    saved.wasActive = active.value_or(false);
    record.unit = saved;
    store = storeFor(std::move(store), options.home);
    record = store->beginDisable(record);
    return bracketed(*store, record.id, State::disablePending, [&] {
        // A successful disable command is not taken as proof: the unit must have no links left in
        // the folder. A link the manager did not remove keeps the record pending.
        if (!operations.units.systemctl ||
            !operations.units.systemctl({"disable", "--", unit.name}, *item.allowedRoot) ||
            !platform::UserUnits::links(*item.allowedRoot, unit.name).empty()) {
            throw AppActions::ActionError::installFailed(unitStateError());
        }
        // Without a user manager nothing runs, and there is nothing to stop.
        if (active.value_or(false) && !operations.units.systemctl({"stop", "--", unit.name}, *item.allowedRoot)) {
            throw AppActions::ActionError::installFailed(unitStateError());
        }
        store->finish(record.id, State::disabled, std::nullopt);
        record.state = State::disabled;
        return record;
    });
}

}  // namespace

void disableUnit(const CleanItem& item, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                 const Operations& operations) {
    if (options.dryRun) return;
    concurrency::checkCancellation();
    (void)disableUnitRecord(item, options, store, operations);
}

// Disables a unit and then moves its file to the Trash. Only a unit marked as own qualifies, and
// this is checked before anything is changed.
void removeUnit(const CleanItem& item, const PerformOptions& options, std::shared_ptr<StartupRecoveryStore> store,
                const Operations& operations) {
    if (options.dryRun) return;
    concurrency::checkCancellation();
    if (!currentUnit(item, options).own) changedSinceScan();
    const auto record = disableUnitRecord(item, options, store, operations);
    const auto& unit = *record.unit;
    // The file is compared with the digest saved by the disable, so a unit file rewritten while
    // the unit was being stopped is not trashed; its record then stays as disabled.
    if (CodeSignature::fileDigest(unit.file) != unit.digest) changedSinceScan();
    // Marked before the file goes: if the work ends between the Trash and forget, enable finds the
    // mark with no file and clears the record. When the Trash fails, the mark is taken back below
    // and the record remains an ordinary disabled one.
    store->markRemoved(record.id, true);
    try {
        operations.trash(unit.file, options.home);
    } catch (const std::exception& error) {
        try {
            store->markRemoved(record.id, false);
        } catch (const std::exception& recordError) {
            logging::warning(logging::performance, "could not mark {} as kept: {}", record.id, recordError.what());
        }
        throw RemovalError::trashFailed(describe(error));
    }
    store->forget(record.id);
    (void)operations.units.systemctl({"daemon-reload"}, unit.folder);
}

// Turns the stored records into items the user can re-enable. Records already enabled are skipped,
// while pending ones are included, since re-enabling is how an unfinished operation is recovered.
std::vector<CleanItem> recoveryItems(const std::string& home, bool includeLogin,
                                     std::shared_ptr<StartupRecoveryStore> store) {
    concurrency::checkCancellation();
    store = storeFor(std::move(store), home);
    std::vector<CleanItem> items;
    for (const auto& record : store->records()) {
        if (record.state == State::enabled) continue;
        if (record.legacy && !includeLogin) continue;
        CleanItem item;
        item.id = "startup-recovery:" + record.id;
        item.name = record.name;
        std::string detail = record.state == State::disabled
                                 ? tr("Disabled by Sorvanto. Re-enable to restore the original startup configuration.")
                                 : tr("An earlier operation did not finish. Re-enable to recover.");
        // For a removed launch list the usual text would promise a restore, so both places enable
        // can restore from, the backup and the staging folder, are checked. Only when neither has
        // the list does the text say that re-enabling clears the record.
        if (record.removed && record.launch && !exists(store->backupPath(record.id)) &&
            !exists(store->root() + "/" + record.id + ".removed/" +
                    platform::PathText::lastComponent(record.launch->path))) {
            detail = tr("Its launch file was moved to the Trash. Re-enable clears this record.");
        }
        if (record.removed && record.unit)
            detail = tr("Its unit file was moved to the Trash. Re-enable clears this record.");
        if (record.error) detail += " \u00B7 " + *record.error;
        item.detail = detail;
        item.icon = ItemIcons::Symbol{record.legacy ? "power" : "gearshape.2"};
        // The record id travels after the "|" in the action, so the handler can pass it on to
        // enable.
        item.action = ItemActions::Custom{"reenableStartup|" + record.id};
        item.requiresAdmin = record.launch && record.launch->administrator;
        item.tags = {"startupRecovery", record.legacy ? "login" : "background"};
        items.push_back(std::move(item));
    }
    return items;
}

// Connects the operations to the real system. The login list functions build a fresh backend on
// each call, so a capture made after a change does not reuse an earlier backend.
Operations Operations::live() {
    Operations operations;
    const auto paths = platform::SystemPaths::current();
    operations.launchctl = LaunchJobInspector::launchctlPath();
    operations.run = [](const std::vector<std::string>& command, bool administrator) -> bool {
        concurrency::checkCancellation();
        if (command.empty()) return false;
        if (administrator) {
            const auto outcome = PrivilegedRunner::run({command}, false);
            // A cancelled administrator prompt is turned into a cancellation, so it is not
            // mistaken for a command that ran and failed.
            if (outcome.cancelled) throw concurrency::CancellationError();
            // Success means that the command neither failed nor was skipped; a skipped command did
            // nothing, so it may not count as done.
            return outcome.failedCommands.empty() && outcome.skippedCommands.empty();
        }
        const auto result =
            CommandRunner::run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), 20);
        // Checked again after the command, so a run during which the task was cancelled ends as a
        // cancellation and its exit status is not interpreted.
        concurrency::checkCancellation();
        return result.status == 0;
    };
    operations.stop = [launchctl = operations.launchctl](const std::vector<AppBackgroundService>& services) {
        LaunchJobStopper::stop(
            services,
            [](const std::vector<std::string>& command, bool administrator) {
                return AppServiceStopper::execute(command, administrator);
            },
            launchctl);
    };
    operations.captureLegacy = [] { return LegacyLoginList::capture(LegacyLoginList::Backend::live()); };
    operations.removeLegacy = [](const LegacyLoginItems::Entry& entry, std::optional<std::uint32_t> mode) {
        LegacyLoginList::remove(entry, LegacyLoginList::Backend::live(), mode);
    };
    operations.restoreLegacy = [](const LegacyLoginItems::Entry& entry, std::optional<std::uint32_t> mode) {
        LegacyLoginList::restore(entry, LegacyLoginList::Backend::live(), mode);
    };
    operations.legacyMode = [](const LegacyLoginItems::Entry& entry) {
        return LegacyLoginList::savedMode(entry, LegacyLoginList::Backend::live());
    };
    {
        const auto backend = LegacyLoginList::Backend::live();
        operations.legacySwitchesEntries = backend.sessionList && backend.sessionList->switchesEntries;
    }
    operations.trash = [](const std::string& path, const std::string& home) {
        platform::Trash::moveToTrash(path, home);
    };
    operations.units = platform::UserUnits::Manager::live();
    operations.helperRoot = paths.resolve("/Library/PrivilegedHelperTools");
    operations.systemAgents = paths.resolve("/Library/LaunchAgents");
    operations.systemDaemons = paths.resolve("/Library/LaunchDaemons");
    return operations;
}

}  // namespace StartupRecoveryActions

namespace PrivilegedHelperMatch {

// Names a regular file by device, inode and size, for example "2049:131:5120". Links and other
// kinds of file give nothing, since lstat does not follow a link. A file swapped for another of
// the same name normally gets another inode or size, and so another text.
std::optional<std::string> identity(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return std::to_string(static_cast<std::int32_t>(status.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(status.st_ino)) + ":" +
           std::to_string(static_cast<std::int64_t>(status.st_size));
}

// True while the path is still free of links and the file there has the identity noted by find.
// The call is qualified because inside Candidate the plain name is the stored text.
bool Candidate::isStillValid() const {
    if (!hasNoLink(path)) return false;
    const auto now = PrivilegedHelperMatch::identity(path);
    return now && *now == identity;
}

// Tells whether a job in the given folders, other than the one being removed, names the helper.
// Arguments count as well as the declared program, since a job can start the helper through
// another command.
bool isUsedByOtherJobs(const std::string& helperPath, const std::string& plistPath,
                       const std::vector<std::string>& folders) {
    const std::string excluded = SafetyGuard::normalize(plistPath);
    for (const auto& folder : folders) {
        for (const auto& entry : FileWalker::children(folder)) {
            if (!entry.ends_with(".plist") || SafetyGuard::normalize(entry) == excluded) continue;
            const auto job = LaunchJobInspector::job(entry);
            if (!job) continue;
            std::vector<std::string> programs;
            if (job->declaredProgram) programs.push_back(*job->declaredProgram);
            programs.insert(programs.end(), job->arguments.begin(), job->arguments.end());
            for (const auto& program : programs) {
                // Only absolute words can be compared as paths. They are resolved first, so a job
                // that reaches the helper through a link is noticed; helperPath must itself be
                // free of links, which find makes sure of.
                if (program.starts_with("/") && SafetyGuard::resolveFully(program) == helperPath) return true;
            }
        }
    }
    return false;
}

// Finds the helper that belongs to a job, and returns nothing unless the match is clear. The file
// must be named after the job, lie unlinked in the helper folder, carry a valid signature with a
// team, share that team with the job's program or owning application, and be used by no other job
// found. The first name that passes wins, the label before the file name.
std::optional<Candidate> find(const AppBackgroundService& service, const std::string& plistPath,
                              const std::string& helperRoot, const std::vector<std::string>& launchFolders,
                              const Signature& given) {
    const Signature signature = given ? given : [](const std::string& path) {
        return CodeSignature::info(path, false, CodeSignature::Validation::full);
    };
    std::vector<std::string> names{service.label};
    std::string fileName = platform::PathText::lastComponent(plistPath);
    // Cuts the last extension, so "com.example.tool.plist" gives "com.example.tool". A dot in
    // first place is kept, since cutting there would leave an empty name.
    if (const auto dot = fileName.rfind('.'); dot != std::string::npos && dot > 0) fileName.resize(dot);
    if (fileName != service.label) names.push_back(fileName);
    const std::string folder = SafetyGuard::resolveFully(helperRoot);
    for (const auto& name : names) {
        // The name becomes part of a path below, so one that is not a valid label is passed over
        // before it is joined to the folder.
        if (!AppBackgroundService::validLabel(name)) continue;
        const std::string path = folder + "/" + name;
        if (!exists(path) || !hasNoLink(path)) continue;
        // The identity is taken before the signature is read, so a file replaced while its
        // signature is being checked no longer matches when isStillValid compares it.
        const auto fileIdentity = identity(path);
        if (!fileIdentity) continue;
        const auto facts = signature(path);
        if (!facts.isValid || !facts.teamID || facts.teamID->empty()) continue;
        // Collects the teams that may vouch for the helper: the one that signed the job's program
        // and the one that signed the application owning the job. Either may be missing, and with
        // neither the set is empty and no helper matches.
        std::set<std::string> owners;
        if (const auto team = signature(service.programPath).teamID) owners.insert(*team);
        if (const auto job = LaunchJobInspector::job(plistPath)) {
            if (const auto app = LaunchJobInspector::owningApplication(*job)) {
                if (const auto team = signature(app->path).teamID) owners.insert(*team);
            }
        }
        if (owners.count(*facts.teamID) == 0) continue;
        if (isUsedByOtherJobs(path, plistPath, launchFolders)) continue;
        return Candidate{path, folder, *facts.teamID, *fileIdentity};
    }
    return std::nullopt;
}

}  // namespace PrivilegedHelperMatch

namespace LaunchJobStopper {

// Stops the services one after another and throws at the first that changed or cannot be stopped,
// so those after it are not touched. The run function is handed in, which leaves to the caller how
// a command is executed.
void stop(const std::vector<AppBackgroundService>& services,
          const std::function<bool(const std::vector<std::string>&, bool)>& run, const std::string& launchctl) {
    for (const auto& service : services) {
        concurrency::checkCancellation();
        // Only the job's identity is compared; the home would only decide whether an agent needs an
        // administrator, which stays as the scan recorded it, so no home is read.
        const auto fresh = LaunchServiceReader::read(service.plistPath, service.owners, std::string());
        // Each list is read again right before its stop command, and digest, label, domain and
        // program must all be as scanned, so the command does not act on a label that now belongs
        // to a different job.
        if (!fresh || fresh->digest != service.digest || fresh->label != service.label ||
            fresh->domain != service.domain || fresh->programPath != service.programPath) {
            throw AppActions::ActionError::installFailed(
                tr("A background service changed. Scan again before changing it."));
        }
        if (!run(AppServiceStopper::command(service, launchctl), service.requiresAdministrator)) {
            throw AppActions::ActionError::installFailed(
                tr("The background service could not be stopped safely. Nothing was changed."));
        }
    }
}

}  // namespace LaunchJobStopper

}  // namespace sorvanto
