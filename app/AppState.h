#pragma once
// The root state of the main window and the owner of every module and tool controller: the
// module selected in the sidebar and whether the sidebar is collapsed, the folder Clutter scans
// and the location Space Map maps, and the My Tools tool that is open.
//
// A controller is created the first time it is asked for and kept for the life of the state.
// Each new controller gets a scan-context provider built from the user's settings and the
// running applications, and a scan-start hook that collapses the sidebar. The state answers
// which controller the window's flow and big action button show.
//
// One AppState exists per process, on the GUI thread. Stored properties notify only when an
// assignment changes them. The computed ones (currentFlowController, displayedModule,
// showsBell) share one notification, flowChanged, sent whenever something they are computed
// from changed; reading them may create the selected module's controller, as showing its
// screen does.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/BigButtonModel.h"
#include "model/ScanContext.h"
#include "modules/tools/ToolKind.h"
#include "orchestration/ModuleController.h"
#include "orchestration/ModuleDefinition.h"
#include "model/ModuleKind.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one AppState.")
    // Module raw values ("checkup", "spaceMap", ...).
    Q_PROPERTY(QString selection READ selectionName NOTIFY selectionChanged)
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed NOTIFY sidebarCollapsedChanged)
    // Folder paths; assigning writes the defaults key every time.
    Q_PROPERTY(QString clutterFolder READ clutterFolderText WRITE setClutterFolderText NOTIFY clutterFolderChanged)
    Q_PROPERTY(QString spaceMapTarget READ spaceMapTargetText WRITE setSpaceMapTargetText NOTIFY spaceMapTargetChanged)
    // A tool raw value, or empty for none.
    Q_PROPERTY(QString activeTool READ activeToolName WRITE setActiveToolName NOTIFY activeToolChanged)
    Q_PROPERTY(sorvanto::ModuleController* currentFlowController READ currentFlowController NOTIFY flowChanged)
    Q_PROPERTY(QString displayedModule READ displayedModuleName NOTIFY flowChanged)
    Q_PROPERTY(bool showsBell READ showsBell NOTIFY flowChanged)
    // Moves whenever a controller is created, so that views asking existingController() again
    // pick it up.
    Q_PROPERTY(int controllerRevision READ controllerRevision NOTIFY controllersChanged)
    Q_PROPERTY(sorvanto::BigButtonModel* bigButton READ bigButton CONSTANT)

