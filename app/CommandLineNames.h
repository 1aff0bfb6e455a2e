#pragma once
// The names the application's command line accepts, listed in its help and in the message for a
// name it does not know, and whether the command line asks for help (answered without a display).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

namespace sorvanto::CommandLineNames {

// The raw values of the modules that have a scan, in sidebar order (--scan).
QStringList modules();
// The raw values of the tools of My Tools (--tool).
QStringList tools();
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
