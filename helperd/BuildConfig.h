#pragma once
// What the helper daemon fixes when it is built, never at run time: no environment variable,
// flag or request changes the system root its four policy roots lie under, the installation
// record that names the application it serves, the bus of the authorisation service that
// decides about the application's user, its limits or its idle timing.
//
// The shipped build uses the real system ("/"), the installer's record, the system bus, and the
// 10-second timer with a 30-second idle limit. Test builds (separate executables that are never
// installed) compile in a Mac-shaped tree of the build folder, their own record, a private bus
// where the tests run a stand-in authorisation service and, for the tests of the timing and the
// limits, short intervals. A test build given no bus leaves the authorisation out (the cleaning
// tests' build of the daemon, which tests what the daemon does, not whom it serves); the
// shipped build always asks the system bus.

#include <chrono>
#include <cstddef>
#include <string>

namespace sorvanto::HelperDaemon::BuildConfig {

// The root prefix of the system paths ("/" in the shipped build).
const std::string& systemRoot();

// The installation record that names the application allowed to connect.
const std::string& identityRecord();

// The idle timer's period and the idleness after which the daemon exits.
std::chrono::milliseconds idleTick();
std::chrono::milliseconds idleLimit();

// The bus address of the authorisation service; empty: none is asked (test builds only).
const std::string& authorityBus();
// How long the authorisation service may take to answer.
std::chrono::milliseconds authorityLimit();

// The snapshot tools' programs the snapshot listing runs (the shipped build: their fixed paths).
const std::string& snapperProgram();
const std::string& timeshiftProgram();

// Connections open at once, and the time an admitted client has to send its request.
std::size_t connectionLimit();
std::chrono::milliseconds readLimit();

}  // namespace sorvanto::HelperDaemon::BuildConfig
