#include "modules/applications/module/ApplicationsModule.h"

#include <algorithm>
#include <set>

#include "model/AppActionError.h"
#include "modules/applications/AppLeftoverRemoval.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/DesktopAppActions.h"
#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "modules/applications/updates/AppUpdates.h"
#include "modules/applications/updates/DesktopUpdates.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto {

namespace ApplicationsActions {

namespace {

constexpr std::string_view kReviewPrefix = "reviewUpdateRecovery|";
constexpr std::string_view kUpdatePrefix = "update|";

}  // namespace

Routes Routes::live(const RunningAppsGate::Presenter& quitPresenter) {
    Routes routes;
    routes.uninstall = [quitPresenter](const CleanItem& item, const PerformOptions& options) {
        if (DesktopAppActions::handles(item))
            return DesktopAppActions::uninstall(item, options, DesktopAppActions::Runtime::live(quitPresenter));
        AppActions::UninstallRuntime runtime = AppActions::UninstallRuntime::live();
        runtime.quitPresenter = quitPresenter;
        return AppActions::uninstall(item, options, std::nullopt, runtime);
    };
    routes.reset = [quitPresenter](const CleanItem& item, const PerformOptions& options) {
        if (DesktopAppActions::handles(item))
            return DesktopAppActions::reset(item, options, DesktopAppActions::Runtime::live(quitPresenter));
        AppActions::UninstallRuntime runtime = AppActions::UninstallRuntime::live();
        runtime.quitPresenter = quitPresenter;
        return AppActions::reset(item, options, runtime);
    };
    routes.removeLeftovers = [quitPresenter](const CleanItem& item, const PerformOptions& options) {
        if (DesktopAppActions::handles(item))
            return DesktopAppActions::removeLeftovers(item, options, DesktopAppActions::Runtime::live(quitPresenter));
        return AppLeftovers::remove(item, options);
    };
    routes.reviewUpdateRecovery = [](const std::string& id, const std::string& home) {
        AppUpdateRecovery::reveal(id, home);
    };
    routes.update = [quitPresenter](const CleanItem& item, const std::string& source,
                                    const PerformOptions& options) -> std::int64_t {
        if (DesktopUpdates::handles(source)) {
            return DesktopUpdates::update(item, source, options, DesktopUpdates::Runtime::live(quitPresenter));
        }
        return AppActions::update(item, source, options, AppActions::UpdateRuntime::live(quitPresenter));
    };
    return routes;
}

std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom) return 0;
    const std::string& id = custom->actionID;
    if (id == "uninstall") return routes.uninstall(item, options);
    if (id == "reset") return routes.reset(item, options);
    if (id == "removeLeftovers") return routes.removeLeftovers(item, options);
    if (id.starts_with(kReviewPrefix)) {
        routes.reviewUpdateRecovery(id.substr(kReviewPrefix.size()), options.home);
        return 0;
    }
    if (id.starts_with(kUpdatePrefix)) return routes.update(item, id.substr(kUpdatePrefix.size()), options);
    return 0;
}

}  // namespace ApplicationsActions

namespace ApplicationsModule {

namespace {

enum class Kind { reset, update, uninstall, files, remove };

bool isCustom(const CleanItem& item, std::string_view prefix) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    return custom && custom->actionID.rfind(prefix, 0) == 0;
}

Kind kindOf(const CleanItem& item) {
    if (item.tags.count("reset")) return Kind::reset;
    if (item.tags.count("update")) return Kind::update;
    if (item.tags.count("uninstall")) {
        if (!item.application) return Kind::uninstall;
        const auto& paths = item.paths;
        return std::find(paths.begin(), paths.end(), item.application->path) != paths.end() ? Kind::uninstall
                                                                                            : Kind::files;
    }
    return Kind::remove;
}

const CleanCategory* firstWithID(const ScanResult& result, const std::string& id) {
    for (const auto& category : result.categories) {
        if (category.id == id) return &category;
    }
    return nullptr;
}

}  // namespace

