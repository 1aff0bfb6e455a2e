#pragma once
// The application: its start-up sequence and its three scenes, the main window (identifier
// "main", showing the root view with the one AppState), the Settings window (which never gets
// the AppState) and the menu-bar extra (inserted while "showMenuBarIcon" is on). There is no
// code that runs at quit: everything persisted is written when it changes.

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>
#include <optional>
#include <string>

#include "app/AppState.h"
#include "app/MenuBarExtra.h"
#include "app/MenuBarLabel.h"
#include "app/MenuBarPanel.h"
#include "app/Startup.h"
#include "model/ModuleKind.h"
#include "platform/WindowButtons.h"
#include "platform/concurrency/MainExecutor.h"
#include "platform/concurrency/Task.h"

namespace sorvanto {

class HealthNotifications;
namespace monitor {
class HealthAlerts;
}

class SorvantoApp : public QObject {
    Q_OBJECT
    // Whether the menu-bar icon shows in a system tray; without it the main window offers its own
    // way to Settings.
    Q_PROPERTY(bool menuBarExtraShown READ menuBarExtraShown NOTIFY menuBarExtraShownChanged)

public:
    static constexpr const char* kMainWindowIdentifier = "main";

    explicit SorvantoApp(QQmlApplicationEngine& engine, StartupOptions options = StartupOptions::forApplication());
    ~SorvantoApp() override;

    // Runs the start-up sequence, then builds the scenes and shows the main window. False when
    // the main window could not be made.
    bool start();

    // Where the desktop's title-bar button layout is read from, after the main window's first
    // frame: the live session (under tests, no desktop at all) unless a test gives its own.
    // Before start().
    void setWindowButtonsEnvironment(platform::WindowButtons::Environment environment) {
        windowButtonsEnvironment_ = std::move(environment);
    }

    // The live start-up steps (empty members are the subsystems that install themselves later).
    StartupSteps liveSteps();

    AppState& appState() { return *appState_; }
    QQuickWindow* mainWindow() const { return mainWindow_.data(); }

    // Brings the main window back (it is hidden, not destroyed, when closed) and, when given a
    // module, selects it. The menu-bar panel's open-main action.
    void openMainWindow(std::optional<ModuleKind> module = std::nullopt);
    Q_INVOKABLE void openSettings();
    // The Settings window's "Open Permission Setup…": the main window first, brought forward.
    Q_INVOKABLE void showMainWindow() { openMainWindow(); }
    // Opens the Settings window on one pane: "notifications" (the health alerts). False for a
    // pane that is not there.
    bool openSettingsPane(const QString& pane);
    QQuickWindow* settingsWindow() const { return settingsWindow_.data(); }
    Q_INVOKABLE void showAbout();
    // Opens the menu-bar panel near the top right of the screen, on `page` ("" for the tiles);
    // without one it shows the page that was open when it last closed.
    // `keepOpen`: it stays open when it loses focus (screenshots).
    void openPanel(const std::optional<QString>& page = std::nullopt, bool keepOpen = false);
    // The panel as a window of its own, with the desktop's frame, over the main window: how the
    // main window's More menu shows it where no tray icon does.
    Q_INVOKABLE void openPanelWindow();
    QQuickWindow* panelWindow() const { return panelWindow_.data(); }
    MenuBarPanel* menuBarPanel() const { return panel_.get(); }
    Q_INVOKABLE void quit();
    bool menuBarExtraShown() const { return menuBarExtra_ && menuBarExtra_->isShown(); }

signals:
    void menuBarExtraShownChanged();

private:
    // A window from the shell's QML; `multisampled` asks for KitSetup::kWindowSamples.
    QQuickWindow* createWindow(const char* file, bool multisampled, const QVariantMap& properties);
    // The window an application alert shows in ("settings" while Settings is open, else "main"),
    // brought forward.
    std::string alertWindow();
    // Makes the panel's window once; false when it could not be made.
    bool ensurePanelWindow();

    QQmlApplicationEngine& engine_;
    StartupOptions options_;
    std::shared_ptr<concurrency::MainExecutor> executor_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<MenuBarLabel> menuBarLabel_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    std::unique_ptr<MenuBarPanel> panel_;
    QPointer<QQuickWindow> panelWindow_;
    bool showMenuBarIcon_ = true;
    QPointer<QQuickWindow> mainWindow_;
    QPointer<QQuickWindow> settingsWindow_;
    QPointer<QQuickWindow> aboutWindow_;
    // The health alerts, started at launch and running for the life of the process.
    std::unique_ptr<HealthNotifications> healthNotifications_;
    std::unique_ptr<monitor::HealthAlerts> healthAlerts_;
    std::optional<platform::WindowButtons::Environment> windowButtonsEnvironment_;
    // The read of the desktop's button layout, cancelled and joined first when the application goes.
    concurrency::Task windowButtonsRead_;
};

}  // namespace sorvanto
