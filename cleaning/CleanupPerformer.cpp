#include "cleaning/CleanupPerformer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <variant>

#include "cleaning/CleaningLog.h"
#include "cleaning/CleanupRunDecisions.h"
#include "cleaning/FileRemoval.h"
#include "cleaning/RunningAppsGate.h"
#include "model/AppActionError.h"
#include "model/StartupRecoveryActionError.h"
#include "platform/Trash.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/SystemHelperPolicy.h"
#include "platform/ErrorText.h"

namespace sorvanto::CleanupPerformer {
namespace {

using concurrency::CancellationError;
using concurrency::isCancelled;

struct PrivilegedEntry {
    std::vector<std::string> command;
    CleanItem item;
    std::optional<std::string> path;
    std::int64_t bytes = 0;
};

struct HelperTarget {
    CleanItem item;
    std::string path;  // normalised
    SystemHelperPolicy::Target kind = SystemHelperPolicy::Target::cacheFile;
};

thread_local std::map<std::string, std::string>* currentDecisions = nullptr;
thread_local const Progress* currentProgress = nullptr;

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "The task was cancelled.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// The normalised path on the ignore list as the safety guard decides it: the same entry, below
// an entry, or holding an entry (emptying the folder would remove the entry).
bool ignoredNormalised(const IgnoreList& list, const std::string& normalised) {
    for (const auto& entry : list.paths) {
        if (entry.empty() || entry.front() != '/') continue;
        const std::string e = SafetyGuard::normalize(entry);
        if (normalised == e || normalised.starts_with(e + "/") || e.starts_with(normalised + "/")) return true;
    }
    return false;
}

class Run {
public:
    Run(const std::vector<CleanItem>& items, const PerformOptions& options, const CustomHandler& custom,
        const CleanupPreflight::Runtime& runtime, const std::optional<CleaningAppsGate::QuitHook>& quitHook,
        const SystemHelper::Client& helper, const Progress& progress, const Collaborators& collaborators)
        : items_(items),
          options_(options),
          custom_(custom),
          runtime_(runtime),
          quitHook_(quitHook),
          helper_(helper),
          progress_(progress),
          collaborators_(collaborators) {
        report_.dryRun = options.dryRun;
    }

    CleanReport run() {
        struct DecisionsScope {
            DecisionsScope(std::map<std::string, std::string>* decisions, const Progress* progress)
                : previous(currentDecisions), previousProgress(currentProgress) {
                currentDecisions = decisions;
                currentProgress = progress;
            }
            ~DecisionsScope() {
                currentDecisions = previous;
                currentProgress = previousProgress;
            }
            DecisionsScope(const DecisionsScope&) = delete;
            DecisionsScope& operator=(const DecisionsScope&) = delete;
            std::map<std::string, std::string>* previous;
            const Progress* previousProgress;
        } scope(&decisions_, &progress_);
        if (!gate()) {
            send(1.0, std::nullopt);
            return report_;
        }
        loop();
        if (isCancelled()) {
            report_.cancelled = true;
        } else if (!stopped_) {
            if (!helperTargets_.empty()) helperBatch();
            if (!privilegedEntries_.empty() && !stopped_) administratorBatch();
        }
        if (!quitApplications_.empty() && options_.reopenQuitApplications) {
            runtime_.reopenApplications(quitApplications_);
            for (const auto& app : quitApplications_) report_.log.push_back("Reopened " + app.name);
        }
        send(1.0, std::nullopt);
        return report_;
    }

private:
    void send(std::optional<double> fraction, std::optional<std::string> detail) {
        if (progress_) progress_(ProgressUpdate{fraction, std::move(detail)});
    }
    void fail(const std::string& path, const std::string& reason) { report_.failures.push_back({path, reason}); }
    void log(std::string line) { report_.log.push_back(std::move(line)); }

