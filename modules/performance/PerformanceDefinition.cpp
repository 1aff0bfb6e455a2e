/*
 * Describes the performance module as one ModuleDefinition: its texts, the callback that makes its
 * scanners and the one that carries out custom actions. install() registers the function that
 * builds it and then installs the startup items. The scanners callback supplies the maintenance
 * scanner and adds a startup scanner when a maker for one has been installed; the maker sits in a
 * mutex-guarded slot that is read on each call. Button titles and failure notes are worked out
 * from the selected items, and the first rule that matches decides.
 */
#include "modules/performance/PerformanceDefinition.h"

#include <algorithm>
#include <mutex>

#include "modules/performance/MaintenanceScanner.h"
#include "modules/performance/PerformanceActions.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto::PerformanceDefinition {

namespace {

std::mutex& scannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until installStartupScanner() is called, and used only under scannerMutex().
std::function<std::shared_ptr<const ModuleScanner>()>& startupScanner() {
    static std::function<std::shared_ptr<const ModuleScanner>()> make;
    return make;
}

bool tagged(const CleanItem& item, const char* tag) { return item.tags.count(tag) > 0; }

}  // namespace

// The rules run from uniform selections to mixed ones, so their order decides the title. One
// "managedStartup" item with one "startupAuthorization" item fails both uniform rules and gives
// "Continue"; one "startupRecovery" item with one "startupDisable" item gets as far as "Apply
// Changes".
std::string actionTitle(const std::vector<CleanItem>& selected) {
    // Rules over "every selected item" would hold for no item at all; nothing selected is not
    // an authorisation or a removal.
    if (selected.empty()) return tr("Run");
    const auto every = [&](auto&& test) { return std::all_of(selected.begin(), selected.end(), test); };
    const auto some = [&](auto&& test) { return std::any_of(selected.begin(), selected.end(), test); };
    // The inner lambda copies the pointer because it outlives the outer one's parameter; the text
    // itself must live on, as the string literals passed here do.
    const auto taggedWith = [](const char* tag) { return [tag](const CleanItem& item) { return tagged(item, tag); }; };

    if (every(taggedWith("loginAuthorization"))) return tr("Allow Access");
    if (every(taggedWith("startupAuthorization"))) return tr("Read Registrations");
    if (every(taggedWith("managedStartup"))) return tr("Open Settings");
    if (some([](const CleanItem& item) {
            return tagged(item, "managedStartup") || tagged(item, "startupAuthorization");
        })) {
        return tr("Continue");
    }
    if (every([](const CleanItem& item) {
            const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
            return custom != nullptr && custom->actionID == "reviewStartupRecovery";
        })) {
        return tr("Review Recovery Files");
    }
    if (every(taggedWith("startupRecovery"))) return tr("Re-enable");
    if (every(taggedWith("startupRemove"))) return tr("Remove");
    // An item may carry both tags. If one is tagged only "startupDisable" and another also
    // "startupRemove", neither "Remove" nor "Disable" fits them all, and the next rule gives
    // "Apply Changes".
    if (every([](const CleanItem& item) { return tagged(item, "startupDisable") && !tagged(item, "startupRemove"); })) {
        return tr("Disable");
    }
    if (some([](const CleanItem& item) { return tagged(item, "startupRecovery") || tagged(item, "startupDisable"); })) {
        return tr("Apply Changes");
    }
    if (every(taggedWith("task"))) return tr("Run");
    return tr("Remove");
}

// Gives a note only when one rule fits the whole selection; a mixed one gets empty text. The
// wording follows the kind of the selected items, while the number comes from failed and not from
// the size of the selection.
std::string failureNote(long long failed, const std::vector<CleanItem>& selected) {
    if (selected.empty()) return {};
    // all_of holds for an empty range, so without the return above an empty selection would get
    // the re-enabling text.
    const auto every = [&](auto&& test) { return std::all_of(selected.begin(), selected.end(), test); };
    if (every([](const CleanItem& item) { return tagged(item, "startupRecovery"); }))
        return countedText(failed, "1 item could not be re-enabled.", "%lld items could not be re-enabled.");
    if (every([](const CleanItem& item) { return tagged(item, "startupDisable") && !tagged(item, "startupRemove"); }))
        return countedText(failed, "1 item could not be disabled.", "%lld items could not be disabled.");
    // A maintenance task removes nothing: one that failed or was refused did not complete.
    if (every([](const CleanItem& item) { return tagged(item, "task"); }))
        return countedText(failed, "1 task could not be completed.", "%lld tasks could not be completed.");
    return {};
}

// Replaces any earlier maker and takes effect the next time the scanners callback runs; an empty
// function takes the startup scanner out again.
void installStartupScanner(std::function<std::shared_ptr<const ModuleScanner>()> make) {
    std::lock_guard lock(scannerMutex());
    startupScanner() = std::move(make);
}

// Starts from the placeholder, so a field not assigned below keeps the placeholder's value.
ModuleDefinition definition() {
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::performance);
    d.module = ModuleKind::performance;
    d.scanningTitle = tr("Examining your system...");
    d.actionTitle = tr("Run");
    d.actionTitleForSelection = actionTitle;
    d.workingTitle = tr("Running tasks...");
    d.completeTitle = tr("Your computer is tuned up!");
    d.completeFailedTitle = tr("Some tasks did not finish");
    d.failureNoteForSelection = failureNote;
    d.emptyTitle = tr("Everything runs smoothly.");
    d.emptySubtitle = tr("There's nothing to optimize right now.");
    d.managerTitle = tr("Performance Manager");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("View All Tasks");
    d.activity = "maintenance";
    d.storage = StorageKind::none;
    d.headline = [](const ScanResult&) { return tr("Apply curated recommendations"); };
    d.subheadline = [](const ScanResult&) { return tr("or run performance tasks manually."); };
    d.usesTarget = false;
    // Makes new scanners on each call. The maintenance scanner gets no environment, so it measures
    // the machine when it scans.
    d.scanners = [](const ScanContext&) {
        ModuleDefinition::Scanners scanners;
        scanners.push_back(std::make_shared<MaintenanceScanner>(MaintenanceFlow::performance));
        std::function<std::shared_ptr<const ModuleScanner>()> startup;
        {
            // Only the copy is made under the lock. The maker runs after its release, so one that
            // calls installStartupScanner() does not deadlock on this non-recursive mutex.
            std::lock_guard lock(scannerMutex());
            startup = startupScanner();
        }
        if (startup) {
            // A maker may return a null pointer; it is left out, so that the list holds no empty
            // entry.
            if (auto scanner = startup()) scanners.push_back(std::move(scanner));
        }
        return scanners;
    };
    // This form of handle() builds a live environment for each item, so startup operations
    // installed after the definition was built are still found.
    d.customAction = [](const CleanItem& item, const PerformOptions& options) {
        return PerformanceActions::handle(item, options);
    };
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = false;
    d.initialSelection = nullptr;
    d.managerCategoryOrder = {};
    return d;
}

// Hands over the function itself and not a finished definition, so the code that receives it
// decides when the texts are built.
void install() {
    ModuleDefinition::install(ModuleKind::performance, definition);
    StartupItems::install();
}

}  // namespace sorvanto::PerformanceDefinition
