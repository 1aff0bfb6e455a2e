// Shows the results manager on a demo result, for looking at it, for screenshots and for the
// view tests' manual twin:
//   SorvantoManagerHost [--layout grouped|filtered|updates] [--module clutter|applications|cleanup]
//                       [--category ID] [--group ID] [--query TEXT] [--size WIDTHxHEIGHT]
//                       [--screenshot OUTPUT.png [--delay MS]]
// The demo's files live in a temporary folder that is removed on exit; image files of the result
// are written there as generated pictures, so that their thumbnails show. The default size is
// the main window's module content area beside the collapsed sidebar.

#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "ui/kit/KitSetup.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/ManagerSession.h"
#include "ui/manager/host/DemoResults.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)

namespace {

using namespace sorvanto;

// A picture for each image file of the result, in a colour of its own.
void writePictures(const std::vector<CleanCategory>& categories) {
    int n = 0;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                for (const auto& path : item.paths) {
                    if (!ImageThumbnails::isImagePath(path)) continue;
                    const QString file = QString::fromStdString(path);
                    QDir().mkpath(QFileInfo(file).absolutePath());
                    QImage picture(640, 427, QImage::Format_RGB32);
                    QPainter painter(&picture);
                    QLinearGradient sky(0, 0, 0, picture.height());
                    sky.setColorAt(0, QColor::fromHsv((200 + n * 47) % 360, 120, 240));
                    sky.setColorAt(1, QColor::fromHsv((230 + n * 47) % 360, 200, 120));
                    painter.fillRect(picture.rect(), sky);
                    painter.setBrush(QColor(255, 214, 120));
                    painter.setPen(Qt::NoPen);
                    painter.drawEllipse(QPointF(470, 130), 60, 60);
                    painter.setBrush(QColor(30, 60, 50));
                    painter.drawRect(0, 320, picture.width(), 107);
                    painter.end();
                    picture.save(file);
                    ++n;
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    KitSetup::prepareGraphics();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("SorvantoManagerHost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The results manager on a demo result."));
    parser.addHelpOption();
    const QCommandLineOption layoutOption(QStringLiteral("layout"), QStringLiteral("grouped, filtered or updates."),
                                          QStringLiteral("layout"), QStringLiteral("grouped"));
    const QCommandLineOption moduleOption(QStringLiteral("module"), QStringLiteral("clutter, applications or cleanup."),
                                          QStringLiteral("module"));
    const QCommandLineOption categoryOption(QStringLiteral("category"), QStringLiteral("The category to open on."),
                                            QStringLiteral("id"));
    const QCommandLineOption groupOption(QStringLiteral("group"), QStringLiteral("The group to open on."),
                                         QStringLiteral("id"));
    const QCommandLineOption queryOption(QStringLiteral("query"), QStringLiteral("A search text to start with."),
                                         QStringLiteral("text"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Window size."),
                                        QStringLiteral("WIDTHxHEIGHT"), QStringLiteral("1116x720"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"), QStringLiteral("Save the window and quit."),
                                        QStringLiteral("file"));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Milliseconds before the shot."),
                                         QStringLiteral("ms"), QStringLiteral("2500"));
    parser.addOptions({layoutOption, moduleOption, categoryOption, groupOption, queryOption, sizeOption, shotOption,
                       delayOption});
    parser.process(app);

    // Each layout is shown on the module and category that has it.
    const QString layout = parser.value(layoutOption);
    QString module = QStringLiteral("clutter");
    QString category = QStringLiteral("duplicates");
    if (layout == QLatin1String("filtered")) {
        category = QStringLiteral("largeFiles");
    } else if (layout == QLatin1String("updates")) {
        module = QStringLiteral("applications");
        category = QStringLiteral("updater");
    } else if (layout != QLatin1String("grouped")) {
        std::fprintf(stderr, "SorvantoManagerHost: unknown layout %s\n", qPrintable(layout));
        return 2;
    }
    if (parser.isSet(moduleOption)) {
        module = parser.value(moduleOption);
        category.clear();
    }
    if (parser.isSet(categoryOption)) category = parser.value(categoryOption);

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "SorvantoManagerHost: no temporary folder\n");
        return 1;
    }
    const std::string home = folder.filePath(QStringLiteral("home")).toStdString();
    const Date now = std::chrono::system_clock::now();
    ModuleKind kind = ModuleKind::clutter;
    std::vector<CleanCategory> categories;
    if (module == QLatin1String("clutter")) {
        categories = DemoResults::clutter(home, now);
    } else if (module == QLatin1String("applications")) {
        kind = ModuleKind::applications;
        categories = DemoResults::applications(home, now);
    } else if (module == QLatin1String("cleanup")) {
        kind = ModuleKind::cleanup;
        categories = DemoResults::cleanup(home);
    } else {
        std::fprintf(stderr, "SorvantoManagerHost: unknown module %s\n", qPrintable(module));
        return 2;
    }
    writePictures(categories);

    DemoResults::Controller demo(kind, std::move(categories), folder.filePath(QStringLiteral("state")).toStdString());
    const auto optional = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
    };
    demo.controller().openManager(optional(category), optional(parser.value(groupOption)));
    demo.pump();
    // Work the controller hands back to the GUI thread runs on the next turns of the loop.
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&demo] { demo.pump(); });
    pump.start(15);

    KitSetup::installApplication();
    QQmlApplicationEngine engine;
    KitSetup::installEngine(engine);
    ManagerSession::installEngine(engine);
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&demo.controller())},
                                 {QStringLiteral("width"), size.value(0).toInt()},
                                 {QStringLiteral("height"), size.value(1).toInt()},
                                 {QStringLiteral("query"), parser.value(queryOption)}});
    engine.load(QUrl(QStringLiteral("qrc:/manager-host/ManagerHost.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;

    if (parser.isSet(shotOption)) {
        const QString output = parser.value(shotOption);
        QTimer::singleShot(parser.value(delayOption).toInt(), &app, [window, output] {
            const QImage frame = window->grabWindow();
            if (frame.isNull() || !frame.save(output)) {
                std::fprintf(stderr, "SorvantoManagerHost: could not write %s\n", qPrintable(output));
                QCoreApplication::exit(1);
                return;
            }
            std::printf("SorvantoManagerHost: wrote %s (%dx%d)\n", qPrintable(output), frame.width(), frame.height());
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
