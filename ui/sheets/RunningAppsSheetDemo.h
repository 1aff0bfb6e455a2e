#pragma once
// Made-up running applications for looking at the running-apps sheet (the application's
// --show-sheet option and the screenshots): a runtime that lists them and never signals a real
// process, and the requests and blockers that bring each sheet up. Nothing here reads or
// touches the machine's processes.

#include <vector>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/RunningAppsGate.h"

namespace sorvanto::RunningAppsSheetDemo {

// A browser and a notes application of the user's, a mail application that stops answering,
// and a sync agent that runs as another user. The browser closes by itself a second after the
// first listing; quit requests are accepted by all but the notes application, and nothing else
// ever quits.
RunningAppsGate::Runtime runtime();

// The requirements of the generic running-apps sheet over that runtime.
std::vector<RunningAppsRequirement> requirements();

// The blockers of a cleaning run over that runtime (all may quit).
std::vector<CleaningAppsGate::Blocker> blockers();

}  // namespace sorvanto::RunningAppsSheetDemo
