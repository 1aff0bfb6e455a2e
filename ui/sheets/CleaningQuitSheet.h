#pragma once
// The quit hook of cleaning runs: the applications that hold files of a run and may be asked to
// quit are listed in the running-apps sheet, and the user's answer becomes the run's resolution
// (what was quit, to reopen afterwards; which items to leave alone; or stop).

#include <vector>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/RunningAppsGate.h"

namespace sorvanto::CleaningQuitSheet {

// The requirement the sheet looks for one blocker: the application itself, by bundle
// identifier or exact bundle path, without processes nested in its bundle.
RunningAppsRequirement requirement(const CleaningAppsGate::Blocker& blocker);

// Asks through the gate about the blockers that may quit. Unchanged when none may, or when the
// gate fails for any reason but cancellation; cancel when the sheet or the calling task is
// cancelled; otherwise proceed, with every quittable blocker the user did not skip to reopen
// and the items of those skipped left alone. Never throws.
CleaningAppsGate::Resolution resolve(const std::vector<CleaningAppsGate::Blocker>& blockers,
                                     const RunningAppsGate::Presenter& presenter,
                                     const RunningAppsGate::Runtime& runtime);

// Installs the hook that resolves with the live sheet and a fresh live runtime per call.
void install();

}  // namespace sorvanto::CleaningQuitSheet
