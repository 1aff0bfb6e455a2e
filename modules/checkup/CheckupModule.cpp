/*
 * Turns one mixed scan result into six tiles, a starting selection and a run. The card helpers tie
 * each tile to its category ids, tasks and owning module, and status() reduces a card's categories
 * to a value and a caption. CheckupSelection::smart picks the ids a run begins with, and status()
 * falls back on the same pick to size the cleanup tile. During a run, CheckupActions::handle
 * chooses the owner's handler from the action name. CheckupModule::definition binds scanners,
 * selection and routing into one record, and install() registers a factory that builds it.
 */
#include "modules/checkup/CheckupModule.h"

#include <algorithm>

#include "modules/applications/module/ApplicationsModule.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/performance/PerformanceActions.h"
#include "modules/protection/module/ProtectionModule.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

namespace {

// Only a count of exactly 1 takes the singular text, so 0 would read as a plural: "%lld tasks"
// gives "0 tasks". The placeholder is looked up after translation, so a language may put it
// anywhere in the sentence; a translation without it is returned unchanged.
std::string withCount(const char* one, const char* many, long long count) {
    if (count == 1) return tr(one);
    std::string text = tr(many);
    const auto at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(count));
    return text;
}

// Keeps category order, then item order. Each list from allItems() is held in a local of its own,
// so its items can be moved into the result without touching the categories.
std::vector<CleanItem> itemsOf(const std::vector<CleanCategory>& categories) {
    std::vector<CleanItem> items;
    for (const auto& category : categories) {
        auto more = category.allItems();
        items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return items;
}

// Same order in which CheckupPlan::scanners adds the matching scanners: system junk, mail, trash.
std::vector<CheckupTask> cleanupTasks() {
    std::vector<CheckupTask> tasks = CheckupTasks::systemJunk();
    tasks.push_back(CheckupTask::mail);
    for (CheckupTask task : CheckupTasks::trash()) tasks.push_back(task);
    return tasks;
}

}  // namespace

