#pragma once
// Which screen a module shows for its controller's phase, and which of the small overlays (the
// "Start Over" button, the module title, the Full Disk Access banner, the error capsule) lie
// over it. Pure functions: the QML flow view only draws their answers.

#include <optional>
#include <string>

#include "model/ScanResult.h"
#include "orchestration/ModuleController.h"
#include "model/ModuleKind.h"
#include "permissions/PermissionCenter.h"

namespace sorvanto::ModuleFlowView {

enum class Screen { intro, scanning, spaceMap, checkupResults, results, emptyResults, manager, working, complete };

// The QML-facing name of a screen ("intro", "emptyResults", ...).
std::string toRaw(Screen screen);

using Phase = ModuleController::Phase;

// The screen of a phase. In the results phase: a size tree in the first category wins, then a
// Checkup result (even an empty one), then a result with anything in it; otherwise the empty
// screen (also when there is no result at all).
Screen screen(Phase phase, ModuleKind module, const std::optional<ScanResult>& result);

// "Start Over" only after a scan or a run.
bool showsStartOver(Phase phase);
// The module title everywhere but the intro and the results manager.
bool showsTitle(Phase phase);
// The banner on the intro of a module that wants Full Disk Access while it is not granted.
bool showsFullDiskAccessBanner(bool wantsFullDiskAccess, PermissionState fullDiskAccess, Phase phase);
// The last scan error on the intro only.
bool showsError(const std::optional<std::string>& lastError, Phase phase);
// The results manager only fades; every other screen scales from 0.98 as it fades.
bool transitionScales(Phase phase);
inline constexpr double kTransitionScale = 0.98;

}  // namespace sorvanto::ModuleFlowView
