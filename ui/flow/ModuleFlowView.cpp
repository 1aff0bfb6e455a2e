/*
 * Maps a controller's phase, and in the results phase also its scan result, to one screen and to
 * the overlays above it. Only the results phase needs the result and the module; every other phase
 * settles the screen by itself. The overlay rules look at the phase independently of the chosen
 * screen, so a change to the phases has to be checked against each of them.
 */
#include "ui/flow/ModuleFlowView.h"

namespace sorvanto::ModuleFlowView {

std::string toRaw(Screen screen) {
    switch (screen) {
        case Screen::intro:
            return "intro";
        case Screen::scanning:
            return "scanning";
        case Screen::spaceMap:
            return "spaceMap";
        case Screen::checkupResults:
            return "checkupResults";
        case Screen::results:
            return "results";
        case Screen::emptyResults:
            return "emptyResults";
        case Screen::manager:
            return "manager";
        case Screen::working:
            return "working";
        case Screen::complete:
            return "complete";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about an enumerator without a case.
    return "intro";
}

Screen screen(Phase phase, ModuleKind module, const std::optional<ScanResult>& result) {
    switch (phase) {
        case Phase::intro:
            return Screen::intro;
        case Phase::scanning:
            return Screen::scanning;
        case Phase::manager:
            return Screen::manager;
        case Phase::working:
            return Screen::working;
        case Phase::complete:
            return Screen::complete;
        case Phase::results:
            break;
    }
    // The emptiness test has to come before front(), which is undefined on an empty list. Only the
    // first category's tree is looked at.
    if (result && !result->categories.empty() && result->categories.front().tree) return Screen::spaceMap;
    if (module == ModuleKind::checkup && result) return Screen::checkupResults;
    if (result && !result->isEmpty()) return Screen::results;
    return Screen::emptyResults;
}

bool showsStartOver(Phase phase) { return phase == Phase::results || phase == Phase::complete; }

bool showsTitle(Phase phase) { return phase != Phase::intro && phase != Phase::manager; }

bool showsFullDiskAccessBanner(bool wantsFullDiskAccess, PermissionState fullDiskAccess, Phase phase) {
    // Every state other than granted counts as missing access here.
    return wantsFullDiskAccess && fullDiskAccess != PermissionState::granted && phase == Phase::intro;
}

bool showsError(const std::optional<std::string>& lastError, Phase phase) {
    return lastError.has_value() && phase == Phase::intro;
}

bool transitionScales(Phase phase) { return phase != Phase::manager; }

}  // namespace sorvanto::ModuleFlowView
