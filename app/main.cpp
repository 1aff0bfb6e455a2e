// The application's entry: one QML engine showing the main window.
//
//   Sorvanto [--screenshot FILE [--delay MS]]
// With --screenshot the window is saved as a PNG once it has been shown (after MS milliseconds,
// default 1500) and the application quits: how screens are checked on a virtual display.

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#include "ui/kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

int main(int argc, char** argv) {
    sorvanto::KitSetup::prepareGraphics();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Sorvanto"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("quendrel.com"));

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait MS milliseconds before the screenshot."),
                                   QStringLiteral("MS"), QStringLiteral("1500"));
    options.addOption(screenshot);
    options.addOption(delay);
    options.process(app);

    sorvanto::KitSetup::installApplication();
    QQmlApplicationEngine engine;
    sorvanto::KitSetup::installEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/MainWindow.qml")));
    if (engine.rootObjects().isEmpty()) return 1;

    if (options.isSet(screenshot)) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        if (!window) return 1;
        const QString file = options.value(screenshot);
        QTimer::singleShot(options.value(delay).toInt(), &app, [window, file]() {
            const bool saved = window->grabWindow().save(file);
            if (!saved) std::fprintf(stderr, "Sorvanto: could not save %s\n", qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
