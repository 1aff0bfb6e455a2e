/*
 * Describes the cleanup module to the rest of the program and connects its special removals. The
 * definition bundles the screen texts, the scanners and two functions that word a scan result.
 * Those two share junkSize, so the amount in the headline and the remainder below it add up to the
 * result's total. Installing the definition and providing the collaborators are separate steps,
 * and neither calls the other.
 */
#include "modules/cleanup/CleanupModule.h"

#include <memory>

#include "modules/cleanup/AppStoreDownloadCache.h"
#include "modules/cleanup/CleanupActions.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/cleanup/TrashEmptier.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::CleanupModule {

// Counts the items selected by default. When these come to less than one byte it falls back to the
// total, so a result with nothing preselected still shows a size. With 300 bytes preselected and
// 200 not, it returns 300; with none of the 500 preselected, it returns 500.
std::int64_t junkSize(const ScanResult& result) {
    std::int64_t size = 0;
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.selectedByDefault) size += item.size;
            }
        }
    }
    return size >= 1 ? size : result.totalSize();
}

ModuleDefinition definition() {
    // Starts from the placeholder, so a field not assigned below keeps the placeholder's value.
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::cleanup);
    d.module = ModuleKind::cleanup;
    d.scanningTitle = tr("Looking for junk...");
    d.actionTitle = tr("Clean");
    d.actionTitleForSelection = nullptr;
    d.workingTitle = tr("Cleaning junk...");
    d.completeTitle = tr("Cleanup complete!");
    d.completeFailedTitle = tr("Cleanup completed with some issues");
    d.emptyTitle = tr("Your computer is pure!");
    d.emptySubtitle = tr("There's no junk to clean right now.");
    d.managerTitle = tr("Cleanup Manager");
    d.managerActionTitle = tr("Clean Up");
    d.reviewAllTitle = tr("Review All Junk");
    d.activity = "junk";
    d.storage = StorageKind::systemJunk;
    d.headline = [](const ScanResult& result) {
        std::string text = tr("There are %1 of junk files on your computer.");
        // A translation that lacks the %1 marker is shown as it stands, without a size.
        const auto at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, SizeFormat::standard(junkSize(result)));
        return text;
    };
    // What the headline leaves out is still listed: say how much, so that the tiles that count it
    // add up.
    d.subheadline = [](const ScanResult& result) {
        // For 300 preselected bytes out of 500 the rest is 200. After junkSize has fallen back to
        // the total the rest is 0, and the empty text returned below leaves nothing to report.
        const std::int64_t rest = result.totalSize() - junkSize(result);
        if (rest < 1) return std::string();
        std::string text = tr("Another %1 is listed for you to review before removing it.");
        text.replace(text.find("%1"), 2, SizeFormat::standard(rest));
        return text;
    };
    d.usesTarget = false;
    // Builds new scanner objects on each call and ignores the context, so the same three are
    // returned whatever is scanned.
    d.scanners = [](const ScanContext&) {
        ModuleDefinition::Scanners scanners;
        scanners.push_back(std::make_shared<SystemJunkScanner>());
        scanners.push_back(std::make_shared<MailAttachmentsScanner>());
        scanners.push_back(std::make_shared<TrashBinsScanner>());
        return scanners;
    };
    d.customAction = nullptr;
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = true;
    d.initialSelection = nullptr;
    d.managerCategoryOrder = {};
    return d;
}

// Passes the function rather than a finished definition, so the texts are translated when it is
// called.
void install() { ModuleDefinition::install(ModuleKind::cleanup, definition); }

// Sets three collaborators and leaves the others as they were. The download-cache runtime and the
// handler's default live environment are created anew on each call, while the trash collaborator
// is obtained once, here.
void provide(CleanupPerformer::Collaborators& collaborators) {
    collaborators.emptyTrash = TrashEmptier::collaborator();
    collaborators.appStoreDownloadCache = [](const CleanItem& item, const PerformOptions& options) {
        return AppStoreDownloadCache::perform(item, options, AppStoreDownloadCache::Runtime());
    };
    collaborators.cleanupActions = [](const std::string& actionID, const CleanupPreflight::Runtime& runtime) {
        return CleanupActions::handler(actionID, runtime);
    };
}

}  // namespace sorvanto::CleanupModule
