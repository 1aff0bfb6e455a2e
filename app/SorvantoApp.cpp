#include "app/SorvantoApp.h"
#include "app/ShellRules.h"

#include <QScreen>

#include <algorithm>

#include <unistd.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickGraphicsConfiguration>
#include <QSurfaceFormat>
#include <QUrl>

#include "activity/ActivitySnapshot.h"
#include "app/AppUpdater.h"
#include "app/FirstFrameGate.h"
#include "app/PackageUpdater.h"
#include "app/LivePermissionSystem.h"
#include "app/MailQuitAlert.h"
#include "cleaning/CleaningServices.h"
#include "modules/applications/AppExtensionInventory.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/module/ApplicationsModule.h"
#include "modules/checkup/CheckupModule.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "modules/applications/updates/AppUpdates.h"
#include "modules/cleanup/CleanupModule.h"
#include "modules/clutter/ClutterDefinition.h"
#include "modules/performance/PerformanceDefinition.h"
#include "modules/protection/module/ProtectionModule.h"
#include "modules/protection/pane/ProtectionMonitorControls.h"
#include "modules/protection/pane/ProtectionMonitorService.h"
#include "modules/protection/pane/ProtectionNotifications.h"
#include "modules/protection/realtime/ProtectionMonitor.h"
#include "modules/spacemap/SpaceMapDefinition.h"
#include "model/StatsStore.h"
#include "monitor/HealthAlerts.h"
#include "monitor/pane/HealthAlertSettings.h"
#include "monitor/pane/HealthNotifications.h"
#include "orchestration/OrchestrationServices.h"
#include "orchestration/QueuedMainExecutor.h"
#include "permissions/DesktopNotifications.h"
#include "permissions/PermissionCenter.h"
#include "permissions/Permissions.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "settings/SettingsKeys.h"
#include "kit/DecorativeMotion.h"
#include "ui/flow/FlowArtwork.h"
#include "ui/flow/RunConfirmationAlert.h"
#include "ui/flow/FlowScreen.h"
#include "ui/flow/ResultHighlights.h"
#include "ui/sheets/CleaningQuitSheet.h"
#include "ui/sheets/RunningAppsSheetPresenter.h"
#include "kit/KitSetup.h"
#include "app/QtLogSink.h"

