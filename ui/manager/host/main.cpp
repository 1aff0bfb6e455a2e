// Shows the results manager on a demo result, for looking at it, for screenshots and for the
// view tests' manual twin:
//   SorvantoManagerHost [--layout grouped|filtered|updates|uninstaller]
//                       [--module clutter|applications|cleanup] [--category ID] [--group ID]
//                       [--query TEXT] [--expand ITEM-ID] [--size WIDTHxHEIGHT]
//                       [--screenshot OUTPUT.png [--delay MS]]
// The demo's files live in a temporary folder that is removed on exit: a Mac-shaped tree that the
// host makes the system root and the home folder, as the application's --system-root and --home
// do. Image files of the result are written there as generated pictures, so that their
// thumbnails show. The "uninstaller" layout also installs a few applications there and lists
// them as the uninstaller finds them, the first one ticked and expanded to its files. --expand
// opens an item's row, and every kind group of an application's files, as a click would. The
// default size is the main window's module content area beside the collapsed sidebar.

#include <QColor>
#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "platform/SystemPaths.h"
#include "platform/UserHome.h"
#include "kit/KitSetup.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/ManagerSession.h"
#include "ui/manager/host/DemoApplications.h"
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

// An icon for each application bundle in the folder, where the demo's Info.plists say it lies: a
// rounded square in a colour of its own with the name's initial.
void writeApplicationIcons(const QString& folder) {
    int n = 0;
    for (const QFileInfo& bundle : QDir(folder).entryInfoList({QStringLiteral("*.app")}, QDir::Dirs, QDir::Name)) {
        const QString file = bundle.filePath() + QStringLiteral("/Contents/Resources/AppIcon.icns");
        QDir().mkpath(QFileInfo(file).absolutePath());
        QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, icon.height());
        fill.setColorAt(0, QColor::fromHsv((30 + n * 110) % 360, 150, 250));
        fill.setColorAt(1, QColor::fromHsv((60 + n * 110) % 360, 220, 170));
        painter.setBrush(fill);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(20, 20, 216, 216), 50, 50);
        QFont font = painter.font();
        font.setPixelSize(130);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(icon.rect(), Qt::AlignCenter, bundle.fileName().left(1));
        painter.end();
        QImageWriter writer(file, "icns");
        if (!writer.write(icon)) {
            std::fprintf(stderr, "SorvantoManagerHost: no icon at %s: %s\n", qPrintable(file),
                         qPrintable(writer.errorString()));
        }
        ++n;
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
    const QCommandLineOption layoutOption(QStringLiteral("layout"),
                                          QStringLiteral("grouped, filtered, updates or uninstaller."),
                                          QStringLiteral("layout"), QStringLiteral("grouped"));
    const QCommandLineOption moduleOption(QStringLiteral("module"), QStringLiteral("clutter, applications or cleanup."),
                                          QStringLiteral("module"));
    const QCommandLineOption categoryOption(QStringLiteral("category"), QStringLiteral("The category to open on."),
                                            QStringLiteral("id"));
    const QCommandLineOption groupOption(QStringLiteral("group"), QStringLiteral("The group to open on."),
                                         QStringLiteral("id"));
    const QCommandLineOption queryOption(QStringLiteral("query"), QStringLiteral("A search text to start with."),
                                         QStringLiteral("text"));
    const QCommandLineOption expandOption(QStringLiteral("expand"), QStringLiteral("An item to show expanded."),
                                          QStringLiteral("id"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Window size."),
                                        QStringLiteral("WIDTHxHEIGHT"), QStringLiteral("1116x720"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"), QStringLiteral("Save the window and quit."),
                                        QStringLiteral("file"));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Milliseconds before the shot."),
                                         QStringLiteral("ms"), QStringLiteral("2500"));
    parser.addOptions({layoutOption, moduleOption, categoryOption, groupOption, queryOption, expandOption, sizeOption,
                       shotOption, delayOption});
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
    } else if (layout == QLatin1String("uninstaller")) {
        module = QStringLiteral("applications");
        category = QStringLiteral("uninstaller");
    } else if (layout != QLatin1String("grouped")) {
        std::fprintf(stderr, "SorvantoManagerHost: unknown layout %s\n", qPrintable(layout));
        return 2;
    }
    if (parser.isSet(moduleOption)) {
        module = parser.value(moduleOption);
        category.clear();
    }
    if (parser.isSet(categoryOption)) category = parser.value(categoryOption);

    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/sorvanto-host-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "SorvantoManagerHost: no temporary folder\n");
        return 1;
    }
    // The folder is the system root and holds the home, before anything reads either.
    const std::string root = folder.path().toStdString();
    const std::string home = root + "/Users/demo";
    platform::SystemPaths::setCurrent({root});
    platform::setCurrentUserHome(home);
    QString expand = parser.value(expandOption);
    const Date now = std::chrono::system_clock::now();
    ModuleKind kind = ModuleKind::clutter;
    std::vector<CleanCategory> categories;
    if (module == QLatin1String("clutter")) {
        categories = DemoResults::clutter(home, now);
    } else if (module == QLatin1String("applications")) {
        kind = ModuleKind::applications;
        categories = DemoResults::applications(home, now);
        if (layout == QLatin1String("uninstaller")) {
            // The installed applications, as the uninstaller finds them, ahead of the made-up ones.
            std::vector<CleanItem> installed;
            try {
                DemoResults::writeApplications(root, home);
                writeApplicationIcons(QString::fromStdString(root) + QStringLiteral("/Applications"));
                installed = DemoResults::uninstallItems(home);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "SorvantoManagerHost: could not install the applications: %s\n", error.what());
                return 1;
            }
            for (auto& shown : categories) {
                if (shown.id != "uninstaller" || shown.groups.empty()) continue;
                auto& items = shown.groups.front().items;
                items.insert(items.begin(), installed.begin(), installed.end());
            }
            if (expand.isEmpty()) {
                expand = QStringLiteral("app:") + QString::fromStdString(DemoResults::richApplicationPath(root));
            }
        }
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
    // The uninstaller's expanded application is ticked, so that its files show the default choice.
    if (layout == QLatin1String("uninstaller") && kind == ModuleKind::applications) {
        demo.controller().setSelected({expand.toStdString()}, true);
    }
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
                                 {QStringLiteral("query"), parser.value(queryOption)},
                                 {QStringLiteral("expandItem"), expand}});
    engine.load(QUrl(QStringLiteral("qrc:/manager-host/ManagerHost.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;

    // The shot is taken after the delay, once the window has opened what it was asked to (at
    // most ten seconds more on a slow machine).
    QTimer shot;
    int waited = 0;
    if (parser.isSet(shotOption)) {
        // The pointer of a fresh virtual display sits in its middle, over some row, which would
        // show its hover background: the shot is taken with the pointer in the screen's corner.
        if (QScreen* screen = window->screen()) QCursor::setPos(screen, screen->geometry().bottomRight());
        const QString output = parser.value(shotOption);
        shot.setInterval(50);
        QObject::connect(&shot, &QTimer::timeout, [window, output, &shot, &waited] {
            constexpr int kLongest = 10000;
            if (!window->property("settled").toBool() && waited < kLongest) {
                waited += shot.interval();
                return;
            }
            shot.stop();
            if (waited >= kLongest) std::fprintf(stderr, "SorvantoManagerHost: the window did not settle\n");
            const QImage frame = window->grabWindow();
            if (frame.isNull() || !frame.save(output)) {
                std::fprintf(stderr, "SorvantoManagerHost: could not write %s\n", qPrintable(output));
                QCoreApplication::exit(1);
                return;
            }
            std::printf("SorvantoManagerHost: wrote %s (%dx%d)\n", qPrintable(output), frame.width(), frame.height());
            QCoreApplication::exit(0);
        });
        QTimer::singleShot(parser.value(delayOption).toInt(), &shot, [&shot] { shot.start(); });
    }
    return app.exec();
}
