#include "app/CommandLineNames.h"

#include <cstring>

#include "model/ModuleKind.h"
#include "modules/tools/ToolKind.h"

namespace sorvanto::CommandLineNames {

QStringList modules() {
    QStringList names;
    for (auto kind : kAllModuleKinds) {
        if (hasScanFlow(kind)) names << QString::fromStdString(toRaw(kind));
    }
    return names;
}

namespace {

// Tools whose stored id names the other system's facility go by this platform's word on the
// command line; the stored id is still accepted.
struct ToolName {
    ToolKind tool;
    const char* name;
};
constexpr ToolName kToolNames[] = {{ToolKind::timeMachineSnapshots, "localSnapshots"}};

}  // namespace

QString toolName(ToolKind tool) {
    for (const auto& entry : kToolNames) {
        if (entry.tool == tool) return QString::fromLatin1(entry.name);
    }
    return QString::fromStdString(toRaw(tool));
}

std::optional<ToolKind> tool(const QString& name) {
    for (auto kind : kAllToolKinds) {
        if (toolName(kind) == name) return kind;
    }
    return toolKindFromRaw(name.toStdString());
}

QStringList tools() {
    QStringList names;
    for (auto tool : kAllToolKinds) names << toolName(tool);
    return names;
}

namespace {

QCommandLineOption hidden(QCommandLineOption option) {
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

}  // namespace

Options addOptions(QCommandLineParser& parser) {
    Options made{
        QCommandLineOption(QStringLiteral("scan"),
                           QStringLiteral("Start the scan of MODULE once the window shows (%1).")
                               .arg(modules().join(QStringLiteral(", "))),
                           QStringLiteral("MODULE")),
        QCommandLineOption(QStringLiteral("tool"),
                           QStringLiteral("Open My Tools and start TOOL as its card's Scan button would (%1).")
                               .arg(tools().join(QStringLiteral(", "))),
                           QStringLiteral("TOOL")),
        QCommandLineOption(QStringLiteral("show-panel"),
                           QStringLiteral("Open the Sorvanto Menu, the panel of Sorvanto's system tray icon, on "
                                          "PAGE (tiles, storage, memory, cpu, network, devices or apps)."),
                           QStringLiteral("PAGE")),
        QCommandLineOption(QStringLiteral("show-settings"),
                           QStringLiteral("Open the Settings window on PANE (general, scanning, notifications, "
                                          "checkup, menu, protection, ignoreList)."),
                           QStringLiteral("PANE")),
        hidden(QCommandLineOption(QStringLiteral("screenshot"),
                                  QStringLiteral("Save the main window (or the panel or Settings window opened) to "
                                                 "FILE and quit."),
                                  QStringLiteral("FILE"))),
        hidden(QCommandLineOption(QStringLiteral("delay"),
                                  QStringLiteral("Wait MS milliseconds before the screenshot."), QStringLiteral("MS"),
                                  QStringLiteral("1500"))),
        hidden(QCommandLineOption(QStringLiteral("system-root"),
                                  QStringLiteral("Read the system's folders under DIR instead of /."),
                                  QStringLiteral("DIR"))),
        hidden(QCommandLineOption(QStringLiteral("home"), QStringLiteral("Use DIR as the user's home folder."),
                                  QStringLiteral("DIR"))),
        hidden(QCommandLineOption(QStringLiteral("show-sheet"),
                                  QStringLiteral("Show the running-apps sheet (running-apps or quit-apps) over "
                                                 "made-up applications."),
                                  QStringLiteral("KIND"))),
        hidden(QCommandLineOption(QStringLiteral("without-full-disk-access"),
                                  QStringLiteral("Answer the Full Disk Access probes as denied."))),
        hidden(QCommandLineOption(QStringLiteral("report-startup"),
                                  QStringLiteral("Write the start-up figures to FILE a second after the first frame, "
                                                 "and quit."),
                                  QStringLiteral("FILE"))),
        hidden(QCommandLineOption(QStringLiteral("report-rest"),
                                  QStringLiteral("Print \"Sorvanto: at rest\" each time the active main window has "
                                                 "drawn nothing for a second."))),
        hidden(QCommandLineOption(QStringLiteral("with-app-concerns"),
                                  QStringLiteral("List made-up applications that need attention in the Sorvanto Menu "
                                                 "(no quit reaches a process)."))),
    };
    for (const auto* option : {&made.scan, &made.tool, &made.showPanel, &made.showSettings, &made.screenshot,
                               &made.delay, &made.systemRoot, &made.home, &made.showSheet, &made.withoutAccess,
                               &made.reportStartup, &made.reportRest, &made.withAppConcerns}) {
        parser.addOption(*option);
    }
    return made;
}

bool asksForHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) return false;
        for (const char* help : {"-h", "-?", "--help", "--help-all", "-help"}) {
            if (std::strcmp(argument, help) == 0) return true;
        }
    }
    return false;
}

}  // namespace sorvanto::CommandLineNames
