// Draws the threat exceptions pane over a fresh home holding a few exceptions, for looking at it:
//   ProtectionPaneShots --output DIR
// Saves DIR/exceptions.png (the list), DIR/removal-failed.png (an exception whose file went away
// meanwhile, removed: the error in red, the row kept) and DIR/removal-succeeded.png (another one
// removed after that: the error gone, the list read again) and DIR/controls.png (real-time
// protection running over the home, after a launch agent appeared that starts an unsigned
// program). Run it on a virtual display.

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "modules/protection/evidence/ThreatEvidence.h"
#include "platform/UserHome.h"
#include "modules/protection/exceptions/ThreatExceptions.h"
#include "modules/protection/pane/ProtectionDataSummary.h"
#include "modules/protection/pane/ProtectionMonitorService.h"
#include "modules/protection/pane/ThreatExceptionSettings.h"
#include "kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace {

using namespace sorvanto;

void writeFile(const std::string& path, const std::string& contents) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    std::ofstream(path) << contents;
}

void addException(const std::string& home, const std::vector<std::string>& paths, const std::string& reason,
                  const std::optional<std::string>& subject = std::nullopt) {
    CleanItem item;
    item.paths = paths;
    if (subject) {
        item.threatEvidence = ThreatFindingEvidence{reason, "Configuration profile", {}, subject};
    } else {
        item.threatEvidence = ThreatEvidence::capture(paths, reason, std::nullopt, std::nullopt);
    }
    ThreatExceptions::add(item, home);
    // Distinct dates, so the list's order shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Lets the scene settle for a while, then saves the window.
bool save(QQuickWindow* window, const QString& path) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QImage image = window->grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const std::string homePath = QDir(home.path()).canonicalPath().toStdString();
    platform::setCurrentUserHome(homePath);

    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    QCommandLineParser parser;
    parser.addOption({"output", "Folder for the pictures.", "DIR"});
    parser.process(application);
    const QString output = parser.value("output");
    if (output.isEmpty()) return 2;
    QDir().mkpath(output);

    QDir().mkpath(QString::fromStdString(homePath + "/Library/LaunchAgents"));
    QDir().mkpath(QString::fromStdString(homePath + "/Downloads"));
    const std::string plist = homePath + "/Library/LaunchAgents/com.example.updater.plist";
    const std::string program =
        homePath + "/Library/Application Support/Example Updater Service/Versions/Current/Helpers/updater-agent";
    const std::string download = homePath + "/Downloads/Installer <b>bold</b>.pkg";
    writeFile(plist, "<plist/>\n");
    writeFile(program, "#!/bin/sh\n");
    writeFile(download, "xar!");
    addException(homePath, {download}, "Matches the Example Installer rule (adware)");
    addException(homePath, {plist, program},
                 "Unsigned program runs in the background from ~/Library/Application Support");
    addException(homePath, {}, "Controls the Safari start page or search engine", std::string("profile:0123abcd"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The kit's symbols (the latest detection's shield or diamond) come from its image providers.
    KitSetup::installEngine(engine);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import Sorvanto.ProtectionPane
        ApplicationWindow {
            width: 560; height: 620; visible: true
            title: "Protection"
            ScrollView {
                anchors.fill: parent
                anchors.margins: 20
                contentWidth: availableWidth
                ThreatExceptionSettingsView { width: parent.width }
            }
        })");
    if (engine.rootObjects().isEmpty()) return 3;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* list = window->findChild<ThreatExceptionSettings*>();
    auto* summary = window->findChild<ProtectionDataSummary*>();
    if (!list || !summary) return 4;

    // The data summary reads on a worker; wait for its text.
    QElapsedTimer timer;
    timer.start();
    const QString placeholder = summary->text();
    while (summary->text() == placeholder && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!save(window, output + "/exceptions.png")) return 5;

    // The newest exception's file disappears behind the pane's back; removing it fails.
    const auto newest = list->entries().front().id;
    ::unlink((ThreatExceptions::folder(homePath) + "/" + newest + ".json").c_str());
    list->remove(QString::fromStdString(newest));
    if (!save(window, output + "/removal-failed.png")) return 6;

    // Another removal succeeds: the list is read again and the old error goes.
    list->remove(QString::fromStdString(list->entries().back().id));
    if (!save(window, output + "/removal-succeeded.png")) return 7;

    // Real-time protection over this home: a launch agent appears.
    auto& service = ProtectionMonitorService::shared();
    service.launch();
    writeFile(homePath + "/Library/Application Support/Helper Updates/agent", "#!/bin/sh\nexit 0\n");
    ::chmod((homePath + "/Library/Application Support/Helper Updates/agent").c_str(), 0755);
    writeFile(homePath + "/Library/LaunchAgents/com.helper.updates.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>Label</key><string>com.helper.updates</string><key>ProgramArguments</key><array>"
              "<string>~/Library/Application Support/Helper Updates/agent</string></array></dict></plist>\n");
    timer.restart();
    while (service.monitor().detections().empty() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (service.monitor().detections().empty()) std::fprintf(stderr, "no detection arrived\n");
    if (!save(window, output + "/controls.png")) return 8;
    return 0;
}
