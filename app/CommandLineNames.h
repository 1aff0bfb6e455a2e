#pragma once
// The names the application's command line accepts, listed in its help and in the message for a
// name it does not know, and whether the command line asks for help (answered without a display).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <optional>

#include "modules/tools/ToolKind.h"

namespace sorvanto::CommandLineNames {

// The raw values of the modules that have a scan, in sidebar order (--scan).
QStringList modules();
// The names of the tools of My Tools that --tool lists: their raw values, in this platform's
// words where a raw value names the other system's facility ("localSnapshots").
QStringList tools();
// The name --tool lists for a tool.
QString toolName(ToolKind tool);
// The tool a --tool name asks for: a listed name, or a tool's raw value (an older name).
std::optional<ToolKind> tool(const QString& name);
// The application's options. The user's (--scan, --tool, --show-panel, --show-settings) are
// listed in the help; the ones the screenshot, demo and benchmark scripts drive it with (a
// screenshot, a made-up tree, made-up applications, denied access probes, start-up reports) work
// the same but are kept out of the user's help.
struct Options {
    QCommandLineOption scan;
    QCommandLineOption tool;
    QCommandLineOption showPanel;
    QCommandLineOption showSettings;
    QCommandLineOption screenshot;
    QCommandLineOption delay;
    QCommandLineOption systemRoot;
    QCommandLineOption home;
    QCommandLineOption showSheet;
    QCommandLineOption withoutAccess;
    QCommandLineOption reportStartup;
    QCommandLineOption reportRest;
    QCommandLineOption withAppConcerns;
};
// Makes every option and adds it to `parser`.
Options addOptions(QCommandLineParser& parser);

// Whether the arguments ask for help (-h, -?, --help, --help-all), before the "--" that ends the
// options.
bool asksForHelp(int argc, const char* const* argv);

}  // namespace sorvanto::CommandLineNames
