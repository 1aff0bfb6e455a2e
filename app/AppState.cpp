/*
 * Holds what the window shows: the selected module, the active tool, the chosen folders, and one
 * controller per module or tool, made on first request. Access to the system goes through the
 * Runtime, so other functions can stand in for the live ones. Controllers get callbacks that read
 * this state back when they need a scan context or start a scan. A change of selection, active
 * tool or relevant controller phase ends in flowChanged.
 */
#include "app/AppState.h"

#include <sys/stat.h>

#include <utility>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/CleanupPreflight.h"
#include "model/IgnoreList.h"
#include "model/StatsStore.h"
#include "modules/tools/ToolDefinitions.h"
#include "permissions/PermissionCenter.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto {

AppState::Runtime AppState::Runtime::live(std::shared_ptr<concurrency::MainExecutor> mainExecutor) {
    Runtime runtime;
    runtime.home = [] { return platform::currentUserHome().value_or(std::string()); };
    runtime.fileExists = [](const std::string& path) {
        // Any failure of stat counts as "does not exist", including a denied permission or a
        // symbolic link whose target is gone.
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    };
    runtime.runningBundleIDs = [] {
        std::set<std::string> identifiers;
        for (const auto& application : CleanupPreflight::runningApplications()) {
            // Applications without a bundle identifier cannot be matched by one and are left out.
            if (application.bundleID) identifiers.insert(*application.bundleID);
        }
        return identifiers;
    };
    runtime.quittableBundleIDs = [] {
        return CleaningAppsGate::quittableBundleIDs(CleanupPreflight::runningApplications());
    };
    runtime.refreshFullDiskAccess = [] { PermissionCenter::shared().refreshFullDiskAccess(); };
    runtime.moduleDefinition = [](ModuleKind module) { return ModuleDefinition::make(module); };
    // A tool's reduced definition: its owner module's record with the tool's one scanner.
    runtime.toolDefinition = [](ToolKind tool) { return ToolDefinitions::make(tool); };
    // Holding the executor by shared pointer keeps it alive as long as this function exists. Every
    // controller made here works on the same shared StatsStore.
    runtime.makeController = [mainExecutor](ModuleDefinition definition) {
        return std::make_unique<ModuleController>(std::move(definition), StatsStore::shared(),
                                                  ModuleController::Environment::live(mainExecutor));
    };
    return runtime;
}

AppState::AppState(Runtime runtime, QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)), bigButton_(*this) {
    // A member is destroyed before the QObject base deletes its children, and takes itself off the
    // parent's list then, so this parent never deletes it.
    bigButton_.setParent(this);
    auto& settings = defaults();

    selection_ = ModuleKind::checkup;
    sidebarCollapsed_ = settings.boolValue(kCollapsedSidebarKey).value_or(false);

    const auto existing = [this](const std::optional<std::string>& path) { return path && runtime_.fileExists(*path); };
    const auto clutter = settings.stringValue(kClutterFolderKey);
    // Falls back to the home folder when the stored one is unset or missing. The setting itself is
    // not rewritten, so a folder on an absent drive is used again at a later start.
    clutterFolder_ = existing(clutter) ? *clutter : runtime_.home();
    spaceMapTarget_ =
        initialSpaceMapTarget(settings.stringValue(kSpaceMapTargetKey), existing, platform::SystemPaths::current());

    // A stored start module overrides checkup; an unknown name is ignored. The member is set
    // directly, since nothing can be connected to the signals yet.
    if (const auto initial = settings.stringValue(kInitialModuleKey)) {
        if (const auto module = moduleKindFromRaw(*initial); module && *module != selection_) selection_ = *module;
    }
}

std::string AppState::initialSpaceMapTarget(const std::optional<std::string>& stored,
                                            const std::function<bool(const std::optional<std::string>&)>& exists,
                                            const platform::SystemPaths& paths) {
    // Pointed at a Mac-shaped tree, the startup disk is the tree's root and the map never
    // starts outside the tree: what it offers for removal must come from the tree.
    std::string startup = paths.resolve("/");
    // Must come first: the constructor's check answers false for an unset path, so the lines below
    // have a value to dereference.
    if (!exists(stored)) return startup;
    if (paths.root != "/" && !paths.strip(*stored)) return startup;
    return *stored;
}

AppState::~AppState() {
    // Controllers go before the state whose signals they are connected to.
    toolControllers_.clear();
    controllers_.clear();
}

platform::UserDefaults& AppState::defaults() const {
    return runtime_.defaults ? *runtime_.defaults : platform::UserDefaults::standard();
}