namespace CheckupCards {

const std::array<CheckupCard, 6>& all() {
    // cardOf searches this array, so a card that is absent from it can never be found by category
    // id. The size is part of the return type and has to grow with the enum.
    static const std::array<CheckupCard, 6> cards{CheckupCard::cleanup,     CheckupCard::protection,
                                                  CheckupCard::performance, CheckupCard::applications,
                                                  CheckupCard::clutter,     CheckupCard::largeFiles};
    return cards;
}

std::string raw(CheckupCard card) {
    switch (card) {
        case CheckupCard::cleanup:
            return "cleanup";
        case CheckupCard::protection:
            return "protection";
        case CheckupCard::performance:
            return "performance";
        case CheckupCard::applications:
            return "applications";
        case CheckupCard::clutter:
            return "clutter";
        case CheckupCard::largeFiles:
            return "largeFiles";
    }
    // Each enumerator returns above, so this serves only a value from outside the enum.
    return "cleanup";
}

std::string title(CheckupCard card) {
    switch (card) {
        case CheckupCard::cleanup:
            return tr("Cleanup");
        case CheckupCard::protection:
            return tr("Protection");
        case CheckupCard::performance:
            return tr("Performance");
        case CheckupCard::applications:
            return tr("Applications");
        case CheckupCard::clutter:
            return tr("Clutter");
        case CheckupCard::largeFiles:
            return tr("Large Files");
    }
    return {};
}

// The array is indexed by the enum's numeric value, so its entries must stay in the order in which
// the enumerators are declared: cleanup is 0 and reads the first set, largeFiles is 5 and reads
// the last. A reordered enum would give cards each other's ids, and a seventh card needs a seventh
// entry. These ids must also equal the ids the scanners put on their categories, or cardOf returns
// nothing for them.
const std::set<std::string>& categoryIDs(CheckupCard card) {
    static const std::array<std::set<std::string>, 6> ids{
        std::set<std::string>{"systemJunk", "mailAttachments", "trashBins"},
        std::set<std::string>{"malware"},
        std::set<std::string>{"maintenance"},
        std::set<std::string>{"updater", UpdaterScanner::kCheckCategoryID},
        std::set<std::string>{"duplicates"},
        std::set<std::string>{"largeFiles"}};
    return ids[static_cast<std::size_t>(card)];
}

// Indexed by enum value like categoryIDs, with the same need to keep the order. The lists are
// built once, on the first call, and the returned reference stays valid afterwards.
const std::vector<CheckupTask>& tasks(CheckupCard card) {
    static const std::array<std::vector<CheckupTask>, 6> lists{cleanupTasks(),
                                                               std::vector<CheckupTask>{CheckupTask::protection},
                                                               std::vector<CheckupTask>{CheckupTask::performance},
                                                               std::vector<CheckupTask>{CheckupTask::updates},
                                                               std::vector<CheckupTask>{CheckupTask::duplicates},
                                                               std::vector<CheckupTask>{CheckupTask::largeFiles}};
    return lists[static_cast<std::size_t>(card)];
}

bool needsFullDiskAccess(CheckupCard card) { return card == CheckupCard::clutter || card == CheckupCard::largeFiles; }

Colour glow(CheckupCard card) {
    switch (card) {
        case CheckupCard::cleanup:
            return {84, 255, 163};
        case CheckupCard::protection:
            return {255, 84, 197};
        case CheckupCard::performance:
            return {255, 178, 87};
        case CheckupCard::applications:
            return {84, 183, 255};
        case CheckupCard::clutter:
            return {84, 255, 204};
        case CheckupCard::largeFiles:
            return {159, 140, 255};
    }
    return {};
}

// Large files is the one card whose artwork and manager differ: it draws the space map's hero but
// is managed under clutter.
ModuleKind heroModule(CheckupCard card) {
    return card == CheckupCard::largeFiles ? ModuleKind::spaceMap : managerModule(card);
}

ModuleKind managerModule(CheckupCard card) {
    switch (card) {
        case CheckupCard::cleanup:
            return ModuleKind::cleanup;
        case CheckupCard::protection:
            return ModuleKind::protection;
        case CheckupCard::performance:
            return ModuleKind::performance;
        case CheckupCard::applications:
            return ModuleKind::applications;
        case CheckupCard::clutter:
        case CheckupCard::largeFiles:
            return ModuleKind::clutter;
    }
    return ModuleKind::cleanup;
}

std::optional<CheckupCard> cardOf(const std::string& categoryID) {
    for (CheckupCard card : all()) {
        // The first card that lists the id wins, so an id should stand under one card only.
        if (categoryIDs(card).count(categoryID)) return card;
    }
    return std::nullopt;
}

std::vector<CleanItem> extraCopies(const std::vector<CleanItem>& groupItems) {
    std::vector<CleanItem> selected;
    std::copy_if(groupItems.begin(), groupItems.end(), std::back_inserter(selected),
                 [](const CleanItem& item) { return item.selectedByDefault; });
    // The emptiness test on groupItems also guards the return below, where begin() + 1 needs at
    // least one element. A group of three with none pre-selected gives the last two; a group of
    // one gives none.
    if (!selected.empty() || groupItems.empty()) return selected;
    // Nothing pre-selected: one copy stays, the others would go.
    return {groupItems.begin() + 1, groupItems.end()};
}

// Walks the items rather than the ids, so an id with no matching item adds nothing, and two items
// that share a selected id both count.
std::int64_t total(const std::set<std::string>& ids, const std::vector<CleanItem>& items) {
    std::int64_t sum = 0;
    for (const auto& item : items) {
        if (ids.count(item.id)) sum += item.size;
    }
    return sum;
}

// Nothing here filters by categoryIDs(card), so the caller must pass only this card's categories,
// or foreign items are counted in. The selection matters to the cleanup card alone; the other
// counts do not change when the user ticks or unticks items.
Status status(CheckupCard card, const std::vector<CleanCategory>& categories, const std::set<std::string>& selection) {
    const std::vector<CleanItem> items = itemsOf(categories);
    const auto n = static_cast<long long>(items.size());
    switch (card) {
        case CheckupCard::cleanup: {
            if (n == 0) return {tr("No junk"), tr("to clean")};
            // The size falls back in steps so that the tile has an amount to show while junk
            // exists: first the current selection, then what smart() would pick, then everything
            // found. With two items of 300 and 200 bytes, neither selected nor pre-selected, the
            // first two totals are 0 and the tile shows 500 bytes.
            std::int64_t size = total(selection, items);
            if (size <= 0) size = total(CheckupSelection::smart(categories), items);
            if (size <= 0) {
                for (const auto& item : items) size += item.size;
            }
            std::string value = tr("%@ of junk");
            value.replace(value.find("%@"), 2, SizeFormat::standard(size));
            return {value, tr("to clean")};
        }
        case CheckupCard::protection: {
            // Threats take precedence over everything else on the card: one threat beside three
            // other findings reads "1 threat", and the three go unmentioned. They show as "3
            // items" to review only when no item carries the threat tag.
            const auto threats = std::count_if(items.begin(), items.end(),
                                               [](const CleanItem& item) { return item.tags.count("threat") > 0; });
            if (threats > 0) return {withCount("1 threat", "%lld threats", threats), tr("to remove")};
            // Quarantine records are listed beside the findings; they are no finding to review.
            const auto findings = std::count_if(
                items.begin(), items.end(), [](const CleanItem& item) { return item.tags.count("quarantine") == 0; });
            if (findings == 0) return {tr("No threats"), tr("to remove")};
            return {withCount("1 item", "%lld items", findings), tr("to review")};
        }
        case CheckupCard::performance: {
            // Counts the pre-selected items, not all those listed, so "No tasks" can appear
            // although the category has items.
            const auto tasks =
                std::count_if(items.begin(), items.end(), [](const CleanItem& item) { return item.selectedByDefault; });
            if (tasks == 0) return {tr("No tasks"), tr("to run")};
            return {withCount("1 task", "%lld tasks", tasks), tr("to run")};
        }
        case CheckupCard::applications: {
            // A check that could not run is no update, and "No updates" is said only after one
            // that ran.
            const auto failed = UpdaterScanner::failedChecks(categories);
            const auto updates = std::count_if(items.begin(), items.end(), [](const CleanItem& item) {
                return item.tags.count(UpdaterScanner::kCheckFailedTag) == 0;
            });
            // Updates found outrank a check that failed: two updates and one failed check read "2
            // updates". With no updates, only the first failed check supplies the caption.
            if (updates > 0) return {withCount("1 update", "%lld updates", updates), tr("to install")};
            if (!failed.empty()) return {tr("Not checked"), UpdaterScanner::failedCheckCaption(failed.front())};
            return {tr("No updates"), tr("to install")};
        }
        case CheckupCard::clutter: {
            if (n == 0) return {tr("No duplicates"), tr("to remove")};
            // Counted group by group, because extraCopies has to see which copies belong together
            // to leave one out; the flattened list has lost that. Groups of three and two copies
            // with none pre-selected give 2 + 1 = 3 duplicates.
            long long copies = 0;
            for (const auto& category : categories) {
                for (const auto& group : category.groups) {
                    copies += static_cast<long long>(extraCopies(group.items).size());
                }
            }
            return {withCount("1 duplicate", "%lld duplicates", copies), tr("to remove")};
        }
        case CheckupCard::largeFiles:
            if (n == 0) return {tr("No large files"), tr("to review")};
            // Every item counts here, selected or not, since smart() never selects from this
            // category.
            return {withCount("1 large file", "%lld large files", n), tr("to review")};
    }
    return {};
}

}  // namespace CheckupCards

