/*
 * Carries out the custom action of one item. handle() first compares the whole identifier or its
 * prefix, then splits what is left into fields and chooses by the first. Mail and disk space work
 * go to their own code, while startup changes go through operations kept in one mutex-guarded
 * slot. Environment::live() copies those operations, so they must be installed before the
 * environment is built. Several branches throw after their work has succeeded, and the caller then
 * receives that error in place of a byte count.
 */
#include "modules/performance/PerformanceActions.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "model/AppActionError.h"
#include "model/StartupRecoveryActionError.h"
#include "model/SafetyGuard.h"
#include "model/VolumeInfo.h"
#include "platform/Autostart.h"
#include "platform/FileManager.h"
#include "platform/OwnFolders.h"
#include "platform/UserHome.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::PerformanceActions {

namespace {

// A local static is built on first use, and C++ makes that thread-safe, so installing works
// whatever the order in which other files' statics are initialised.
std::mutex& operationsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reference carries no protection of its own: callers hold operationsMutex() for as long as
// they use it.
StartupOperations& installedOperations() {
    static StartupOperations operations;
    return operations;
}

[[noreturn]] void noHandler() { throw std::runtime_error(tr("No handler is available for this action")); }

// Turns an empty operation into the no-handler error before anything is called. It returns a
// reference and not a copy, so the argument must be an object that outlives the call, as the
// environment's members do.
template <typename Fn>
const Fn& required(const Fn& operation) {
    if (!operation) noHandler();
    return operation;
}

// Accepts hyphens at indexes 8, 13, 18 and 23 and hexadecimal digits of either case elsewhere,
// which is the 8-4-4-4-12 grouping. Version and variant digits are not examined.
bool isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Changes only a to f, which is enough for text that isUUID() has accepted.
std::string upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

// Replaces the whole set at once. An environment built earlier keeps the copy it took.
void installStartupOperations(StartupOperations operations) {
    std::lock_guard lock(operationsMutex());
    installedOperations() = std::move(operations);
}

std::string recoveryFolder(const std::string& home) {
    return platform::OwnFolders::data(SafetyGuard::resolveFully(home)) + "/StartupRecovery";
}

std::string reviewInFileManagerText() {
    return tr(
        "The file manager is open at the saved startup recovery files. Review the journal and backups, then scan "
        "again.");
}

Environment Environment::live() {
    Environment environment;
    environment.mail = MailMaintenance::Environment::live();
    environment.diskSpace = DiskSpaceRecovery::System::live();
    environment.revealFolder = [](const std::string& folder) { platform::FileManager::showFolder(folder); };
    environment.openLoginItemsSettings = [] {
        // What starts at login is the desktop's autostart folder here.
        platform::FileManager::showFolder(platform::Autostart::userFolder(platform::currentUserHome().value_or("")));
    };
    environment.availableBytes = [](const std::string& path) -> std::optional<std::int64_t> {
        const auto info = VolumeInfo::of(path);
        if (!info) return std::nullopt;
        return info->available;
    };
    environment.runCommand = CommandRunner::run;
    {
        // The lock covers only the copy. Operations run later without it, so a slow one does not
        // block other threads, and one that installs operations does not deadlock on this mutex.
        std::lock_guard lock(operationsMutex());
        environment.startup = installedOperations();
    }
    return environment;
}

// "a||b|c|d" gives "a", "b" and "c|d": the empty field is skipped and splitting stops once two
// fields are stored. What follows the second separator is kept untouched, so "a|b||c" ends with
// "|c". Empty text, or "|" alone, gives no fields.
std::vector<std::string> fields(const std::string& identifier) {
    std::vector<std::string> result;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < identifier.size()) {
        if (identifier[at] == '|') {
            const bool appended = at > start;
            if (appended) result.push_back(identifier.substr(start, at - start));
            start = ++at;
            if (appended && result.size() == 2) break;
        } else {
            ++at;
        }
    }
    if (start < identifier.size()) result.push_back(identifier.substr(start));
    return result;
}