namespace sorvanto {

namespace {

// How long held-back start-up work waits for a main window that draws no frame.
constexpr int kFirstFrameFallbackMs = 5000;

QUrl qmlFile(const char* file) { return QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/") + QString::fromLatin1(file)); }

}  // namespace

SorvantoApp::SorvantoApp(QQmlApplicationEngine& engine, StartupOptions options)
    : engine_(engine),
      options_(options),
      executor_(std::make_shared<QueuedMainExecutor>(QCoreApplication::instance())) {}

SorvantoApp::~SorvantoApp() {
    healthAlerts_.reset();
    healthNotifications_.reset();
    // The windows refer to the state; they go first.
    for (auto* window : {panelWindow_.data(), aboutWindow_.data(), settingsWindow_.data(), mainWindow_.data()}) {
        delete window;
    }
    panel_.reset();
    menuBarExtra_.reset();
    menuBarLabel_.reset();
}

StartupSteps SorvantoApp::liveSteps() {
    StartupSteps steps;
    steps.bindShowMenuBarIcon = [this] {
        showMenuBarIcon_ =
            platform::UserDefaults::standard().boolValue(MenuBarExtra::kShowMenuBarIconKey).value_or(true);
    };
    // The file systems of this platform have no dataless cloud placeholders that a read would
    // download, so there is nothing to switch off.
    steps.turnOffDatalessMaterialization = [] {};
    steps.createAppState = [this] { appState_ = std::make_unique<AppState>(AppState::Runtime::live(executor_)); };
    // The settings' defaults with the health-alert defaults for the startup volume; then the
    // protection defaults and the block that starts or stops real-time protection, and the
    // health alerts' start.
    steps.registerSettingsDefaults = [] { SettingsKeys::registerDefaults(); };
    steps.registerProtectionDefaults = [this](bool runningUnderTests) {
        // The scan settings' defaults, the real-time switches' own, and once per process the
        // monitor started or stopped as its switch says (never in the application's tests).
        if (runningUnderTests) ProtectionMonitor::runningUnderTests() = true;
        auto executor = executor_;
        ProtectionScanOptions::setLaunch({
            [] { ProtectionMonitorControls::registerDefaults(); },
            [executor](std::function<void()> block) { executor->post(std::move(block)); },
            [] { ProtectionMonitorService::shared().launch(); },
        });
        ProtectionScanOptions::registerDefaults();
    };
    steps.startHealthAlerts = [this] {
        // The alerts go through the desktop's notification service; their answers come back to
        // the alerts, which bring the main window forward or ask before a force quit.
        healthNotifications_ = std::make_unique<HealthNotifications>(DesktopNotifications::shared());
        auto env = monitor::HealthAlerts::Environment::live(*executor_, platform::UserDefaults::standard(),
                                                            monitor::RunningAppsMonitor::shared(*executor_));
        env.deliver = [this](const monitor::HealthIssue& issue, std::function<void(bool)> done) {
            healthNotifications_->deliver(issue, std::move(done));
        };
        env.activate = [this] { openMainWindow(); };
        env.confirmForceQuit = [](const std::string& name) {
            const auto [message, detail] = HealthNotifications::forceQuitQuestion(name);
            QMessageBox alert;
            alert.setIcon(QMessageBox::Warning);
            alert.setTextFormat(Qt::PlainText);
            alert.setText(QString::fromStdString(message));
            alert.setInformativeText(QString::fromStdString(detail));
            QPushButton* forceQuit =
                alert.addButton(QString::fromStdString(sorvanto::tr("Force Quit")), QMessageBox::AcceptRole);
            alert.addButton(QString::fromStdString(sorvanto::tr("Cancel")), QMessageBox::RejectRole);
            alert.setDefaultButton(forceQuit);
            alert.exec();
            return alert.clickedButton() == static_cast<QAbstractButton*>(forceQuit);
        };
        healthAlerts_ = std::make_unique<monitor::HealthAlerts>(*executor_, std::move(env));
        healthNotifications_->setResponder(
            [this](const monitor::HealthAlerts::Response& response) { healthAlerts_->handle(response); });
        // The settings pane asks for the permission to notify when the alerts are switched on.
        auto settings = HealthAlertSettings::Runtime::live();
        settings.requestNotifications = [] {
            PermissionCenter::shared().refreshNotifications([] { PermissionCenter::shared().requestNotifications(); });
        };
        HealthAlertSettings::setDefaultRuntime(settings);
        healthAlerts_->start();
    };
    // Cleaning runs ask the user to quit the applications that hold their files in the
    // running-apps sheet.
    steps.installQuitAppsHook = [] { CleaningQuitSheet::install(); };
    steps.createUpdater = [this] {
        // What an application update cut short by a quit or a crash left behind is swept off the
        // main thread.
        if (const auto home = platform::currentUserHome()) AppActions::sweepUpdateLeftoversInBackground(*home);
        // Sorvanto is installed as a package: the system's package service updates it.
        // Its answers show in the Settings window when that is open (its "Check Now…" asked),
        // else in the main window, brought forward.
        AppUpdater::installBackend(
            PackageUpdater::backend(platform::PackageKit::live(), platform::UserDefaults::standard(),
                                    PackageUpdater::alertPresenter([this] { return alertWindow(); })));
        AppUpdater::shared();
    };
    steps.startUpdater = [] { AppUpdater::shared().startUpdater(); };
    steps.refreshPermissions = [] { PermissionCenter::shared().refresh(); };
    steps.checkHelperDaemon = [] {
        // Only asks whether the helper answers, in the background: a silent one reads as
        // unavailable and is repaired when the user allows it again, never with a password
        // prompt nobody asked for. The centre holds the check back until the main window's
        // first frame (FirstFrameGate), and runs it then.
        PermissionCenter::shared().checkSystemHelper();
    };
    return steps;
}

bool SorvantoApp::start() {
    // The answers of the permissions layer for the file walker and scanners, and the process's
    // permission centre, before anything can scan or show a permission.
    Permissions::install();
    LivePermissionSystem::installShared(executor_);
    // What module controllers call of the cleaning executor: the run, its options and the
    // questions of the smart selection.
    // The modules' records and the collaborators they give the cleaning executor.
    CleanupModule::install();
    PerformanceDefinition::install();
    ApplicationsModule::install(RunningAppsSheetPresenter::live());
    ProtectionModule::install(RunningAppsSheetPresenter::live());
    CheckupModule::install(RunningAppsSheetPresenter::live());
    SpaceMapDefinition::install();
    ClutterDefinition::install();
    MailQuitAlert::install(executor_);
    CleanupPerformer::Collaborators collaborators;
    CleanupModule::provide(collaborators);
    // After an application's custom action, the run's log says what its actions left for the
    // user and which of its extensions the system still lists.
    collaborators.extensionRemovalStatus = [](const CleanItem& item) {
        return AppExtensionInventory::removalStatus(item);
    };
    // After an update, the log says where a retained previous version is.
    collaborators.updateRecoveryNote = [](const std::string& appPath, const std::string& home) {
        return AppUpdateRecovery::note(appPath, home);
    };
    // A dry run of an uninstall or a reset says which jobs it would stop and which files it would
    // move to the Trash.
    collaborators.customDryRunLines = [](const CleanItem& item) -> std::optional<std::vector<std::string>> {
        const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
        if (!custom || (custom->actionID != "uninstall" && custom->actionID != "reset")) return std::nullopt;
        return AppActions::dryRunLines(item);
    };
    OrchestrationServices services;
    CleaningServices::fill(services, collaborators);
    // A scan that ran the malware scanner shows the protection status tile with its results.
    services.isMalwareScanner = ProtectionModule::isMalwareScanner;
    // An application item starts with the files the inventory proved to be its own.
    services.defaultResourceIDs = [](const CleanItem& item) { return item.defaultResourceIDs(); };
    // A reset offers an application's data only, as the inventory classes it.
    services.resetItem = AppResetPolicy::item;
    services.resetDataKind = [](const AppResource& resource) { return resource.resetDataKind(); };
    // Run confirmations are asked in the main window's alert.
    services.presentRunConfirmation = RunConfirmationAlert::shared().presenter();
    OrchestrationServices::install(services);
    // The results screens' highlight tiles, chosen per module.
    FlowScreen::setHighlightBuilder([](const ModuleController& controller, const ScanResult& result) {
        return ResultHighlights::make(controller, result);
    });
    // The hero artwork, the ribbon backdrop and the product mark of the flow screens.
    FlowArtwork::install();

    // The running-apps sheet is made with the application's engine.
    RunningAppsSheetPresenter::setEngine(&engine_);

    runStartup(liveSteps(), options_);

    auto& systemMonitor = monitor::SystemMonitor::shared(*executor_);
    menuBarLabel_ = std::make_unique<MenuBarLabel>(
        platform::UserDefaults::standard(), *executor_,
        MenuBarLabel::Monitor{
            .start = [&systemMonitor] { systemMonitor.start(); },
            .stop = [&systemMonitor] { systemMonitor.stop(); },
            .cpuLoad = [&systemMonitor] { return systemMonitor.cpuLoad(); },
            .onChange = [&systemMonitor](std::function<void()> handler) { systemMonitor.onChange(std::move(handler)); },
        });
    panel_ = std::make_unique<MenuBarPanel>(
        systemMonitor, &monitor::RunningAppsMonitor::shared(*executor_),
        MenuBarPanel::Actions{
            .openMain = [this](std::optional<ModuleKind> module) { openMainWindow(module); },
            .settings = [this] { openSettings(); },
            .quit = [this] { quit(); },
            .snapshot = [] { return ActivitySnapshot::live(StatsStore::shared()); },
            .showRecommendations =
                [] { return platform::UserDefaults::standard().boolValue("menu.showRecommendations").value_or(true); },
        });
    menuBarExtra_ = std::make_unique<MenuBarExtra>(*menuBarLabel_, AppUpdater::shared(),
                                                   platform::UserDefaults::standard(), *executor_,
                                                   MenuBarExtra::Actions{
                                                       .openPanel = [this] { openPanel(); },
                                                       .about = [this] { showAbout(); },
                                                       .settings = [this] { openSettings(); },
                                                       .quit = [this] { quit(); },
                                                   });
    connect(menuBarExtra_.get(), &MenuBarExtra::shownChanged, this, &SorvantoApp::menuBarExtraShownChanged);

    // The main window is not multisampled: a multisampled surface, or canvas layer (RootView),
    // holds the whole window four times over. Its shapes are drawn smooth by layers of their own
    // (SmoothShape) the size of the shape.
    mainWindow_ = createWindow(
        "MainWindow.qml", /*multisampled=*/false,
        {
            {QStringLiteral("appState"), QVariant::fromValue(appState_.get())},
            {QStringLiteral("permissions"), QVariant::fromValue(static_cast<QObject*>(&PermissionCenter::shared()))},
            {QStringLiteral("application"), QVariant::fromValue(static_cast<QObject*>(this))},
        });
    if (!mainWindow_) return false;
    mainWindow_->setObjectName(QString::fromLatin1(kMainWindowIdentifier));
    // What no first screen needs runs once the window has drawn (or could have: a window the
    // desktop never exposes still lets it run after a few seconds).
    FirstFrameGate::shared().watch(*mainWindow_, kFirstFrameFallbackMs);
    // The desktop's title-bar buttons: reading them may run a settings tool for a while, so it
    // waits for the first frame and runs off the interface thread; the window shows the
    // desktop's default layout until then.
    FirstFrameGate::shared().whenOpen([this] {
        auto environment = windowButtonsEnvironment_.value_or(platform::WindowButtons::Environment::live());
        if (options_.runningUnderTests && !windowButtonsEnvironment_) {
            environment.variable = [](const char*) { return std::string(); };
        }
        windowButtonsRead_ = concurrency::Task::detached([environment, executor = executor_] {
            const auto layout = platform::WindowButtons::read(environment);
            executor->post([layout] { ShellRules::setDesktopWindowButtons(layout); });
        });
    });
    DecorativeMotion::shared().install();
    // "Review" on a real-time detection's notification brings the window forward on Protection.
    connect(&ProtectionNotifications::shared(), &ProtectionNotifications::reviewRequested, this,
            [this] { openMainWindow(ModuleKind::protection); });
    return true;
}

QQuickWindow* SorvantoApp::createWindow(const char* file, bool multisampled, const QVariantMap& properties) {
    QQmlComponent component(&engine_, qmlFile(file));
    const auto failed = [&component] {
        for (const auto& error : component.errors()) qCWarning(appLog, "%s", qPrintable(error.toString()));
        return nullptr;
    };
    if (component.isError()) return failed();
    // Made in two steps so that the surface format is set before the window is shown.
    QObject* object = component.beginCreate(engine_.rootContext());
    if (!object) return failed();
    component.setInitialProperties(object, properties);
    // Stock controls, their menus and the dialogs shown in the window are drawn dark.
    if (auto* window = qobject_cast<QQuickWindow*>(object)) KitSetup::applyPalette(*window);
    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
        QSurfaceFormat format = window->requestedFormat();
        format.setSamples(multisampled ? KitSetup::kWindowSamples : 0);
        window->setFormat(format);
        // Everything is drawn back to front, as it looks the same: without the depth buffer the
        // opaque and the blended passes share their pipelines (each one fewer shader for the
        // software renderer to compile) and the window holds no depth buffer.
        QQuickGraphicsConfiguration graphics = window->graphicsConfiguration();
        graphics.setDepthBufferFor2D(false);
        window->setGraphicsConfiguration(graphics);
    }
    component.completeCreate();
    if (component.isError()) {
        delete object;
        return failed();
    }
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        return nullptr;
    }
    static_cast<QObject*>(window)->setParent(this);
    DecorativeMotion::shared().watch(window);
    return window;
}