    // Returns false when the run must end before any item.
    bool gate() {
        if (!quitHook_ || !*quitHook_ || items_.empty() || options_.dryRun) return true;
        const bool needed = std::any_of(items_.begin(), items_.end(), [](const CleanItem& item) {
            if (std::holds_alternative<ItemActions::Remove>(item.action)) return true;
            const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
            return custom != nullptr && CleaningAppsGate::gatedCustomActions().count(custom->actionID) > 0;
        });
        if (!needed) return true;
        std::vector<std::string> executables;
        try {
            executables = runtime_.processExecutables();
        } catch (const std::exception& error) {
            logging::debug(logging::cleaning, "running programs could not be listed: {}", error.what());
        }
        std::vector<CleanupPreflight::RunningApplication> running;
        try {
            running = runtime_.applications();
        } catch (const std::exception& error) {
            // Nothing to match against: the per-item checks still refuse what runs.
            logging::debug(logging::cleaning, "running applications could not be listed: {}", error.what());
        }
        const auto blockers = CleaningAppsGate::blockers(items_, options_, running, executables);
        if (blockers.empty()) return true;
        const auto resolution = (*quitHook_)(blockers);
        if (!resolution.proceed || isCancelled()) {
            report_.cancelled = true;
            log("Cleaning was cancelled before any item was processed.");
            return false;
        }
        for (const auto& app : resolution.quitApplications) {
            log("Quit " + app.name + " so its files could be cleaned");
        }
        quitApplications_ = resolution.quitApplications;
        skippedItemIDs_ = resolution.skippedItemIDs;
        return true;
    }

    void loop() {
        const double denominator = static_cast<double>(std::max<std::size_t>(items_.size(), 1));
        for (std::size_t index = 0; index < items_.size(); ++index) {
            const CleanItem& item = items_[index];
            if (isCancelled()) {
                report_.cancelled = true;
                stopped_ = true;
                return;
            }
            send(static_cast<double>(index) / denominator, item.name);
            if (skippedItemIDs_.count(item.id)) {
                report_.keptItemIDs.insert(item.id);
                log("Kept " + item.name + ": its app was left open");
                continue;
            }
            std::int64_t freed = 0;
            try {
                if (const auto* remove = std::get_if<ItemActions::Remove>(&item.action)) {
                    if (item.tags.count("system-helper")) {
                        helperItem(item);
                    } else {
                        freed = inProcessItem(item, remove->mode);
                    }
                } else if (const auto* command = std::get_if<ItemActions::Command>(&item.action)) {
                    commandItem(item, *command);
                } else if (const auto* customAction = std::get_if<ItemActions::Custom>(&item.action)) {
                    customItem(item, customAction->actionID);
                } else {
                    trashItem(item);
                }
            } catch (const CancellationError&) {
                report_.cancelled = true;
                stopped_ = true;
                return;
            }
            report_.processedItems += 1;
            report_.freedBytes += freed;
            if (stopped_) return;
        }
    }

    // Runs the first running-application check; false (with the failure written) when it refused.
    bool firstApplicationsCheck(const CleanItem& item) {
        try {
            CleanupPreflight::requireApplicationsStopped(item, {}, options_, runtime_);
            return true;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            fail(item.name, error.what());
            log("Skipped " + item.name + ": " + error.what());
            failedItemIDs_.insert(item.id);
            return false;
        }
    }

    void helperItem(const CleanItem& item) {
        if (!firstApplicationsCheck(item)) return;
        for (const auto& path : item.paths) {
            const std::string n = SafetyGuard::normalize(path);
            if (ignoredNormalised(options_.ignoreList, n)) {
                log("Kept " + path + ": it is on the Ignore List");
                failedItemIDs_.insert(item.id);
                continue;
            }
            const auto evaluation =
                SystemHelperPolicy::evaluate(n, SystemHelperPolicy::Operation::removal, helper_.roots);
            const auto* target = std::get_if<SystemHelperPolicy::Target>(&evaluation);
            if (target == nullptr) {
                fail(path, CleanupPreflight::Failure::changed(path).localizedDescription());
                log("Skipped " + path + ": it changed since the scan");
                failedItemIDs_.insert(item.id);
                continue;
            }
            if (options_.dryRun) {
                log("[dry run] Would " + std::string(FileWalker::isDirectory(path) ? "empty" : "delete") + " " + path +
                    " with Sorvanto's helper");
                continue;
            }
            if (handledPaths_.insert(n).second) helperTargets_.push_back({item, n, *target});
        }
    }

