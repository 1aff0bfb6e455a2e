// The application's entry.
//
//   Sorvanto [--screenshot FILE [--delay MS] [--scan MODULE]...]
// With --screenshot the main window is saved as a PNG once it has been shown (after MS
// milliseconds, default 1500) and the application quits: how screens are checked on a virtual
// display. --scan starts a module's scan as the Scan button would, so that busy and finished
// states can be looked at. --system-root DIR and --home DIR point the application at a
// made-up tree (the system root its system paths lie under, and the user's home folder), as
// scripts/demo builds one. --show-sheet running-apps|quit-apps brings up the running-apps sheet
// (generic, or as a cleaning run asks) over made-up applications that no quit reaches, and
// --without-full-disk-access makes the access probes answer denied, so that those screens can
// be looked at. --tool TOOL opens My Tools and starts that tool as its card's "Scan" would
// (a folder tool on its card's first folder). --show-panel PAGE opens the Sorvanto Menu's panel on its tiles or one
// page (and
// --screenshot then saves the panel); --with-app-concerns puts made-up applications that need
// attention behind the panel's concerns row and "apps" page. --show-settings PANE opens the
// Settings window on a page (general, scanning, notifications, checkup, menu, protection,
// ignoreList), and --screenshot then saves it. --report-startup FILE
// writes how the start went (the first frame's time, the processor time and memory then, and the memory a second later;
// app/StartupReport.h) to FILE and quits: what bench/startup measures. --report-rest prints
// "Sorvanto: at rest" on standard output each time the active main window has drawn nothing for
// a second (its motion has come to rest): where bench/idle starts measuring.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/AppConcernsDemo.h"
#include "app/CommandLineNames.h"
#include "app/QtLogSink.h"
#include "app/ShellLayout.h"
#include "app/SorvantoApp.h"
#include "app/StartupReport.h"
#include "modules/protection/engine/YaraXEngine.h"
#include "permissions/Permissions.h"
#include "platform/OwnFolders.h"
#include "platform/SystemPaths.h"
#include "platform/UserFolders.h"
#include "platform/UserHome.h"
#include "platform/WindowButtons.h"
#include "platform/concurrency/Task.h"
#include "ui/flow/ToolsScreen.h"
#include "kit/KitSetup.h"
#include "ui/manager/ManagerSession.h"
#include "ui/sheets/CleaningQuitSheet.h"
#include "ui/sheets/RunningAppsSheetDemo.h"
#include "ui/sheets/RunningAppsSheetPresenter.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionModulePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_HealthAlertsPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_CheckupPanePlugin)

