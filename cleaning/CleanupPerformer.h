#pragma once
// One cleaning run: the selected items, strictly in order, from the quit gate through the item
// loop to the helper batch, the administrator batch and reopening. A run never fails as a
// whole: every problem becomes a failure and a log line of its report. It runs on the calling
// thread and polls the calling task's cancellation before each item and each path.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/CleanupPreflight.h"
#include "model/PerformOptions.h"
#include "model/CleanItem.h"
#include "model/CleanReport.h"
#include "model/ProgressUpdate.h"
#include "platform/CommandRunner.h"
#include "privileged/PrivilegedRunner.h"
#include "privileged/SystemHelper.h"

namespace sorvanto {

// What a custom action throws when it freed some bytes but some parts of the item failed.
class PartialCleanupFailure : public std::exception {
public:
    PartialCleanupFailure(std::int64_t freedBytes, std::vector<CleanFailure> failures)
        : freedBytes(freedBytes),
          failures(std::move(failures)),
          text_(this->failures.empty() ? "" : this->failures.front().reason) {}
    // The reason of the first failure; nothing without failures.
    std::optional<std::string> errorDescription() const {
        if (failures.empty()) return std::nullopt;
        return failures.front().reason;
    }
    const char* what() const noexcept override { return text_.c_str(); }

    std::int64_t freedBytes = 0;
    std::vector<CleanFailure> failures;

private:
    std::string text_;
};

namespace CleanupPerformer {

using CustomHandler = std::function<std::int64_t(const CleanItem&, const PerformOptions&)>;
using Progress = std::function<void(const ProgressUpdate&)>;

// What the Trash step reports.
struct TrashOutcome {
    enum class Method { deleted, finder, none };
    Method method = Method::none;
    int removedItems = 0;
    int keptItems = 0;
    std::int64_t freedBytes = 0;
    std::vector<CleanFailure> failures;
    std::vector<std::string> log;
};

// The neighbours a run calls that are provided elsewhere; each has a safe default.
struct Collaborators {
    // Executes the administrator script; empty: the live administrator prompt.
    PrivilegedRunner::Executor administratorExecutor;
    // Runs an unprivileged command item.
    std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)> runCommand =
        CommandRunner::run;
    // Empties all of the user's Trash folders (home, ignore list, dry run). Not provided: the
    // Trash item fails with the method none.
    std::function<TrashOutcome(const std::string&, const IgnoreList&, bool)> emptyTrash;
    // The Cleanup module's handler for an action id, if it knows the id.
    std::function<std::optional<CustomHandler>(const std::string&, const CleanupPreflight::Runtime&)> cleanupActions;
    // The App Store download cache removal; not provided: no handler for that id.
    CustomHandler appStoreDownloadCache;
    // The lines a dry run logs for a custom item, when its module says what the action would do
    // (nothing: the module does not describe that action, and the run logs that it would process
    // the item).
    std::function<std::optional<std::vector<std::string>>(const CleanItem&)> customDryRunLines;
    // Optional texts logged after a successful custom action.
    std::function<std::optional<std::string>(const CleanItem&)> extensionRemovalStatus;
    std::function<std::optional<std::string>(const std::string& appPath, const std::string& home)> updateRecoveryNote;
};

// The run. `quitHook` absent means no gate.
CleanReport perform(const std::vector<CleanItem>& items, const PerformOptions& options, const CustomHandler& custom,
                    const CleanupPreflight::Runtime& runtime, const std::optional<CleaningAppsGate::QuitHook>& quitHook,
                    const SystemHelper::Client& helper, const Progress& progress,
                    const Collaborators& collaborators = {});

// Tells the progress receiver of the run being performed on this thread a detail line (a custom
// action that waits says what for); does nothing outside a run.
void reportDetail(const std::string& detail);

// Deletes the path (with everything below it) or moves it to the Trash of its file system.
// Throws std::system_error unchanged; nothing is measured or logged.
void remove(const std::string& path, DeletionMode mode, const std::string& home);

// The administrator command that does what the helper would have done with `path` (normalised)
// when the helper is unavailable: a cache folder is emptied (its contents, without leaving its file
// system), a file is removed. The administrator batch wraps it in the item's guard, which hands
// the command the path as "./name" inside the folder it checked.
std::vector<std::string> helperFallbackCommand(const std::string& path, SystemHelperPolicy::Target kind);

// True for "no permission" errors (EACCES, EPERM), which an administrator may overcome.
bool isPermissionError(const std::error_code& error);

// The user-facing description of a failed removal.
std::string removalErrorDescription(const std::string& path, const std::error_code& error);

// One administrator command's item, path and bytes, in batch order.
struct PrivilegedEntryInfo {
    CleanItem item;
    std::optional<std::string> path;
    std::int64_t bytes = 0;
};

void mergePrivilegedOutcome(const PrivilegedRunner::Outcome& outcome, const std::vector<PrivilegedEntryInfo>& entries,
                            const std::set<std::string>& alreadyFailed, CleanReport& report);

// The plain description used on per-path "Skipped" lines: a safety violation's own text, a
// preflight failure's user-facing text, else the error's text.
std::string plainDescription(const std::exception_ptr& error);

}  // namespace CleanupPerformer
}  // namespace sorvanto