std::string actionTitle(const std::vector<CleanItem>& selected) {
    if (selected.empty()) return tr("Review in File Manager");
    if (std::all_of(selected.begin(), selected.end(),
                    [](const CleanItem& item) { return isCustom(item, "reviewUpdateRecovery|"); }))
        return tr("Review in File Manager");
    std::set<Kind> kinds;
    for (const auto& item : selected) kinds.insert(kindOf(item));
    if (kinds.size() > 1) return tr("Run");
    switch (*kinds.begin()) {
        case Kind::reset:
            return tr("Reset App");
        case Kind::update:
            return tr("Update");
        case Kind::uninstall:
            return tr("Uninstall");
        case Kind::files:
            return tr("Remove Files");
        case Kind::remove:
            return tr("Remove");
    }
    return tr("Run");
}

std::string headline(const ScanResult& result) {
    const auto* uninstaller = firstWithID(result, "uninstaller");
    const auto* updater = firstWithID(result, "updater");
    const auto* leftovers = firstWithID(result, "leftovers");
    const long long apps = uninstaller ? uninstaller->itemCount() : 0;
    const long long updates = updater ? updater->itemCount() : 0;
    const std::int64_t leftoverSize = leftovers ? leftovers->size() : 0;
    if (apps >= 1)
        return countedText(apps, "We\u2019ve found 1 app on your computer.",
                           "We\u2019ve found %lld apps on your computer.");
    if (updates >= 1) return countedText(updates, "1 app update is available.", "%lld app updates are available.");
    if (leftoverSize < 1) return tr("Take control of your applications.");
    return SizeFormat::standard(leftoverSize) + tr(" of app leftovers found.");
}

Runtime Runtime::live(const RunningAppsGate::Presenter& quitPresenter) {
    Runtime runtime;
    runtime.scanners = [] {
        ModuleDefinition::Scanners scanners;
        scanners.push_back(std::make_shared<UpdaterScanner>());
        scanners.push_back(std::make_shared<LeftoversScanner>());
        scanners.push_back(std::make_shared<UninstallerScanner>());
        return scanners;
    };
    runtime.routes = ApplicationsActions::Routes::live(quitPresenter);
    return runtime;
}

ModuleDefinition definition(const Runtime& runtime) {
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::applications);
    d.module = ModuleKind::applications;
    d.scanningTitle = tr("Scanning application files...");
    d.actionTitle = tr("Run");
    d.actionTitleForSelection = actionTitle;
    d.workingTitle = tr("Managing your applications...");
    d.completeTitle = tr("All done!");
    d.completeFailedTitle = tr("Some items could not be processed");
    d.emptyTitle = tr("Your apps are in order.");
    d.emptySubtitle = tr("No updates or leftovers were found.");
    d.managerTitle = tr("Applications Manager");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("Manage My Applications");
    d.activity = "uninstall";
    d.storage = StorageKind::applications;
    d.headline = headline;
    d.subheadline = [](const ScanResult&) { return std::string(); };
    d.usesTarget = false;
    d.scanners = [make = runtime.scanners](const ScanContext&) { return make(); };
    d.customAction = [routes = runtime.routes](const CleanItem& item, const PerformOptions& options) {
        return ApplicationsActions::handle(item, options, routes);
    };
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = true;
    d.initialSelection = [](const ScanResult&) { return std::set<std::string>{}; };
    d.managerCategoryOrder = {"uninstaller", "updater", "leftovers"};
    return d;
}

void install(Runtime runtime) {
    ModuleDefinition::install(ModuleKind::applications, [runtime = std::move(runtime)] { return definition(runtime); });
}

void install(const RunningAppsGate::Presenter& quitPresenter) { install(Runtime::live(quitPresenter)); }

}  // namespace ApplicationsModule

}  // namespace sorvanto
