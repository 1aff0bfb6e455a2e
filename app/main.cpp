// The application's entry.
//
//   Sorvanto [--screenshot FILE [--delay MS] [--scan MODULE]...]
// With --screenshot the main window is saved as a PNG once it has been shown (after MS
// milliseconds, default 1500) and the application quits: how screens are checked on a virtual
// display. --scan starts a module's scan as the Scan button would, so that busy and finished
// states can be looked at. --system-root DIR and --home DIR point the application at a
// Mac-shaped tree (the system root its system paths lie under, and the user's home folder), as
// scripts/demo builds one.

#include <QApplication>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

#include "app/SorvantoApp.h"
#include "platform/SystemPaths.h"
#include "ui/kit/KitSetup.h"
#include "ui/manager/ManagerSession.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)

int main(int argc, char** argv) {
    sorvanto::KitSetup::prepareGraphics();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvanto"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANTO_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("quendrel.com"));

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the main window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait MS milliseconds before the screenshot."),
                                   QStringLiteral("MS"), QStringLiteral("1500"));
    const QCommandLineOption scan(QStringLiteral("scan"), QStringLiteral("Start the scan of MODULE once the window shows."),
                                  QStringLiteral("MODULE"));
    const QCommandLineOption systemRoot(QStringLiteral("system-root"),
                                        QStringLiteral("Read the system's folders under DIR instead of /."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Use DIR as the user's home folder."),
                                  QStringLiteral("DIR"));
    options.addOption(systemRoot);
    options.addOption(home);
    options.addOption(screenshot);
    options.addOption(delay);
    options.addOption(scan);
    options.process(application);
    // Before anything reads the system paths or the home folder (settings, scans, runs).
    if (options.isSet(systemRoot)) {
        sorvanto::platform::SystemPaths::setCurrent({options.value(systemRoot).toStdString()});
    }
    if (options.isSet(home)) ::setenv("HOME", options.value(home).toLocal8Bit().constData(), 1);

    sorvanto::KitSetup::installApplication();
    QQmlApplicationEngine engine;
    sorvanto::KitSetup::installEngine(engine);
    sorvanto::ManagerSession::installEngine(engine);

    sorvanto::SorvantoApp app(engine);
    if (!app.start()) return 1;

    for (const QString& module : options.values(scan)) {
        const auto kind = sorvanto::moduleKindFromRaw(module.toStdString());
        if (!kind) {
            std::fprintf(stderr, "Sorvanto: no module named %s\n", qPrintable(module));
            return 2;
        }
        QTimer::singleShot(0, &app, [&app, kind] { app.appState().controller(*kind).startScan(); });
    }

    if (options.isSet(screenshot)) {
        QQuickWindow* window = app.mainWindow();
        const QString file = options.value(screenshot);
        QTimer::singleShot(options.value(delay).toInt(), &app, [window, file]() {
            const bool saved = window && window->grabWindow().save(file);
            if (!saved) std::fprintf(stderr, "Sorvanto: could not save %s\n", qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return application.exec();
}
