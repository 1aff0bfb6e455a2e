#include "modules/tools/ToolDefinitions.h"

#include <chrono>

#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/SimilarImagePreference.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "modules/privacy/AppPermissionsScanner.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/protection/module/MalwareScanner.h"
#include "modules/tools/FilteredScanner.h"
#include "modules/tools/TimeMachineSnapshotScanner.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto::ToolDefinitions {

namespace {

enum class ClutterKind { largeFiles, duplicates, similarImages, downloads };

ScannerPointer clutterTool(const Sources& sources, ClutterKind kind, const ScanContext& context) {
    auto scanner = sources.clutter();
    if (!scanner) return nullptr;
    scanner->includeLargeFiles = kind == ClutterKind::largeFiles;
    scanner->includeDuplicates = kind == ClutterKind::duplicates;
    scanner->includeSimilarImages = kind == ClutterKind::similarImages;
    scanner->includeDownloads = kind == ClutterKind::downloads;
    scanner->downloadsRoot = kind == ClutterKind::downloads ? context.target : std::nullopt;
    // Read at every scan, so a change in Settings applies to the next one.
    scanner->similarImagePreference = SimilarImagePreferences::load(platform::UserDefaults::standard());
    scanner->duplicateScope = DuplicateFinder::Scope::everywhere;
    scanner->includeDownloadSources = true;
    return scanner;
}

ScannerPointer filteredLaunchItems(const Sources& sources, bool includeLoginItems, std::set<std::string> kept) {
    auto base = sources.launchItems(includeLoginItems);
    if (!base) return nullptr;
    return std::make_shared<FilteredScanner>(std::move(base), std::move(kept));
}

ScannerPointer makeScanner(ToolKind tool, const Sources& sources, const ScanContext& context) {
    const auto call = [](const std::function<ScannerPointer()>& make) { return make ? make() : nullptr; };
    switch (tool) {
        case ToolKind::appLeftovers:
            return call(sources.leftovers);
        case ToolKind::appUpdater:
            return call(sources.updater);
        case ToolKind::uninstaller:
            return call(sources.uninstaller);
        case ToolKind::applicationPermissions:
            return call(sources.appPermissions);
        case ToolKind::malwareFinder:
            return call(sources.malware);
        case ToolKind::privacyItems:
            return call(sources.privacy);
        case ToolKind::backgroundItems:
            return filteredLaunchItems(sources, false, {"backgroundItems", "managedBackgroundItems"});
        case ToolKind::loginItems:
            return filteredLaunchItems(sources, true, {"loginItems", "managedLoginItems"});
        case ToolKind::maintenanceTasks:
            return sources.maintenance ? sources.maintenance(MaintenanceFlow::myTools) : nullptr;
        case ToolKind::timeMachineSnapshots:
            return call(sources.snapshots);
        case ToolKind::downloads:
            return clutterTool(sources, ClutterKind::downloads, context);
        case ToolKind::duplicateFinder:
            return clutterTool(sources, ClutterKind::duplicates, context);
        case ToolKind::largeFiles:
            return clutterTool(sources, ClutterKind::largeFiles, context);
        case ToolKind::similarImages:
            return clutterTool(sources, ClutterKind::similarImages, context);
        case ToolKind::systemJunk:
            return call(sources.systemJunk);
        case ToolKind::mailAttachments:
            return call(sources.mailAttachments);
        case ToolKind::trashBins:
            return call(sources.trashBins);
    }
    return nullptr;
}

}  // namespace

Sources Sources::live() {
    Sources sources;
    sources.leftovers = [] { return std::make_shared<LeftoversScanner>(); };
    sources.updater = [] { return std::make_shared<UpdaterScanner>(); };
    sources.uninstaller = [] { return std::make_shared<UninstallerScanner>(); };
    // The standard user and system permission databases and the standard extension reader.
    sources.appPermissions = [] { return std::make_shared<AppPermissionsScanner>(); };
    sources.privacy = [] { return std::make_shared<PrivacyScanner>(); };
    // The Protection module's malware scanner at the scan context's depth, without the pauses
    // that pace the module's own scan.
    sources.malware = [] {
        return std::make_shared<const MalwareScanner>(MalwareScanner::Sources::live(), std::nullopt,
                                                      std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
    };
    sources.launchItems = [](bool includeLoginItems) {
        return std::make_shared<LaunchItemsScanner>(includeLoginItems);
    };
    // Measured on the running system, with the standard probes.
    sources.maintenance = [](MaintenanceFlow flow) { return std::make_shared<MaintenanceScanner>(flow); };
    sources.snapshots = [] { return std::make_shared<TimeMachineSnapshotScanner>(); };
    sources.clutter = [] { return std::make_shared<ClutterScanner>(); };
    // All tasks, the standard startup runtime and the live helper client, as Cleanup's own.
    sources.systemJunk = [] { return std::make_shared<SystemJunkScanner>(); };
    sources.mailAttachments = [] { return std::make_shared<MailAttachmentsScanner>(); };
    // No group left out, the standard volume lister.
    sources.trashBins = [] { return std::make_shared<TrashBinsScanner>(); };
    return sources;
}

ModuleDefinition::ScannerFactory scanners(ToolKind tool, const Sources& sources) {
    return [tool, sources](const ScanContext& context) {
        ModuleDefinition::Scanners list;
        if (auto scanner = makeScanner(tool, sources, context)) list.push_back(std::move(scanner));
        return list;
    };
}

ModuleDefinition make(ToolKind tool, const Sources& sources) {
    ModuleDefinition definition = ModuleDefinition::make(ownerModule(tool));
    definition.reviewAllTitle = tr("Review All Items");
    definition.initialSelection = nullptr;
    definition.scanners = scanners(tool, sources);
    return definition;
}

}  // namespace sorvanto::ToolDefinitions