// Returns 0 for an item whose action is not a custom one. The order of the tests matters: the
// identifiers compared as a whole or by prefix come before the split into fields.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Environment& environment) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (custom == nullptr) return 0;
    const std::string& identifier = custom->actionID;

    if (identifier == "reviewStartupRecovery") {
        if (options.dryRun) return 0;
        environment.revealFolder(recoveryFolder(options.home));
        // Thrown only once the folder has been shown, so the text that says it is open holds.
        throw StartupRecoveryActions::ActionError::reviewInFinder(reviewInFileManagerText());
    }
    if (identifier == "authorizeLegacyLoginItems") {
        concurrency::checkCancellation();
        if (options.dryRun) return 0;
        required(environment.startup.authorizeLegacyLoginItems)(options);
        // Reached only when the operation returned normally; if it throws, its own error goes out
        // instead. A successful grant therefore still ends in an error, one that asks for a new
        // scan.
        throw AppActions::ActionError::scanAgainForStartupItems();
    }
    if (identifier == "authorizeStartupInventory") {
        concurrency::checkCancellation();
        if (options.dryRun) return 0;
        required(environment.startup.authorizeStartupInventory)(options);
        throw AppActions::ActionError::scanAgainForStartupItems();
    }
    if (identifier == "manageStartupItems") {
        concurrency::checkCancellation();
        if (options.dryRun) return 0;
        environment.openLoginItemsSettings();
        throw AppActions::ActionError::finishInLoginItemsSettings();
    }
    // rfind with position 0 can match only at the start, so it serves as a prefix test. The prefix
    // is 16 characters long, and the size test demands something after the "|". That argument is
    // not read here: the item's legacyLoginItem tells which login item is meant.
    if (identifier == "removeLoginItem" || (identifier.rfind("removeLoginItem|", 0) == 0 && identifier.size() > 16)) {
        concurrency::checkCancellation();
        if (options.dryRun) return 0;
        if (!item.legacyLoginItem) {
            throw AppActions::ActionError::installFailed(
                tr("The login item's identity is missing. Scan again before removing it."));
        }
        required(environment.startup.disableLegacy)(item, options);
        return 0;
    }
    if (identifier.rfind("reenableStartup|", 0) == 0) {
        const std::string rest = identifier.substr(16);
        // The id is checked before the operation is looked up, so a malformed one gets the
        // recovery message even when no operation is installed.
        if (!isUUID(rest)) {
            throw AppActions::ActionError::installFailed(
                tr("The saved startup item or its recovery files changed. Review the recovery entry before trying "
                   "again."));
        }
        required(environment.startup.enable)(upper(rest), options);
        return 0;
    }

    // The identifiers left are a name with optional arguments; one made up only of separators has
    // no fields and ends here.
    const auto parts = fields(identifier);
    if (parts.empty()) return 0;
    const std::string& name = parts[0];
    if (name == "speedUpMail") return MailMaintenance::speedUp(item, options, environment.mail);
    if (name == "freeUpPurgeableSpace") {
        if (options.dryRun) return 0;
        return DiskSpaceRecovery::recover("/", 600, environment.diskSpace);
    }
    if (name == "disableLaunchItem" && parts.size() >= 3) {
        // Only a third field of exactly "admin" asks for administrator rights; "admin|x" stays one
        // field and counts as false. The options, dryRun included, go on to the operation.
        required(environment.startup.disableLaunch)(item, parts[1], parts[2] == "admin", options);
        return 0;
    }
    if (name == "disableUserUnit" || name == "removeUserUnit") {
        concurrency::checkCancellation();
        if (options.dryRun) return 0;
        // Both choices are members of the environment with the same type, so the conditional gives
        // a reference to one of them and not a temporary that required() would leave dangling.
        required(name == "disableUserUnit" ? environment.startup.disableUnit : environment.startup.removeUnit)(item,
                                                                                                               options);
        return 0;
    }
    if (name == "removeLaunchItem" && parts.size() >= 3) {
        required(environment.startup.removeLaunch)(item, parts[1], parts[2] == "admin", options);
        return 0;
    }
    // An unknown name, or a launch item action with fewer than three fields, ends here as 0 bytes
    // without an error.
    return 0;
}

}  // namespace sorvanto::PerformanceActions