namespace CheckupSelection {

const std::set<std::string>& reviewOnlyCategories() {
    static const std::set<std::string> ids{"largeFiles"};
    return ids;
}

std::set<std::string> smart(const std::vector<CleanCategory>& categories) {
    std::set<std::string> ids;
    for (const auto& category : categories) {
        if (reviewOnlyCategories().count(category.id)) continue;
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (!item.selectedByDefault || item.tags.count("update") || item.requiresAdmin) continue;
                // The need for an administrator can be recorded in two places, on the item itself
                // and on its command, and either one keeps the item out. For an action of another
                // kind get_if gives null, and the item is accepted.
                const auto* command = std::get_if<ItemActions::Command>(&item.action);
                if (command && command->privileged) continue;
                ids.insert(item.id);
            }
        }
    }
    return ids;
}

}  // namespace CheckupSelection

namespace CheckupActions {

// Each owner's routes are built once, when live() runs, and are then kept inside the handler's
// lambda. Protection and applications both receive the quit presenter; the performance handler
// keeps no state.
Routes Routes::live(const RunningAppsGate::Presenter& quitPresenter) {
    Routes routes;
    routes.protection = [protection = ProtectionActions::Routes::live(quitPresenter)](const CleanItem& item,
                                                                                      const PerformOptions& options) {
        return ProtectionActions::handle(item, options, protection);
    };
    routes.applications = [applications = ApplicationsActions::Routes::live(quitPresenter)](
                              const CleanItem& item, const PerformOptions& options) {
        return ApplicationsActions::handle(item, options, applications);
    };
    routes.performance = [](const CleanItem& item, const PerformOptions& options) {
        return PerformanceActions::handle(item, options);
    };
    return routes;
}

std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom) return 0;
    const std::string& name = custom->actionID;
    // Prefixes catch whole families of names, while "uninstall", "reset" and "removeLeftovers"
    // must match in full. The closing bar is part of its prefix: "restoreQuarantine|x" goes to
    // protection, but a bare "restoreQuarantine" falls through to performance. A new performance
    // action must therefore not begin with "update", "privacy" or "removeThreat", or another
    // module receives it.
    if (name.starts_with("removeThreat") || name.starts_with("privacy") || name.starts_with("restoreQuarantine|"))
        return routes.protection(item, options);
    if (name.starts_with("update") || name == "uninstall" || name == "reset" || name == "removeLeftovers" ||
        name.starts_with("reviewUpdateRecovery|"))
        return routes.applications(item, options);
    return routes.performance(item, options);
}

}  // namespace CheckupActions

