#include "orchestration/ModuleDefinition.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/Localization.h"

namespace sorvanto {

namespace {

// What the catalogue knows of a scanning module before the module installs its own record.
ModuleDefinition base(ModuleKind kind) {
    ModuleDefinition definition = ModuleDefinition::placeholder(kind);
    switch (kind) {
        case ModuleKind::checkup:
            definition.activity = "junk";
            definition.storage = StorageKind::systemJunk;
            definition.managerTitle = tr("Checkup");
            break;
        case ModuleKind::cleanup:
            definition.activity = "junk";
            definition.storage = StorageKind::systemJunk;
            definition.wantsFullDiskAccess = true;
            definition.actionTitle = tr("Clean");
            definition.managerTitle = tr("Cleanup Manager");
            definition.managerActionTitle = tr("Clean Up");
            definition.reviewAllTitle = tr("Review All Junk");
            break;
        case ModuleKind::protection:
            definition.activity = "malware";
            definition.wantsFullDiskAccess = true;
            definition.actionTitle = tr("Remove");
            definition.managerTitle = tr("Protection Manager");
            break;
        case ModuleKind::performance:
            definition.activity = "maintenance";
            definition.managerTitle = tr("Performance Manager");
            break;
        case ModuleKind::applications:
            definition.activity = "uninstall";
            definition.storage = StorageKind::applications;
            definition.wantsFullDiskAccess = true;
            definition.managerTitle = tr("Applications Manager");
            definition.managerCategoryOrder = {"uninstaller", "updater", "leftovers"};
            break;
        case ModuleKind::clutter:
            definition.activity = "largeFiles";
            definition.storage = StorageKind::personalFiles;
            definition.usesTarget = true;
            definition.wantsFullDiskAccess = true;
            definition.actionTitle = tr("Remove");
            definition.managerTitle = tr("Clutter Manager");
            break;
        case ModuleKind::spaceMap:
            definition.activity = "spaceMap";
            definition.storage = StorageKind::personalFiles;
            definition.usesTarget = true;
            definition.wantsFullDiskAccess = true;
            definition.actionTitle = tr("Remove");
            definition.managerTitle = tr("Space Map");
            break;
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
    return definition;
}

struct Catalogue {
    std::mutex mutex;
    std::array<std::function<ModuleDefinition()>, kAllModuleKinds.size()> builders;
    std::array<std::optional<ModuleDefinition>, kAllModuleKinds.size()> built;

    static Catalogue& shared() {
        static Catalogue catalogue;
        return catalogue;
    }
};

std::size_t indexOf(ModuleKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::vector<CleanCategory> ModuleDefinition::managerOrdered(const std::vector<CleanCategory>& categories) const {
    if (managerCategoryOrder.empty()) return categories;
    auto rank = [&](const CleanCategory& category) {
        auto found = std::find(managerCategoryOrder.begin(), managerCategoryOrder.end(), category.id);
        return static_cast<std::size_t>(found - managerCategoryOrder.begin());
    };
    std::vector<std::pair<std::size_t, std::size_t>> order;  // rank, input position
    order.reserve(categories.size());
    for (std::size_t i = 0; i < categories.size(); ++i) order.emplace_back(rank(categories[i]), i);
    std::sort(order.begin(), order.end());
    std::vector<CleanCategory> ordered;
    ordered.reserve(categories.size());
    for (const auto& [unused, position] : order) ordered.push_back(categories[position]);
    return ordered;
}

std::string ModuleDefinition::runTitle(const std::vector<CleanItem>& items) const {
    return actionTitleForSelection ? actionTitleForSelection(items) : actionTitle;
}

ModuleDefinition ModuleDefinition::make(ModuleKind kind) {
    auto& catalogue = Catalogue::shared();
    std::lock_guard lock(catalogue.mutex);
    auto& slot = catalogue.built[indexOf(kind)];
    if (!slot) {
        const auto& build = catalogue.builders[indexOf(kind)];
        slot = build ? build() : base(kind);
    }
    return *slot;
}

void ModuleDefinition::install(ModuleKind kind, std::function<ModuleDefinition()> build) {
    auto& catalogue = Catalogue::shared();
    std::lock_guard lock(catalogue.mutex);
    catalogue.builders[indexOf(kind)] = std::move(build);
    catalogue.built[indexOf(kind)].reset();
}

ModuleDefinition ModuleDefinition::placeholder(ModuleKind kind) {
    ModuleDefinition definition;
    definition.module = kind;
    definition.scanningTitle = tr("Scanning\u2026");
    definition.actionTitle = tr("Run");
    definition.workingTitle = tr("Working\u2026");
    definition.completeTitle = tr("Done!");
    definition.completeFailedTitle = tr("Some items could not be processed");
    definition.emptyTitle = tr("Everything is in order.");
    definition.emptySubtitle = tr("Nothing needs your attention right now.");
    definition.managerTitle = tr("Manager");
    definition.reviewAllTitle = tr("Review All Items");
    definition.activity = toRaw(kind);
    definition.storage = StorageKind::none;
    definition.headline = [](const ScanResult&) { return std::string(); };
    definition.subheadline = [](const ScanResult&) { return std::string(); };
    definition.usesTarget = false;
    definition.scanners = [](const ScanContext&) { return Scanners{}; };
    definition.confirmBeforeRunning = false;
    definition.wantsFullDiskAccess = false;
    return definition;
}

}  // namespace sorvanto