void AppState::setSelection(ModuleKind module) {
    if (selection_ == module) return;
    // The new value is in place before either signal, so a handler that asks for the current flow
    // sees the new module.
    selection_ = module;
    emit selectionChanged();
    emit flowChanged();
}

void AppState::select(ModuleKind module) {
    // The view animates the change of the selection (350 ms, ease in and out).
    setSelection(module);
}

void AppState::select(const QString& module) {
    if (const auto kind = moduleKindFromRaw(module.toStdString())) select(*kind);
}

void AppState::openFromSidebar(ModuleKind module) {
    // Choosing My Tools while it is already selected closes the open tool. Coming from another
    // module, the active tool is kept.
    if (module == ModuleKind::myTools && selection_ == ModuleKind::myTools) setActiveTool(std::nullopt);
    select(module);
}

void AppState::openFromSidebar(const QString& module) {
    if (const auto kind = moduleKindFromRaw(module.toStdString())) openFromSidebar(*kind);
}

void AppState::collapseSidebar() {
    // The view animates the collapse (400 ms, ease in and out).
    if (sidebarCollapsed_) return;
    sidebarCollapsed_ = true;
    emit sidebarCollapsedChanged();
}

void AppState::setClutterFolder(std::string path) {
    // Stored even when the path equals the current one. If the saved folder was missing at start,
    // clutterFolder_ is home while the setting still names the old folder; picking home must
    // overwrite it although nothing visible changes.
    defaults().setString(kClutterFolderKey, path);
    if (clutterFolder_ == path) return;
    clutterFolder_ = std::move(path);
    emit clutterFolderChanged();
}

void AppState::setSpaceMapTarget(std::string path) {
    // Written before the comparison for the same reason as the clutter folder: the current target
    // may be a fallback that was never saved.
    defaults().setString(kSpaceMapTargetKey, path);
    if (spaceMapTarget_ == path) return;
    spaceMapTarget_ = std::move(path);
    emit spaceMapTargetChanged();
}

void AppState::setActiveTool(std::optional<ToolKind> tool) {
    if (activeTool_ == tool) return;
    activeTool_ = tool;
    emit activeToolChanged();
    emit flowChanged();
}

ScanContext AppState::fallbackContext(const std::string& home) {
    ScanContext context;
    context.depth = ScanDepth::balanced;
    context.home = home;
    return context;
}

void AppState::adopt(ModuleController& controller) {
    // Owned here for good: a parent also keeps the QML engine from taking the controllers it is
    // handed through controllerFor() into its own care.
    controller.setParent(this);
    // A phase change of a controller the window may be showing changes what it shows.
    connect(&controller, &ModuleController::phaseChanged, this, [this, target = &controller] {
        const bool selected = existingController(selection_) == target;
        const bool activeTool = activeTool_ && existingToolController(*activeTool_) == target;
        if (selected || activeTool) emit flowChanged();
    });
    // Raised before the signal, so handlers read the new number.
    ++controllerRevision_;
    emit controllersChanged();
}

ModuleController& AppState::controller(ModuleKind module) {
    if (auto found = controllers_.find(module); found != controllers_.end()) return *found->second;
    auto created = runtime_.makeController(runtime_.moduleDefinition(module));
    // The callbacks may be called after the state is gone. The guarded pointer then reads null and
    // the context falls back to balanced depth and the home folder, which is why the home function
    // is copied instead of reached through runtime_.
    QPointer<AppState> self(this);
    const auto home = runtime_.home;
    created->setContextProvider([self, module, home] {
        if (!self) return fallbackContext(home());
        return self->scanContext(module);
    });
    created->setOnScanStart([self] {
        if (self) self->collapseSidebar();
    });
    ModuleController& stored = *created;
    // Stored before adopt() announces it, so a handler of controllersChanged already finds it. The
    // reference taken above stays valid because only the owning pointer moves.
    controllers_.emplace(module, std::move(created));
    adopt(stored);
    return stored;
}

ModuleController* AppState::existingController(ModuleKind module) const {
    const auto found = controllers_.find(module);
    return found == controllers_.end() ? nullptr : found->second.get();
}

