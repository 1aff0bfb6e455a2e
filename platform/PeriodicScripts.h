#pragma once
// The system's daily, weekly and monthly maintenance scripts: the folders cron runs with
// run-parts, which root may run at once.

#include <string>
#include <vector>

namespace sorvanto::platform::PeriodicScripts {

// Whether run-parts is installed and at least one of the three folders exists.
bool installed();
// The command, to run as root, that runs the daily, weekly and monthly scripts in turn, each
// folder through run-parts; it carries on after a failed folder and exits non-zero when one failed.
std::vector<std::string> runCommand();

}  // namespace sorvanto::platform::PeriodicScripts