int main(int argc, char** argv) {
    // Pictures are drawn and blurred in large passing buffers (the backdrop, the heroes, the
    // shadows). By default the allocator raises its threshold for separate mappings to the size
    // of the first such buffer freed and keeps the later ones in its heaps, resident after they
    // are freed; a fixed threshold gives every large buffer back when it is done.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QCommandLineParser options;
    options.addHelpOption();
    const auto [scan, tool, showPanel, showSettings, screenshot, delay, systemRoot, home, showSheet, withoutAccess,
                reportStartup, reportRest, withAppConcerns] = sorvanto::CommandLineNames::addOptions(options);
    // Help is printed without a display: asked for, it is answered before any window system is
    // opened.
    if (sorvanto::CommandLineNames::asksForHelp(argc, argv)) {
        QCoreApplication help(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Sorvanto"));
        QCoreApplication::setApplicationVersion(QStringLiteral(SORVANTO_VERSION));
        // Options meant for the window system (-platform) are no error here.
        [[maybe_unused]] const bool parsed = options.parse(QCoreApplication::arguments());
        options.showHelp(0);
    }
    // Each window asks for multisampling itself (SorvantoApp): the main window has none.
    sorvanto::KitSetup::prepareGraphics(/*multisampleEveryWindow=*/false);
    // The YARA library stays set up for the application's whole life, and is torn down last.
    const sorvanto::YaraLibrary yara;
    QApplication application(argc, argv);
    // The core's log messages go through Qt's logging from here on.
    sorvanto::QtLogSink::install();
    // The program's name as this platform writes it, so that what Qt keeps by that name (its
    // caches) lies in the application's own folders; people read the display name.
    QApplication::setApplicationName(QString::fromLatin1(sorvanto::platform::OwnFolders::kName));
    QApplication::setApplicationDisplayName(QStringLiteral("Sorvanto"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANTO_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("quendrel.com"));
    // The desktop matches the windows to the menu entry by this id: its icon, its name, one group.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quendrel.Sorvanto"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("com.quendrel.Sorvanto"), QIcon(QStringLiteral(":/sorvanto/app/AppIcon.svg"))));
    options.process(application);
    // The window's own buttons go where the desktop puts its title-bar buttons: where its
    // desktop puts them by default until its settings are read, after the first frame.
    sorvanto::ShellLayout::setWindowButtons(
        sorvanto::platform::WindowButtons::expected(sorvanto::platform::WindowButtons::Environment::live()));
    // Before anything reads the system paths or the home folder (settings, scans, runs).
    if (options.isSet(systemRoot)) {
        sorvanto::platform::SystemPaths::setCurrent({options.value(systemRoot).toStdString()});
    }
    // The one place the home is resolved: every reader below takes it from here, and a tool run for
    // the user gets it as its HOME; the process's own environment is left as it was.
    sorvanto::platform::setCurrentUserHome(sorvanto::platform::startHome(
        options.isSet(home) ? std::optional<std::string>(options.value(home).toLocal8Bit().toStdString())
                            : std::nullopt));
    // What this start makes and the next can reuse (blurred artwork, compiled shaders), before
    // the first window starts its graphics.
    if (const auto user = sorvanto::platform::currentUserHome()) {
        const std::string cache = sorvanto::platform::OwnFolders::cache(*user);
        // Qt kept its caches by the application's earlier name beside this folder: that one goes.
        sorvanto::KitSetup::removeStrayCacheFolder(
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).toStdString() +
                "/Sorvanto",
            cache);
        sorvanto::KitSetup::useCacheFolder(cache);
    }
    if (options.isSet(withoutAccess)) {
        auto runtime = sorvanto::Permissions::Runtime::live();
        runtime.privacyControls = true;
        runtime.open = [](const std::string&) { return EPERM; };
        sorvanto::Permissions::setRuntime(runtime);
    }
    const QString sheet = options.value(showSheet);
    if (options.isSet(showSheet) && sheet != QLatin1String("running-apps") && sheet != QLatin1String("quit-apps")) {
        std::fprintf(stderr, "Sorvanto: no sheet named %s\n", qPrintable(sheet));
        return 2;
    }

    sorvanto::KitSetup::installApplication();
    QQmlApplicationEngine engine;
    sorvanto::KitSetup::installEngine(engine);
    sorvanto::ManagerSession::installEngine(engine);

    // Made before the application so that it outlives the panel that shows it.
    std::unique_ptr<sorvanto::AppConcernsDemo> concernsDemo;
    sorvanto::SorvantoApp app(engine);
    if (!app.start()) return 1;
    if (options.isSet(withAppConcerns) && app.menuBarPanel()) {
        concernsDemo = std::make_unique<sorvanto::AppConcernsDemo>();
        app.menuBarPanel()->setRunningApps(&concernsDemo->monitor());
    }

    for (const QString& module : options.values(scan)) {
        const auto kind = sorvanto::moduleKindFromRaw(module.toStdString());
        if (!kind || !sorvanto::hasScanFlow(*kind)) {
            std::fprintf(stderr, "Sorvanto: no module with a scan named %s (one of: %s)\n", qPrintable(module),
                         qPrintable(sorvanto::CommandLineNames::modules().join(QStringLiteral(", "))));
            return 2;
        }
        QTimer::singleShot(0, &app, [&app, kind] { app.appState().controller(*kind).startScan(); });
    }

    if (options.isSet(tool)) {
        const auto kind = sorvanto::CommandLineNames::tool(options.value(tool));
        if (!kind) {
            std::fprintf(stderr, "Sorvanto: no tool named %s (one of: %s)\n", qPrintable(options.value(tool)),
                         qPrintable(sorvanto::CommandLineNames::tools().join(QStringLiteral(", "))));
            return 2;
        }
        QTimer::singleShot(0, &app, [&app, kind] {
            app.appState().select(sorvanto::ModuleKind::myTools);
            std::optional<std::string> folder;
            if (sorvanto::ToolsScreen::isFolderTool(*kind)) {
                const std::string home = sorvanto::platform::currentUserHome().value_or(std::string());
                folder =
                    *kind == sorvanto::ToolKind::downloads ? sorvanto::platform::UserFolders::of(home).downloads : home;
            }
            app.appState().startTool(*kind, folder);
        });
    }

    // Waits for the sheet on a worker thread, as a cleaning run would; ended (and the sheet with
    // it) when the application quits.
    std::optional<sorvanto::concurrency::Task> sheetTask;
    if (options.isSet(showSheet)) {
        QTimer::singleShot(0, &app, [&sheetTask, quitApps = sheet == QLatin1String("quit-apps")] {
            sheetTask = sorvanto::concurrency::Task::detached([quitApps] {
                namespace Demo = sorvanto::RunningAppsSheetDemo;
                if (quitApps) {
                    sorvanto::CleaningQuitSheet::resolve(Demo::blockers(), sorvanto::RunningAppsSheetPresenter::live(),
                                                         Demo::runtime());
                } else {
                    try {
                        sorvanto::RunningAppsGate::resolve(Demo::requirements(), std::nullopt,
                                                           "These apps must be closed before the action can go on.",
                                                           sorvanto::RunningAppsSheetPresenter::live(),
                                                           Demo::runtime());
                    } catch (const std::exception& error) {
                        qCDebug(sorvanto::appLog, "the running-apps sheet ended: %s", error.what());
                    }
                }
            });
        });
    }

    if (options.isSet(reportStartup)) {
        if (!app.mainWindow()) return 1;
        auto* reporter = new sorvanto::StartupReporter(*app.mainWindow(), options.value(reportStartup), 1000, &app);
        QObject::connect(reporter, &sorvanto::StartupReporter::finished, &app, [](bool ok) {
            if (!ok) std::fprintf(stderr, "Sorvanto: could not write the start-up report\n");
            QCoreApplication::exit(ok ? 0 : 1);
        });
    }

    if (options.isSet(reportRest)) {
        if (!app.mainWindow()) return 1;
        auto* reporter = new sorvanto::RestReporter(*app.mainWindow(), 1000, &app);
        QObject::connect(reporter, &sorvanto::RestReporter::atRest, &app, [] {
            std::fputs("Sorvanto: at rest\n", stdout);
            std::fflush(stdout);
        });
    }

    if (options.isSet(showPanel)) {
        const QString page = options.value(showPanel);
        app.openPanel(page == QLatin1String("tiles") ? QString() : page, /*keepOpen=*/true);
    }

    if (options.isSet(showSettings) && !app.openSettingsPane(options.value(showSettings))) {
        std::fprintf(stderr, "Sorvanto: no settings pane named %s\n", qPrintable(options.value(showSettings)));
        return 2;
    }

    if (options.isSet(screenshot)) {
        QQuickWindow* window = options.isSet(showSettings) ? app.settingsWindow()
                               : options.isSet(showPanel)  ? app.panelWindow()
                                                           : app.mainWindow();
        const QString file = options.value(screenshot);
        QTimer::singleShot(options.value(delay).toInt(), &app, [window, file]() {
            const bool saved = window && window->grabWindow().save(file);
            if (!saved) std::fprintf(stderr, "Sorvanto: could not save %s\n", qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return application.exec();
}
