/*
 * Fills in the clutter module's catalogue record and registers it. definition sets texts and flags
 * as plain values, while the headline, subheadline, initial selection and scanners are callbacks
 * that get a scan's result or context when they are called. The scanners callback builds a new,
 * fully configured ClutterScanner at each call. install registers the preference default first and
 * then hands the catalogue the definition function itself, not a finished record.
 */
#include "modules/clutter/ClutterDefinition.h"

#include "modules/clutter/ClutterScanner.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto::ClutterDefinition {

ModuleDefinition definition() {
    // The placeholder supplies the values of the fields that are not assigned below.
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::clutter);
    d.module = ModuleKind::clutter;
    d.scanningTitle = tr("Digging through\u2026");
    d.actionTitle = tr("Remove");
    d.actionTitleForSelection = nullptr;
    d.workingTitle = tr("Removing files...");
    d.completeTitle = tr("Your files are tidy!");
    d.completeFailedTitle = tr("Some items could not be processed");
    d.emptyTitle = tr("How did you keep it this tidy?");
    d.emptySubtitle = tr("No large files, duplicates or one-time downloads were found.");
    d.managerTitle = tr("Clutter Manager");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("Review All Files");
    d.activity = "largeFiles";
    d.storage = StorageKind::personalFiles;
    d.headline = [](const ScanResult& result) {
        // The cast to long long matches the %lld in the plural text.
        return countedText(static_cast<long long>(result.allItems().size()), "You have 1 file to sort through.",
                           "You have %lld files to sort through.");
    };
    d.subheadline = [](const ScanResult&) { return tr("Use quick recommendations or review them by hand."); };
    d.usesTarget = true;
    d.scanners = [](const ScanContext&) {
        auto scanner = std::make_shared<ClutterScanner>();
        scanner->includeLargeFiles = true;
        scanner->includeDuplicates = true;
        scanner->includeSimilarImages = true;
        scanner->includeDownloads = true;
        // With no folder set, ClutterScanner::scan takes the user's Downloads folder, and leaves
        // the review out instead of throwing when access to it is blocked.
        scanner->downloadsRoot = std::nullopt;
        // Read each time, so a change in Settings applies to the next scan.
        scanner->similarImagePreference = SimilarImagePreferences::load(platform::UserDefaults::standard());
        scanner->duplicateScope = DuplicateFinder::Scope::everywhere;
        scanner->includeDownloadSources = true;
        return ModuleDefinition::Scanners{std::move(scanner)};
    };
    d.customAction = nullptr;
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = true;
    d.initialSelection = [](const ScanResult&) { return std::set<std::string>{}; };
    d.managerCategoryOrder = {};
    return d;
}

void install() {
    SimilarImagePreferences::registerDefault(platform::UserDefaults::standard());
    ModuleDefinition::install(ModuleKind::clutter, definition);
}

}  // namespace sorvanto::ClutterDefinition
