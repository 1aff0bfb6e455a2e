/*
 * Turns a run's report, its module's texts and the items it covered into the strings and flags of
 * the complete screen. summarize counts the items that failed, subtracts them and the deferred
 * ones from the processed total, and lets those numbers choose the title, outcome and notes.
 * failedItemCount supplies the failed number by matching failed paths to item paths through
 * inside. hasRemainingItems is separate and compares a scan result with the processed ids. Nothing
 * is kept between calls, so the functions can be called in any order.
 */
#include "ui/flow/CompleteView.h"

#include <algorithm>
#include <set>

#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::CompleteView {

namespace {

// The slash added to the target makes the prefix end at a folder boundary: "/a/b" holds "/a/b/c"
// but not "/a/bc". An empty target would become "/" and hold every absolute path, so it matches an
// empty path alone.
bool inside(const std::string& path, const std::string& target) {
    if (path == target) return true;
    if (target.empty()) return false;
    const std::string prefix = target.back() == '/' ? target : target + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Returns one note even if several flags are set, so the order of the checks is their priority.
// The last text is the fallback for deferred items with no flag, which is why summarize calls this
// only when something was deferred.
std::string deferredNote(const CleanReport& report) {
    if (report.startupInventoryRefreshed)
        return tr("Startup registrations are ready. Scan again in Performance or Applications to review them.");
    if (report.deferredToLoginItemsSettings)
        return tr("Change the selected items in Login Items settings, then scan again to refresh their status.");
    if (report.deferredToInstaller)
        return tr(
            "Complete the verified package installation in Installer, then scan again. The package location is "
            "in the operation log.");
    if (report.deferredToRecovery)
        return tr(
            "Review the saved recovery files in the file manager. The operation log includes their location and "
            "status. "
            "Scan again when you finish.");
    // Items whose application the user kept open wait for nothing outside: they are named as
    // skipped, with their number, not sent to the software store.
    if (report.deferredForOpenApplications)
        return countedText(static_cast<long long>(report.deferredItemIDs.size()),
                           "1 item was skipped because its app stayed open. Close it, then run again.",
                           "%lld items were skipped because their apps stayed open. Close them, then run again.");
    return tr("Complete the updates in the App Store, then scan again to refresh their status.");
}

}  // namespace

int failedItemCount(const std::vector<CleanFailure>& failures, const std::vector<CleanItem>& items) {
    // Sets make repeats count once. With items holding /x and /y, failures at /x/1, /x/2, /z and
    // /z give one failed item and one stray path, so 2.
    std::set<std::size_t> failedItems;
    std::set<std::string> strayPaths;
    for (const auto& failure : failures) {
        bool matched = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            for (const auto& target : items[i].paths) {
                if (inside(failure.path, target)) {
                    failedItems.insert(i);
                    matched = true;
                    // Leaves the loop over this item's paths but not the one over items, so a
                    // failure that lies under two items marks both.
                    break;
                }
            }
        }
        if (!matched) strayPaths.insert(failure.path);
    }
    return static_cast<int>(failedItems.size() + strayPaths.size());
}

Summary summarize(const std::optional<CleanReport>& maybeReport, const ModuleDefinition& definition,
                  const std::vector<CleanItem>& items) {
    const CleanReport report = maybeReport.value_or(CleanReport{});
    const bool failed = !report.failures.empty();
    const bool deferred = !report.deferredItemIDs.empty();
    const int failedItems = failed ? failedItemCount(report.failures, items) : 0;
    // The run goes through every item it does not keep; those that failed or were left for later
    // were not done, and are told apart in their own lines.
    const int doneItems =
        std::max(0, report.processedItems - failedItems - static_cast<int>(report.deferredItemIDs.size()));
    Summary s;

    // The first match wins: a stopped run is called stopped even if it was a dry run or had
    // failures. The nothing-freed title needs a real report, so a missing one gets the module's
    // ordinary title.
    if (report.cancelled)
        s.title = tr("Operation stopped");
    else if (report.dryRun)
        s.title = tr("Dry Run Complete");
    else if (report.startupInventoryRefreshed && !failed)
        s.title = tr("Scan again to review startup items");
    else if (deferred && !failed)
        s.title = tr("Finish the remaining steps");
    else if (failed && doneItems == 0 && report.freedBytes <= 0 && !definition.completeNothingDoneTitle.empty())
        s.title = definition.completeNothingDoneTitle;
    else if (failed)
        s.title = definition.completeFailedTitle;
    else if (maybeReport && report.freedBytes <= 0 && !definition.completeNothingFreedTitle.empty())
        s.title = definition.completeNothingFreedTitle;
    else
        s.title = definition.completeTitle;

    s.success = !failed && !deferred && !report.cancelled;

    // Chosen apart from the title, so a stopped or partly failed run still tells how much it
    // freed.
    if (report.dryRun)
        s.outcome = tr("Dry run \u2014 nothing was changed.");
    else if (report.freedBytes > 0)
        s.outcome = SizeFormat::standard(report.freedBytes) + tr(" successfully cleaned");
    else
        s.outcome = countedText(doneItems, "1 item processed", "%lld items processed");

    if (deferred) s.deferredNote = deferredNote(report);
    if (!report.keptItemIDs.empty())
        s.keptNote = countedText(static_cast<long long>(report.keptItemIDs.size()),
                                 "1 item was kept because its app stayed open.",
                                 "%lld items were kept because their apps stayed open.");
    if (failed) {
        // A run that did not remove anything (a re-enable, a switch) says what it could not do.
        if (definition.failureNoteForSelection) {
            const std::string note = definition.failureNoteForSelection(failedItems, items);
            if (!note.empty()) s.failureNote = note;
        }
        if (!s.failureNote)
            s.failureNote =
                countedText(failedItems, "1 item could not be removed.", "%lld items could not be removed.");
        // Steps that needed administrator rights where no password prompt could be shown: the
        // cause belongs on the screen, not only in the log.
        const std::string noPrompt = PrivilegedRunner::noPasswordPromptText();
        // The missing password prompt has its own note and stays out of this set, so it does not
        // hide a single cause shared by the other failures.
        std::set<std::string> reasons;
        for (const auto& failure : report.failures) {
            if (failure.reason == noPrompt) {
                s.administratorNote = noPrompt;
            } else {
                reasons.insert(failure.reason);
            }
        }
        if (reasons.size() == 1 && !reasons.begin()->empty()) s.reasonNote = *reasons.begin();
    }
    return s;
}

bool hasRemainingItems(const std::optional<ScanResult>& result, const std::optional<CleanReport>& report) {
    if (!result) return false;
    for (const auto& item : result->allItems()) {
        // Without a report, or with one that lists no processed ids, the first item already counts
        // as remaining.
        if (!report || report->processedItemIDs.empty() || report->processedItemIDs.count(item.id) == 0) return true;
    }
    return false;
}

}  // namespace sorvanto::CompleteView
