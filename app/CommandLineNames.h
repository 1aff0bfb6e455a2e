#pragma once
// The names the application's command line accepts, listed in its help and in the message for a
// name it does not know, and whether the command line asks for help (answered without a display).

#include <QStringList>

namespace sorvanto::CommandLineNames {

// The raw values of the modules that have a scan, in sidebar order (--scan).
QStringList modules();
// The raw values of the tools of My Tools (--tool).
QStringList tools();
// Whether the arguments ask for help (-h, -?, --help, --help-all), before the "--" that ends the
// options.
bool asksForHelp(int argc, const char* const* argv);

}  // namespace sorvanto::CommandLineNames