    std::int64_t inProcessItem(const CleanItem& item, DeletionMode itemMode) {
        CleanupPreflight::Plan plan;
        try {
            plan = CleanupPreflight::capture(item, options_, false);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            fail(item.name, error.what());
            log("Skipped " + item.name + ": " + error.what());
            failedItemIDs_.insert(item.id);
            return 0;
        }
        plans_[item.id] = plan;
        if (!firstApplicationsCheck(item)) return 0;
        const DeletionMode mode = options_.alwaysTrash && !item.requiresAdmin ? DeletionMode::trash : itemMode;

        std::int64_t freed = 0;
        bool removed = false;
        bool failed = false;
        bool cutShort = false;
        for (const auto& path : item.paths) {
            if (isCancelled()) {
                report_.cancelled = true;
                stopped_ = true;
                cutShort = true;
                break;
            }
            const std::string n = SafetyGuard::normalize(path);
            try {
                plan.revalidate(path, options_, true);
                CleanupPreflight::requireApplicationsStopped(item, {}, options_, runtime_);
            } catch (const std::exception&) {
                const std::string text = plainDescription(std::current_exception());
                fail(path, text);
                log(std::string("Skipped ").append(path).append(": ").append(text));
                failed = true;
                continue;
            }
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) continue;
            if (options_.dryRun) {
                log("[dry run] Would " + std::string(mode == DeletionMode::trash ? "move to Trash" : "delete") + " " +
                    path);
                continue;
            }
            if (!handledPaths_.insert(n).second) continue;
            if (!removeInProcess(item, path, n, mode, freed, removed, failed)) {
                report_.cancelled = true;
                stopped_ = true;
                cutShort = true;
                break;
            }
        }
        if (failed || cutShort) {
            failedItemIDs_.insert(item.id);
        } else if (removed && !options_.dryRun &&
                   std::none_of(privilegedEntries_.begin(), privilegedEntries_.end(),
                                [&](const PrivilegedEntry& entry) { return entry.item.id == item.id; })) {
            report_.processedItemIDs.insert(item.id);
        }
        return freed;
    }

    // Removes or queues one path; false when the task was found cancelled after measuring.
    bool removeInProcess(const CleanItem& item, const std::string& p, const std::string& n, DeletionMode mode,
                         std::int64_t& freed, bool& removed, bool& failed) {
        const std::int64_t bytes =
            mode == DeletionMode::delete_ ? FileWalker::allocatedSize(p, [] { return isCancelled(); }) : 0;
        if (isCancelled()) return false;
        // The guard hands the command the item as "./name" in the folder it checked; nothing on
        // another file system below the item (mounted after the checks) is removed.
        auto queue = [&] {
            privilegedEntries_.push_back({{"/bin/rm", "-rf", "--one-file-system", "--", n}, item, p, bytes});
        };
        if (mode == DeletionMode::delete_ && item.requiresAdmin) {
            try {
                SafetyGuard::requireNoSymlinkedFolders(p);
            } catch (const std::exception& error) {
                fail(p, error.what());
                log("Skipped " + p + ": " + error.what());
                failed = true;
                return true;
            }
            queue();
            return true;
        }
        try {
            // The normalised form is the one the re-validation just proved.
            remove(n, mode, options_.home);
            freed += mode == DeletionMode::delete_ ? std::max<std::int64_t>(bytes, 0) : 0;
            log(std::string(mode == DeletionMode::delete_ ? "Deleted" : "Moved to Trash") + " " + p);
            removed = true;
        } catch (const std::system_error& error) {
            const std::string description = removalErrorDescription(p, error.code());
            if (isPermissionError(error.code()) && mode == DeletionMode::delete_ &&
                !item.tags.count("no-admin-retry")) {
                try {
                    SafetyGuard::requireNoSymlinkedFolders(p);
                } catch (const std::exception&) {
                    fail(p, description);
                    log("Failed " + p + ": " + description);
                    failed = true;
                    return true;
                }
                queue();
                return true;
            }
            fail(p, description);
            log("Failed " + p + ": " + description);
            failed = true;
        }
        return true;
    }