ModuleController& AppState::toolController(ToolKind tool) {
    if (auto found = toolControllers_.find(tool); found != toolControllers_.end()) return *found->second;
    auto created = runtime_.makeController(runtime_.toolDefinition(tool));
    QPointer<AppState> self(this);
    const auto home = runtime_.home;
    created->setContextProvider([self, tool, home] {
        if (!self) return fallbackContext(home());
        // Starts from the owner module's context and then replaces its target. A tool without a
        // folder of its own scans home, even if the owner module points at another folder.
        ScanContext context = self->scanContext(ownerModule(tool));
        // Looked up on each call, so a controller made earlier picks up the folder of the latest
        // startTool().
        const auto folder = self->toolFolders_.find(tool);
        context.target = folder != self->toolFolders_.end() ? folder->second : home();
        return context;
    });
    created->setOnScanStart([self] {
        if (self) self->collapseSidebar();
    });
    ModuleController& stored = *created;
    toolControllers_.emplace(tool, std::move(created));
    adopt(stored);
    return stored;
}

ModuleController* AppState::existingToolController(ToolKind tool) const {
    const auto found = toolControllers_.find(tool);
    return found == toolControllers_.end() ? nullptr : found->second.get();
}

ModuleController* AppState::controllerFor(const QString& module) {
    const auto kind = moduleKindFromRaw(module.toStdString());
    return kind ? &controller(*kind) : nullptr;
}

// Unlike controllerFor(), this creates nothing: null means an unknown name or a controller nobody
// has asked for yet.
ModuleController* AppState::existingControllerFor(const QString& module) const {
    const auto kind = moduleKindFromRaw(module.toStdString());
    return kind ? existingController(*kind) : nullptr;
}

// Settings and running applications are read afresh on each call, so a changed depth or ignore
// list applies to the next context. Only the space map and clutter get a target; for other modules
// it keeps its default.
ScanContext AppState::scanContext(ModuleKind module) const {
    auto& settings = defaults();
    ScanContext context;
    context.home = runtime_.home();
    if (module == ModuleKind::spaceMap) context.target = spaceMapTarget_;
    if (module == ModuleKind::clutter) context.target = clutterFolder_;
    context.depth = scanDepthFromPreference(settings.stringValue(kScanDepthKey));
    context.ignoreList = IgnoreList{settings.stringArray(kIgnoreListKey).value_or(std::vector<std::string>{})};
    context.runningBundleIDs = runtime_.runningBundleIDs();
    context.quittableBundleIDs = runtime_.quittableBundleIDs();
    // This function may be left unset in a Runtime; the ones called above it may not.
    if (runtime_.refreshFullDiskAccess) runtime_.refreshFullDiskAccess();
    return context;
}

ModuleController* AppState::currentFlowController() {
    if (hasScanFlow(selection_)) return &controller(selection_);
    if (selection_ == ModuleKind::myTools) {
        if (!activeTool_) return nullptr;
        ModuleController& tool = toolController(*activeTool_);
        // A tool still at its intro has no flow to show, so the caller gets null and stays on My
        // Tools.
        return tool.phase() != ModuleController::Phase::intro ? &tool : nullptr;
    }
    return nullptr;
}

ModuleKind AppState::displayedModule() {
    ModuleController* current = currentFlowController();
    // For a running tool this is the module in the tool's definition, not My Tools.
    return current ? current->definition().module : selection_;
}

bool AppState::showsBell() {
    if (hasScanFlow(selection_)) return controller(selection_).phase() == ModuleController::Phase::intro;
    if (selection_ == ModuleKind::myTools) return currentFlowController() == nullptr;
    return false;
}

void AppState::startTool(ToolKind tool, std::optional<std::string> folder) {
    // The folder is settled first because the controller's context provider reads it. Without a
    // folder the old entry is erased, otherwise the tool would scan the previous run's folder
    // again.
    if (folder)
        toolFolders_[tool] = std::move(*folder);
    else
        toolFolders_.erase(tool);
    // Active before the scan starts: adopt() passes a tool's phase changes on only while that tool
    // is the active one.
    setActiveTool(tool);
    toolController(tool).startScan();
}

void AppState::startTool(const QString& tool, const QString& folder) {
    const auto kind = toolKindFromRaw(tool.toStdString());
    if (!kind) return;
    startTool(*kind, folder.isEmpty() ? std::nullopt : std::optional<std::string>(folder.toStdString()));
}

QString AppState::selectionName() const { return QString::fromStdString(toRaw(selection_)); }

QString AppState::activeToolName() const {
    return activeTool_ ? QString::fromStdString(toRaw(*activeTool_)) : QString();
}

void AppState::setActiveToolName(const QString& tool) {
    // An empty name closes the tool, while an unknown one leaves it as it is.
    if (tool.isEmpty()) {
        setActiveTool(std::nullopt);
        return;
    }
    if (const auto kind = toolKindFromRaw(tool.toStdString())) setActiveTool(*kind);
}

QString AppState::displayedModuleName() { return QString::fromStdString(toRaw(displayedModule())); }

}  // namespace sorvanto
