/*
 * Turns the tasks a flow offers into the items of one result category. A task on the offered list
 * must first be one the platform can run, and some tasks must then pass a probe of the system's
 * state; a task refused at either point may leave a note in place of an item. Items keep the order
 * of the offered list, and notes are joined into the category's text at the end. All working state
 * lives in locals of scan(), which only reads the scanner's fields.
 */
#include "modules/performance/MaintenanceScanner.h"

#include "model/FileWalker.h"
#include "modules/performance/MailMaintenance.h"
#include "modules/performance/MaintenanceCatalogue.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "platform/PeriodicScripts.h"

namespace sorvanto {

namespace {

// The comparison is inclusive: an estimate of 100,000,000 makes an item and 99,999,999 does not.
// With the live probe, whose estimate is a constant 0, the task yields no item.
constexpr std::int64_t kPurgeableThreshold = 100'000'000;

// Callers may pass an empty callback; calling it untested would throw std::bad_function_call, so
// progress is simply dropped.
void report(const ProgressCallback& progress, double fraction, std::optional<std::string> detail) {
    if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
}

}  // namespace

// Every probe must be set, because scan() calls them without testing for an empty function; one
// left out would throw as soon as its task is reached.
MaintenanceScanner::Probes MaintenanceScanner::Probes::live() {
    Probes probes;
    probes.localSnapshots = MaintenancePlatform::snapperListing;
    // This system has no estimate of purgeable space: it reads as nothing to recover.
    probes.purgeableEstimate = [] { return std::int64_t{0}; };
    probes.spotlight = SpotlightStatus::read;
    probes.periodicInstalled = platform::PeriodicScripts::installed;
    return probes;
}

MaintenanceScanner::MaintenanceScanner(MaintenanceFlow flow, std::optional<MaintenanceEnvironment> environment,
                                       Probes probes, MaintenancePlatform platform)
    : flow_(flow), environment_(environment), probes_(std::move(probes)), platform_(std::move(platform)) {}

std::vector<CleanCategory> MaintenanceScanner::scan(const ScanContext& context,
                                                    const ProgressCallback& progress) const {
    report(progress, 0.1, tr("Checking maintenance tasks"));
    // An environment given to the constructor is used as it stands; without one the machine is
    // measured again on each scan, so nothing is carried over from an earlier one.
    const MaintenanceEnvironment environment = environment_ ? *environment_ : MaintenanceEnvironment::measured();
    std::vector<CleanItem> items;
    std::vector<std::string> notes;
    bool couldNotCheck = false;  // a note says a check failed, not that a tool is absent
    // A task list supplied by the platform replaces the general availability rules entirely; the
    // two are not merged.
    const auto offered =
        platform_.tasks ? platform_.tasks(flow_, environment) : MaintenanceAvailability::tasks(flow_, environment);
    for (auto task : offered) {
        // Checked once per task, before its probe runs. A cancellation leaves scan() as an
        // exception, so the items gathered so far are not returned as if they were a full result.
        concurrency::checkCancellation();
        // A task that cannot run here never reaches its probe. Its reason becomes a note when the
        // platform gives a non-empty one, but couldNotCheck stays false, so such notes alone do
        // not produce a category.
        if (!platform_.runs(task)) {
            if (platform_.missing) {
                auto why = platform_.missing(task);
                if (!why.empty()) notes.push_back(std::move(why));
            }
            continue;
        }
        switch (task) {
            case MaintenanceTask::freeUpPurgeableSpace: {
                const std::int64_t estimate = probes_.purgeableEstimate();
                if (estimate >= kPurgeableThreshold) {
                    items.push_back(MaintenanceCatalogue::item(
                        task, MaintenanceCatalogue::purgeableDescription(estimate), platform_));
                }
                break;
            }
            case MaintenanceTask::freeUpRAM:
            case MaintenanceTask::flushDNS:
            case MaintenanceTask::repairPermissions:
                items.push_back(MaintenanceCatalogue::item(task, MaintenanceCatalogue::description(task), platform_));
                break;
            case MaintenanceTask::speedUpMail: {
                const auto index = MailMaintenance::envelopeIndex(context.home);
                // Without an index there is no mail item and no note. The break leaves only the
                // switch, and the loop goes on with the next task.
                if (!index) break;
                // Blocked listings count nothing; a cancelled walk gives what it has, and the scan
                // ends at its next check.
                const std::int64_t size = FileWalker::allocatedSize(*index);
                // The path handed over is the one just measured, so the size in the description
                // and the item's path belong together.
                items.push_back(
                    MaintenanceCatalogue::item(task, MaintenanceCatalogue::mailDescription(size), platform_, *index));
                break;
            }
            case MaintenanceTask::reindexSpotlight: {
                report(progress, 0.4, tr("Checking the search index"));
                const SpotlightStatus status = probes_.spotlight();
                // Disabled is tested first, so an index that is both turned off and busy is
                // reported as turned off.
                if (status.indexing == SpotlightStatus::Indexing::disabled) {
                    notes.push_back(tr("Rebuild Search Index is not offered because search indexing is turned off."));
                } else if (status.isBusy) {
                    notes.push_back(
                        tr("Rebuild Search Index is not offered while the search index is busy indexing. Scan again "
                           "once it has finished."));
                } else {
                    items.push_back(
                        MaintenanceCatalogue::item(task, MaintenanceCatalogue::description(task), platform_));
                }
                break;
            }
            case MaintenanceTask::periodicScripts:
                if (probes_.periodicInstalled()) {
                    items.push_back(
                        MaintenanceCatalogue::item(task, MaintenanceCatalogue::description(task), platform_));
                }
                break;
            case MaintenanceTask::thinSnapshots: {
                report(progress, 0.6, tr("Looking for local snapshots"));
                // One listing per scan: the count and the command come from the same one.
                const auto listing = probes_.localSnapshots();
                // Three things can leave this without a command: no snapshots, no thinCommand, or
                // a thinCommand that returns nothing. The item needs the command, so each of them
                // withholds it.
                const auto command = listing.snapshots.empty() || !platform_.thinCommand
                                         ? std::nullopt
                                         : platform_.thinCommand(listing.snapshots);
                if (command) {
                    auto item = MaintenanceCatalogue::item(
                        task,
                        MaintenanceCatalogue::snapshotsDescription(static_cast<std::int64_t>(listing.snapshots.size())),
                        platform_, std::nullopt, *command);
                    item.tags.insert("snapshots");
                    items.push_back(std::move(item));
                } else if (!listing.failures.empty()) {
                    // Reached when no command came out and the listing recorded failures. An empty
                    // listing without failures means there is nothing to thin and leaves no note;
                    // a listing that did give a command makes an item even if it also has
                    // failures.
                    std::string why =
                        tr("Thin Local Snapshots is not offered because the local snapshots could not be "
                           "listed.");
                    for (const auto& failure : listing.failures) why += " " + failure;
                    notes.push_back(std::move(why));
                    // Keeps the early return below from discarding this reason when no item was
                    // collected.
                    couldNotCheck = true;
                }
                break;
            }
        }
    }
    report(progress, 1.0, std::nullopt);
    // Notes alone are not enough for a result: a missing tool and a disabled search index with no
    // items give an empty list, while a failed snapshot listing goes on to the explanation below.
    if (items.empty() && !couldNotCheck) return {};

    CleanCategory category;
    category.id = "maintenance";
    category.title = tr("Maintenance Tasks");
    category.summary = tr("Recommended tasks that keep the system running smoothly.");
    category.symbol = "wrench.and.screwdriver.fill";
    if (items.empty()) {
        // Nothing to offer because a check could not run: the result says why instead of
        // reading as a system with nothing to do.
        category.explainsResult = true;
        std::string note;
        // Notes collected for other tasks are included as well. The separator is left out before
        // the first, so "A" and "B" give "A B".
        for (const auto& extra : notes) note += (note.empty() ? "" : " ") + extra;
        category.note = note;
        return {category};
    }
    CleanGroup group;
    group.id = "tasks";
    group.title = tr("Maintenance Tasks");
    group.icon = ItemIcons::Symbol{"wrench.and.screwdriver"};
    // The list is moved out here, so the tests of items.empty() have to come before this line.
    group.items = std::move(items);
    category.groups.push_back(std::move(group));
    // The administrator note opens the text, so each further note is added after a space without
    // testing for a first one.
    std::string note = MaintenanceCatalogue::administratorNote();
    for (const auto& extra : notes) note += " " + extra;
    category.note = note;
    return {category};
}

}  // namespace sorvanto