void SorvantoApp::openMainWindow(std::optional<ModuleKind> module) {
    if (!mainWindow_) return;
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
    if (module) appState_->select(*module);
}

void SorvantoApp::openPanel(const std::optional<QString>& page, bool keepOpen) {
    if (!ensurePanelWindow()) return;
    if (panelWindow_->property("detached").toBool()) panelWindow_->hide();
    panelWindow_->setProperty("detached", false);
    panelWindow_->setProperty("keepOpen", keepOpen);
    if (page) panel_->show(*page);
    // Under the tray, at the top right of the screen it shows on.
    if (QScreen* screen = panelWindow_->screen()) {
        const QRect area = screen->availableGeometry();
        panelWindow_->setPosition(area.right() - panelWindow_->width() - 8, area.top() + 8);
    }
    panelWindow_->show();
    panelWindow_->raise();
    panelWindow_->requestActivate();
}

bool SorvantoApp::ensurePanelWindow() {
    if (!panelWindow_) {
        panelWindow_ =
            createWindow("MenuBarPanelWindow.qml", true,
                         {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(panel_.get()))}});
    }
    return panelWindow_ != nullptr;
}

void SorvantoApp::openPanelWindow() {
    if (!ensurePanelWindow()) return;
    // The frame changes with the kind of window: a shown panel is hidden first.
    if (!panelWindow_->property("detached").toBool()) panelWindow_->hide();
    panelWindow_->setProperty("detached", true);
    panelWindow_->setProperty("keepOpen", true);
    if (!panelWindow_->isVisible() && mainWindow_) {
        // Beside the main window's top right, where its More button is, inside the screen.
        const QRect main = mainWindow_->geometry();
        QPoint at(main.right() - panelWindow_->width() - 24, main.top() + 64);
        if (QScreen* screen = mainWindow_->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panelWindow_->width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - panelWindow_->height())));
        }
        panelWindow_->setPosition(at);
    }
    panelWindow_->show();
    panelWindow_->raise();
    panelWindow_->requestActivate();
}