    void commandItem(const CleanItem& item, const ItemActions::Command& command) {
        if (command.arguments.empty() || command.arguments.front().empty()) {
            fail(item.name, "The action has no executable command");
            return;
        }
        if (options_.dryRun) {
            std::string joined;
            for (const auto& argument : command.arguments) joined += (joined.empty() ? "" : " ") + argument;
            log("[dry run] Would run " + joined);
            return;
        }
        if (command.privileged) {
            privilegedEntries_.push_back({command.arguments, item, std::nullopt, item.size});
            return;
        }
        const std::vector<std::string> arguments(command.arguments.begin() + 1, command.arguments.end());
        const auto result = collaborators_.runCommand(command.arguments.front(), arguments, 120);
        if (result.status != 0) {
            fail(item.name, "Exit status " + std::to_string(result.status));
            return;
        }
        log("Ran " + item.name);
        report_.freedBytes += item.size;
        report_.processedItemIDs.insert(item.id);
    }

    void customItem(const CleanItem& item, const std::string& actionID) {
        std::optional<CustomHandler> handler;
        if (actionID == "removeAppStoreDownloadCache") {
            if (collaborators_.appStoreDownloadCache) handler = collaborators_.appStoreDownloadCache;
        } else {
            if (collaborators_.cleanupActions) handler = collaborators_.cleanupActions(actionID, runtime_);
            if ((!handler || !*handler) && custom_) handler = custom_;
        }
        if (!handler || !*handler) {
            fail(item.name, "No handler is available for this action");
            return;
        }
        if (options_.dryRun) {
            const auto lines = collaborators_.customDryRunLines ? collaborators_.customDryRunLines(item) : std::nullopt;
            if (!lines) log("[dry run] Would process " + item.name);
            for (const auto& line : lines.value_or(std::vector<std::string>{})) log(line);
            return;
        }
        try {
            const std::int64_t bytes = (*handler)(item, options_);
            report_.freedBytes += bytes;
            report_.processedItemIDs.insert(item.id);
            log("Processed " + item.name);
            if (collaborators_.extensionRemovalStatus) {
                if (auto text = collaborators_.extensionRemovalStatus(item)) log(*text);
            }
            if (item.tags.count("update") && !item.paths.empty() && collaborators_.updateRecoveryNote) {
                if (auto text = collaborators_.updateRecoveryNote(item.paths.front(), options_.home)) log(*text);
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const AppActions::ActionError& error) {
            if (!defer(item, error)) {
                fail(item.name, error.errorDescription());
                log("Failed " + item.name + ": " + error.errorDescription());
            }
        } catch (const StartupRecoveryActions::ActionError&) {
            report_.deferredItemIDs.insert(item.id);
            report_.deferredToRecovery = true;
            log(
                tr("The file manager is open at the startup recovery files. Review the saved journal and backups, "
                   "then scan again."));
        } catch (const RunningAppsGate::Failure& error) {
            if (error.kind() == RunningAppsGate::Failure::Kind::skipped) {
                report_.deferredItemIDs.insert(item.id);
                report_.deferredForOpenApplications = true;
                log("Skipped " + item.name + " because " + error.name() + " is still open.");
            } else {
                fail(item.name, error.what());
                log("Failed " + item.name + ": " + error.what());
            }
        } catch (const PartialCleanupFailure& partial) {
            for (const auto& failure : partial.failures) {
                fail(failure.path, failure.reason);
                log("Kept " + failure.path + ": " + failure.reason);
            }
            report_.freedBytes += partial.freedBytes;
        } catch (const std::exception& error) {
            fail(item.name, error.what());
            log("Failed " + item.name + ": " + error.what());
        }
    }

    // An action that goes on outside the application (the user finishes it elsewhere, then scans
    // again): the item is neither processed nor failed, and the report says where it continues.
    // False for the errors that are failures.
    bool defer(const CleanItem& item, const AppActions::ActionError& error) {
        using Kind = AppActions::ActionError::Kind;
        switch (error.kind()) {
            case Kind::scanAgainForStartupItems:
                report_.startupInventoryRefreshed = true;
                log(tr("Startup registrations were read. Scan again to review their current status."));
                break;
            case Kind::finishInLoginItemsSettings:
                report_.deferredToLoginItemsSettings = true;
                log(tr("Startup application settings are open. Finish changing ") + item.name +
                    tr(" there, then scan again."));
                break;
            case Kind::finishInAppStore:
                log(tr("The software store is open. Finish updating ") + item.name + tr(" there, then scan again."));
                break;
            case Kind::finishInInstaller:
                report_.deferredToInstaller = true;
                log(tr("The package installer is open. Finish updating ") + item.name +
                    tr(", then scan again. Verified package: ") + error.packagePath().value_or(""));
                break;
            case Kind::finishInUpdateRecovery:
                report_.deferredToRecovery = true;
                log(tr("Review the retained previous application in the file manager: ") +
                    error.applicationPath().value_or("") + tr(". No application was launched or restored."));
                break;
            default:
                return false;
        }
        report_.deferredItemIDs.insert(item.id);
        return true;
    }

    void trashItem(const CleanItem& item) {
        if (options_.dryRun) {
            log("[dry run] Would empty the Trash");
            return;
        }
        TrashOutcome outcome;
        if (collaborators_.emptyTrash) {
            outcome = collaborators_.emptyTrash(options_.home, options_.ignoreList, false);
        } else {
            outcome.failures.push_back({"~/.Trash", tr("Emptying the Trash isn't available.")});
        }
        report_.freedBytes += outcome.freedBytes;
        report_.failures.insert(report_.failures.end(), outcome.failures.begin(), outcome.failures.end());
        report_.log.insert(report_.log.end(), outcome.log.begin(), outcome.log.end());
        if (outcome.method != TrashOutcome::Method::none && outcome.failures.empty()) {
            report_.processedItemIDs.insert(item.id);
        }
    }

    void helperBatch() {
        send(0.9, tr("Emptying system caches…"));
        const bool reachable = helper_.isReachable ? helper_.isReachable() : false;
        std::vector<std::string> helperItemIDs;
        for (const auto& target : helperTargets_) {
            if (isCancelled()) {
                report_.cancelled = true;
                stopped_ = true;
                break;
            }
            if (std::find(helperItemIDs.begin(), helperItemIDs.end(), target.item.id) == helperItemIDs.end()) {
                helperItemIDs.push_back(target.item.id);
            }
            std::exception_ptr error;
            if (!reachable) {
                error = std::make_exception_ptr(SystemHelper::Failure::unavailable());
            } else {
                try {
                    const auto removal = helper_.remove(target.path);
                    report_.freedBytes += removal.freedBytes;
                    if (removal.keptEntries == 0) {
                        log("Emptied (helper) " + target.path);
                    } else {
                        log("Emptied (helper) " + target.path + "; kept " + std::to_string(removal.keptEntries) +
                            " protected or in-use entries");
                    }
                    continue;
                } catch (...) {
                    error = std::current_exception();
                }
            }
            if (isCancellation(error)) {
                report_.cancelled = true;
                stopped_ = true;
                failedItemIDs_.insert(target.item.id);
                break;
            }
            bool unavailable = false;
            try {
                std::rethrow_exception(error);
            } catch (const SystemHelper::Failure& failure) {
                unavailable = failure.kind() == SystemHelper::Failure::Kind::unavailable;
            } catch (...) {
                // Only sorted here: any other failure is described and reported below.
            }
            if (unavailable) {
                fallBackToAdministrator(target);
            } else {
                const std::string description = describe(error);
                failedItemIDs_.insert(target.item.id);
                fail(target.path, description);
                log("Failed (helper) " + target.path + ": " + description);
            }
        }
        for (const auto& id : helperItemIDs) {
            if (failedItemIDs_.count(id)) continue;
            if (std::any_of(privilegedEntries_.begin(), privilegedEntries_.end(),
                            [&](const PrivilegedEntry& entry) { return entry.item.id == id; })) {
                continue;
            }
            report_.processedItemIDs.insert(id);
        }
    }

    void fallBackToAdministrator(const HelperTarget& target) {
        try {
            if (!plans_.count(target.item.id))
                plans_[target.item.id] = CleanupPreflight::capture(target.item, options_, false);
            SafetyGuard::requireNoSymlinkedFolders(target.path);
        } catch (const std::exception& error) {
            logging::debug(logging::cleaning, "{} cannot go to the administrator batch: {}", target.path, error.what());
            const std::string description = SystemHelper::Failure::unavailable().what();
            failedItemIDs_.insert(target.item.id);
            fail(target.path, description);
            log("Kept " + target.path + ": " + description);
            return;
        }
        const std::int64_t bytes = FileWalker::allocatedSize(target.path, [] { return false; });
        privilegedEntries_.push_back(
            {CleanupPerformer::helperFallbackCommand(target.path, target.kind), target.item, target.path, bytes});
        log("Sorvanto's helper is unavailable; " + target.path + " needs your administrator password");
    }

    void administratorBatch() {
        std::vector<PrivilegedEntry> final;
        for (const auto& entry : privilegedEntries_) {
            if (!entry.path) {
                final.push_back(entry);
                continue;
            }
            try {
                const auto plan = plans_.find(entry.item.id);
                if (plan == plans_.end()) throw CleanupPreflight::Failure::changed(*entry.path);
                plan->second.revalidate(*entry.path, options_, true);
                CleanupPreflight::requireApplicationsStopped(entry.item, {}, options_, runtime_);
                auto guarded = entry;
                guarded.command = plan->second.guardedCommand(entry.command, *entry.path);
                final.push_back(std::move(guarded));
            } catch (const std::exception&) {
                failedItemIDs_.insert(entry.item.id);
                fail(*entry.path, plainDescription(std::current_exception()));
            }
        }
        if (final.empty()) return;
        send(0.95, tr("Waiting for administrator approval…"));
        std::vector<PrivilegedRunner::Command> commands;
        std::vector<PrivilegedEntryInfo> infos;
        for (const auto& entry : final) {
            commands.push_back(entry.command);
            infos.push_back({entry.item, entry.path, entry.bytes});
        }
        try {
            if (isCancelled()) throw CancellationError();
            const auto outcome = PrivilegedRunner::run(commands, false, collaborators_.administratorExecutor);
            mergePrivilegedOutcome(outcome, infos, failedItemIDs_, report_);
        } catch (const CancellationError&) {
            report_.cancelled = true;
        } catch (const std::exception& error) {
            for (const auto& info : infos) fail(info.path ? *info.path : info.item.name, error.what());
            log(std::string("Administrator step skipped: ") + error.what());
        }
    }

    const std::vector<CleanItem>& items_;
    const PerformOptions& options_;
    std::map<std::string, std::string> decisions_;
    const CustomHandler& custom_;
    const CleanupPreflight::Runtime& runtime_;
    const std::optional<CleaningAppsGate::QuitHook>& quitHook_;
    const SystemHelper::Client& helper_;
    const Progress& progress_;
    const Collaborators& collaborators_;

    CleanReport report_;
    std::map<std::string, CleanupPreflight::Plan> plans_;
    std::set<std::string> handledPaths_;
    std::set<std::string> failedItemIDs_;
    std::vector<HelperTarget> helperTargets_;
    std::vector<PrivilegedEntry> privilegedEntries_;
    std::vector<CleaningAppsGate::QuitApplication> quitApplications_;
    std::set<std::string> skippedItemIDs_;
    bool stopped_ = false;
};

}  // namespace

std::map<std::string, std::string>* runDecisions() { return currentDecisions; }

void reportDetail(const std::string& detail) {
    if (currentProgress != nullptr && *currentProgress) (*currentProgress)(ProgressUpdate{std::nullopt, detail});
}

std::vector<std::string> helperFallbackCommand(const std::string& path, SystemHelperPolicy::Target kind) {
    if (kind == SystemHelperPolicy::Target::cacheDirectory) {
        return {"/usr/bin/find", path, "-xdev", "-mindepth", "1", "-delete"};
    }
    return {"/bin/rm", "-f", "--", path};
}

CleanReport perform(const std::vector<CleanItem>& items, const PerformOptions& options, const CustomHandler& custom,
                    const CleanupPreflight::Runtime& runtime, const std::optional<CleaningAppsGate::QuitHook>& quitHook,
                    const SystemHelper::Client& helper, const Progress& progress, const Collaborators& collaborators) {
    return Run(items, options, custom, runtime, quitHook, helper, progress, collaborators).run();
}

void remove(const std::string& path, DeletionMode mode, const std::string& home) {
    if (mode == DeletionMode::trash) {
        FileRemoval::moveToTrash(path, home);
    } else {
        FileRemoval::deleteItem(path);
        // An entry deleted from a Trash takes its Trash record with it.
        platform::Trash::forgetEntry(path);
    }
}

bool isPermissionError(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::string removalErrorDescription(const std::string& path, const std::error_code& error) {
    std::string name = path;
    if (const auto slash = path.find_last_of('/'); slash != std::string::npos) name = path.substr(slash + 1);
    if (isPermissionError(error)) {
        return tr("“") + name + tr("” couldn’t be removed because you don’t have permission to access it.");
    }
    if (error == std::errc::no_such_file_or_directory) {
        return tr("“") + name + tr("” couldn’t be removed because it no longer exists.");
    }
    return tr("“") + name + tr("” couldn’t be removed: ") + platform::errorText(error.value());
}

void mergePrivilegedOutcome(const PrivilegedRunner::Outcome& outcome, const std::vector<PrivilegedEntryInfo>& entries,
                            const std::set<std::string>& alreadyFailed, CleanReport& report) {
    report.cancelled = report.cancelled || outcome.cancelled;
    std::set<std::string> failed = alreadyFailed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string label = entry.path ? *entry.path : entry.item.name;
        const int index = static_cast<int>(i);
        if (outcome.skippedCommands.count(index)) {
            failed.insert(entry.item.id);
            report.log.push_back("Skipped (cancelled) " + label);
        } else if (outcome.failedCommands.count(index)) {
            failed.insert(entry.item.id);
            report.failures.push_back({label, "Administrator command failed"});
            report.log.push_back("Failed (admin) " + label);
        } else {
            report.freedBytes += entry.bytes;
            report.log.push_back("Processed (admin) " + label);
        }
    }
    for (const auto& entry : entries) {
        if (!failed.count(entry.item.id)) report.processedItemIDs.insert(entry.item.id);
    }
}

std::string plainDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CleanupPreflight::Failure& failure) {
        return failure.localizedDescription();
    } catch (const SafetyGuard::Violation& violation) {
        return violation.localizedDescription();
    } catch (const CancellationError&) {
        return "The task was cancelled.";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace sorvanto::CleanupPerformer
