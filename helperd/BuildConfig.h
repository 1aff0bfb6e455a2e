#pragma once
// What the helper daemon fixes when it is built, never at run time: no environment variable,
// flag or request changes the system root its four policy roots lie under, the installation
// record that names the application it serves, or its idle timing.
//
// The shipped build uses the real system ("/"), the installer's record and the 10-second timer
// with a 30-second idle limit. Test builds (separate executables that are never installed)
// compile in a Mac-shaped tree of the build folder, their own record and, for the idle test,
// short intervals.

#include <chrono>
#include <string>

namespace sorvanto::HelperDaemon::BuildConfig {

// The root prefix of the system paths ("/" in the shipped build).
const std::string& systemRoot();

// The installation record that names the application allowed to connect.
const std::string& identityRecord();

// The idle timer's period and the idleness after which the daemon exits.
std::chrono::milliseconds idleTick();
std::chrono::milliseconds idleLimit();

bool isTestBuild();

}  // namespace sorvanto::HelperDaemon::BuildConfig