void SorvantoApp::openSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = createWindow(
            "SettingsWindow.qml", true,
            {
                {QStringLiteral("permissions"),
                 QVariant::fromValue(static_cast<QObject*>(&PermissionCenter::shared()))},
                {QStringLiteral("updater"), QVariant::fromValue(static_cast<QObject*>(&AppUpdater::shared()))},
                {QStringLiteral("application"), QVariant::fromValue(static_cast<QObject*>(this))},
            });
        // Closing Settings hands the keyboard back to the main window when it shows, also where
        // no window manager does that.
        if (settingsWindow_) {
            connect(settingsWindow_, &QWindow::visibleChanged, this, [this](bool visible) {
                if (!visible && mainWindow_ && mainWindow_->isVisible()) mainWindow_->requestActivate();
            });
        }
    }
    if (!settingsWindow_) return;
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->requestActivate();
}

bool SorvantoApp::openSettingsPane(const QString& pane) {
    openSettings();
    if (!settingsWindow_) return false;
    QVariant selected;
    QMetaObject::invokeMethod(settingsWindow_, "selectPane", Q_RETURN_ARG(QVariant, selected), Q_ARG(QVariant, pane));
    return selected.toBool();
}

void SorvantoApp::showAbout() {
    if (!aboutWindow_) aboutWindow_ = createWindow("AboutWindow.qml", true, {});
    if (!aboutWindow_) return;
    // Over the middle of the main window when it shows (asked from its More menu), as a panel of
    // that window; the desktop places it otherwise.
    if (!aboutWindow_->isVisible() && mainWindow_ && mainWindow_->isVisible()) {
        aboutWindow_->setTransientParent(mainWindow_);
        const QRect main = mainWindow_->geometry();
        aboutWindow_->setPosition(main.center() - QPoint(aboutWindow_->width() / 2, aboutWindow_->height() / 2));
    }
    aboutWindow_->show();
    aboutWindow_->raise();
    aboutWindow_->requestActivate();
}

std::string SorvantoApp::alertWindow() {
    if (settingsWindow_ && settingsWindow_->isVisible()) {
        settingsWindow_->raise();
        settingsWindow_->requestActivate();
        return "settings";
    }
    openMainWindow();
    return "main";
}

void SorvantoApp::quit() { QCoreApplication::quit(); }

}  // namespace sorvanto