namespace CheckupModule {

Runtime Runtime::live(const RunningAppsGate::Presenter& quitPresenter) {
    Runtime runtime;
    // A function rather than a stored set, so each call reads the defaults afresh; the sources and
    // routes are fixed here.
    runtime.disabledTasks = [] { return CheckupTasks::disabled(platform::UserDefaults::standard()); };
    runtime.sources = CheckupPlan::Sources::live();
    runtime.routes = CheckupActions::Routes::live(quitPresenter);
    return runtime;
}

// Starts from the placeholder record, so fields not set below keep its values. The lambdas copy
// what they need out of the runtime, and the record therefore does not depend on the runtime
// staying alive.
ModuleDefinition definition(const Runtime& runtime) {
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::checkup);
    d.module = ModuleKind::checkup;
    d.scanningTitle = tr("Running a quick scan...");
    d.actionTitle = tr("Run");
    d.actionTitleForSelection = nullptr;
    d.workingTitle = tr("Taking care of your computer...");
    d.completeTitle = tr("Well done! Your computer is in great shape!");
    d.completeFailedTitle = tr("Most tasks are done");
    // A Checkup runs tasks (a removal, a quarantine, a maintenance step): what failed is said as
    // tasks, and a run in which every task failed is not said to be mostly done.
    d.completeNothingDoneTitle = tr("No task could be completed");
    d.failureNoteForSelection = [](long long failed, const std::vector<CleanItem>&) {
        return countedText(failed, "1 task failed.", "%lld tasks failed.");
    };
    d.emptyTitle = tr("Your computer is in great shape!");
    d.emptySubtitle = tr("Checkup found nothing that needs your attention.");
    d.managerTitle = tr("Checkup");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("Review All");
    d.activity = "junk";
    d.storage = StorageKind::systemJunk;
    d.headline = [](const ScanResult&) { return tr("Your tasks are ready to run. Look what we found:"); };
    d.subheadline = [](const ScanResult&) { return std::string(); };
    d.usesTarget = false;
    // Rebuilt from the stored switched-off tasks at every scan, so a change in Settings applies
    // to the next scan.
    d.scanners = [disabled = runtime.disabledTasks, sources = runtime.sources](const ScanContext&) {
        return CheckupPlan::scanners(disabled(), sources);
    };
    d.customAction = [routes = runtime.routes](const CleanItem& item, const PerformOptions& options) {
        return CheckupActions::handle(item, options, routes);
    };
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = false;
    // smart() sees the categories of all cards together here, so one selection covers the whole
    // run.
    d.initialSelection = [](const ScanResult& result) { return CheckupSelection::smart(result.categories); };
    d.managerCategoryOrder = {};
    return d;
}

// The factory owns the moved runtime and builds a new record at each call, so the tr() texts are
// looked up then and not at installation.
void install(Runtime runtime) {
    ModuleDefinition::install(ModuleKind::checkup, [runtime = std::move(runtime)] { return definition(runtime); });
}

void install(const RunningAppsGate::Presenter& quitPresenter) { install(Runtime::live(quitPresenter)); }

}  // namespace CheckupModule

}  // namespace sorvanto
