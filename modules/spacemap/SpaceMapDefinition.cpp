/*
 * Builds the catalogue record by starting from a placeholder and overriding fields, so a field not
 * assigned here keeps the placeholder's value. install() registers the builder function itself,
 * not a finished record, and the tr() texts are looked up whenever that builder runs. Items come
 * back through customAction(), which returns the freed bytes reported by
 * SpaceMapRemoval::perform() or throws.
 */
#include "modules/spacemap/SpaceMapDefinition.h"

#include <memory>

#include "model/AppActionError.h"
#include "modules/spacemap/SpaceMapRemoval.h"
#include "modules/spacemap/SpaceMapScanner.h"
#include "platform/Localization.h"

namespace sorvanto::SpaceMapDefinition {

std::int64_t customAction(const CleanItem& item, const PerformOptions& options) {
    // get_if gives null for other kinds of action, so a plain Remove action and a Custom one with
    // a different id both end at the throw.
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (custom && custom->actionID == SpaceMapRemoval::kActionID) return SpaceMapRemoval::perform(item, options);
    throw AppActions::ActionError::installFailed(tr("Unsupported Space Map action. Scan again before continuing."));
}

ModuleDefinition definition() {
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::spaceMap);
    d.module = ModuleKind::spaceMap;
    d.scanningTitle = tr("Visualizing your storage space...");
    d.actionTitle = tr("Remove");
    d.actionTitleForSelection = nullptr;
    d.workingTitle = tr("Removing selected items...");
    d.completeTitle = tr("Space freed up!");
    // Moving empty folders frees nothing: say what happened instead.
    d.completeNothingFreedTitle = tr("Moved to the Trash");
    d.completeFailedTitle = tr("Some items could not be processed");
    d.emptyTitle = tr("Everything is in order.");
    d.emptySubtitle = tr("Nothing needs your attention right now.");
    d.managerTitle = tr("Space Map");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("Review and Remove");
    d.activity = "spaceMap";
    d.storage = StorageKind::personalFiles;
    d.headline = [](const ScanResult& result) {
        // front() on an empty list is undefined, so a result without categories gives an empty
        // headline.
        return result.categories.empty() ? std::string() : result.categories.front().title;
    };
    d.subheadline = [](const ScanResult&) { return std::string(); };
    d.usesTarget = true;
    d.scanners = [](const ScanContext&) {
        ModuleDefinition::Scanners scanners;
        // A new scanner is made on each call, so two scans share no scanner object from here.
        scanners.push_back(std::make_shared<SpaceMap::SpaceMapScanner>());
        return scanners;
    };
    d.customAction = customAction;
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = true;
    d.initialSelection = nullptr;
    d.managerCategoryOrder = {};
    return d;
}

void install() { ModuleDefinition::install(ModuleKind::spaceMap, definition); }

}  // namespace sorvanto::SpaceMapDefinition