public:
    static constexpr const char* kCollapsedSidebarKey = "collapsedSidebar";
    static constexpr const char* kInitialModuleKey = "initialModule";
    static constexpr const char* kClutterFolderKey = "clutterFolder";
    static constexpr const char* kSpaceMapTargetKey = "spaceMapTarget";
    // The Space Map target a start begins with: the stored one when it exists (and, with the
    // system paths pointed at a Mac-shaped tree, lies in that tree), else the startup disk "/"
    // as the system paths resolve it.
    static std::string initialSpaceMapTarget(const std::optional<std::string>& stored,
                                             const std::function<bool(const std::optional<std::string>&)>& exists,
                                             const platform::SystemPaths& paths);
    static constexpr const char* kScanDepthKey = "scanDepth";
    static constexpr const char* kIgnoreListKey = "ignoreList";

    // What the state reaches outside itself; tests copy and replace members.
    struct Runtime {
        // The user defaults; null: the standard domain.
        platform::UserDefaults* defaults = nullptr;
        // The user's home folder.
        std::function<std::string()> home;
        std::function<bool(const std::string& path)> fileExists;
        // Bundle identifiers of the running applications that have one.
        std::function<std::set<std::string>()> runningBundleIDs;
        // Of a fresh read of the running applications, those a cleaning run may ask to quit.
        std::function<std::set<std::string>()> quittableBundleIDs;
        // Re-probes Full Disk Access (the permission centre's refresh).
        std::function<void()> refreshFullDiskAccess;
        std::function<ModuleDefinition(ModuleKind)> moduleDefinition;
        // A tool's reduced definition: its owner module's with the tool's scanners.
        std::function<ModuleDefinition(ToolKind)> toolDefinition;
        // A controller for a definition, given the shared statistics store (created on this
        // first use).
        std::function<std::unique_ptr<ModuleController>(ModuleDefinition)> makeController;

        static Runtime live(std::shared_ptr<concurrency::MainExecutor> mainExecutor);
    };

    explicit AppState(Runtime runtime, QObject* parent = nullptr);
    ~AppState() override;

    ModuleKind selection() const { return selection_; }
    bool sidebarCollapsed() const { return sidebarCollapsed_; }
    const std::string& clutterFolder() const { return clutterFolder_; }
    const std::string& spaceMapTarget() const { return spaceMapTarget_; }
    std::optional<ToolKind> activeTool() const { return activeTool_; }

    // Written to its defaults key on every assignment, also when unchanged; observers hear only
    // of a change.
    void setClutterFolder(std::string path);
    void setSpaceMapTarget(std::string path);
    void setActiveTool(std::optional<ToolKind> tool);

    // Selects a module; selecting the selected one does nothing.
    void select(ModuleKind module);
    Q_INVOKABLE void select(const QString& module);
    // A click on a module's sidebar row: selects it, and a click on My Tools while it shows a
    // tool's flow goes back to the tools grid (the tool's controller keeps its state, as a module
    // left for another does, and its card starts it anew).
    void openFromSidebar(ModuleKind module);
    Q_INVOKABLE void openFromSidebar(const QString& module);

    // The module's controller, created on first use and kept.
    ModuleController& controller(ModuleKind module);
    // The cached controller, or null; never creates one.
    ModuleController* existingController(ModuleKind module) const;
    ModuleController& toolController(ToolKind tool);
    ModuleController* existingToolController(ToolKind tool) const;

    Q_INVOKABLE sorvanto::ModuleController* controllerFor(const QString& module);
    Q_INVOKABLE sorvanto::ModuleController* existingControllerFor(const QString& module) const;

    // A freshly built scan context for the module: its target (Space Map's location, Clutter's
    // folder, none otherwise), depth and ignore list from the settings, the home folder and the
    // running and quittable applications. Every call re-probes Full Disk Access.
    ScanContext scanContext(ModuleKind module) const;

    // The controller whose flow the window shows and whose state the big button reflects: the
    // selected module's (created if needed); for My Tools the open tool's once it has left its
    // intro; none for My Activity.
    ModuleController* currentFlowController();
    // The module of that controller's definition, else the selection.
    ModuleKind displayedModule();
    // Whether the window shows the bell: for a module with a scan flow while its controller is
    // in the intro; for My Tools while no tool flow is under way; never for My Activity.
    bool showsBell();

    // Opens a tool from its My Tools card: remembers its folder (none forgets it), makes it the
    // active tool and starts its scan.
    void startTool(ToolKind tool, std::optional<std::string> folder);
    Q_INVOKABLE void startTool(const QString& tool, const QString& folder);

    BigButtonModel* bigButton() { return &bigButton_; }

    // QML-facing forms.
    QString selectionName() const;
    QString clutterFolderText() const { return QString::fromStdString(clutterFolder_); }
    void setClutterFolderText(const QString& path) { setClutterFolder(path.toStdString()); }
    QString spaceMapTargetText() const { return QString::fromStdString(spaceMapTarget_); }
    void setSpaceMapTargetText(const QString& path) { setSpaceMapTarget(path.toStdString()); }
    QString activeToolName() const;
    void setActiveToolName(const QString& tool);
    QString displayedModuleName();
    int controllerRevision() const { return controllerRevision_; }

signals:
    void selectionChanged();
    void sidebarCollapsedChanged();
    void clutterFolderChanged();
    void spaceMapTargetChanged();
    void activeToolChanged();
    void flowChanged();
    void controllersChanged();

private:
    platform::UserDefaults& defaults() const;
    // The context of a scan whose state may be gone by the time it starts.
    static ScanContext fallbackContext(const std::string& home);
    void collapseSidebar();
    void setSelection(ModuleKind module);
    void adopt(ModuleController& controller);

    Runtime runtime_;
    ModuleKind selection_ = ModuleKind::checkup;
    bool sidebarCollapsed_ = false;
    std::string clutterFolder_;
    std::string spaceMapTarget_;
    std::map<ModuleKind, std::unique_ptr<ModuleController>> controllers_;
    std::map<ToolKind, std::unique_ptr<ModuleController>> toolControllers_;
    std::optional<ToolKind> activeTool_;
    std::map<ToolKind, std::string> toolFolders_;
    int controllerRevision_ = 0;
    BigButtonModel bigButton_;
};

}  // namespace sorvanto
