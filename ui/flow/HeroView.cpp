/*
 * Turns an elapsed time into the numbers a hero picture is drawn with, and keeps no state between
 * calls. The per-module table in motion feeds pose, while lightSweep runs a cycle of its own that
 * is the same for every module. The answer of isLive fits the live argument of elapsed and pose;
 * when it is false, both fall back to time 0, where each wave is 0 and the picture rests.
 */
#include "ui/flow/HeroView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvanto::HeroView {

Motion motion(ModuleKind module) {
    switch (module) {
        case ModuleKind::checkup:
            return {7.2, 4, 1, 0.4, 2};
        case ModuleKind::cleanup:
            return {6.8, 3, 1, 1.0, 1.5};
        case ModuleKind::protection:
            return {8.4, 3, 0.5, 0.35, 2.5};
        case ModuleKind::performance:
            return {5.6, 3, 1, 1.2, 2};
        case ModuleKind::applications:
            return {7.0, 5, 2, 0.8, 3};
        case ModuleKind::clutter:
            return {7.8, 3, 1.5, 0.8, 2};
        case ModuleKind::spaceMap:
            return {8.0, 4, 2.5, 1.1, 3};
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
    return {8.0, 0, 0, 0, 0};
}

std::string artworkName(ModuleKind module) { return "Hero-" + toRaw(module); }

bool drawsHero(ModuleKind module) { return hasScanFlow(module); }

bool isLive(bool animating, bool reduceMotion, bool sceneActive) { return animating && !reduceMotion && sceneActive; }

double elapsed(bool live, double nowSeconds, double startedAtSeconds) {
    if (!live) return 0;
    const double t = nowSeconds - startedAtSeconds;
    if (!std::isfinite(t) || t < 0) return 0;
    return t;
}

Pose pose(ModuleKind module, double t, bool live, bool hovering) {
    if (!live || !std::isfinite(t) || t < 0) t = 0;
    const Motion m = motion(module);
    const double phase = 2 * std::numbers::pi * t;
    const double s1 = std::sin(phase / m.period);
    // The second wave is 1.6 times slower: a period of 8 gives 8 and 12.8 seconds, which line up
    // again only after 64.
    const double s2 = std::sin(phase / (1.6 * m.period));
    Pose p;
    // The shadow narrows as the picture rises: at s1 = 1 it is 187 points wide while offsetY
    // stands at -bob.
    p.shadowWidth = kShadowBaseWidth - kShadowWidthSwing * s1;
    p.shadowOpacity = 1 - 0.15 * s1;
    p.tilt = m.tilt * s1;
    p.turn = m.turn * s2;
    p.offsetX = m.sway * s2;
    p.offsetY = -m.bob * s1;
    p.scale = live && hovering ? kHoverScale : 1;
    p.sweepShown = live;
    return p;
}

Sweep lightSweep(double t) {
    if (!std::isfinite(t) || t < 0) t = 0;
    const double c = std::fmod(t, kSweepPeriod);
    const double p = std::min(1.0, c / kSweepCrossing);
    Sweep sweep;
    // At c = 1.4 the band is halfway, with offset 0 and opacity 1. From 2.8 seconds to the end of
    // the cycle it waits unseen at 300.
    sweep.offsetX = kBandTravel * p - kBandTravel / 2;
    sweep.opacity = c < kSweepCrossing ? std::sin(std::numbers::pi * p) : 0;
    return sweep;
}

}  // namespace sorvanto::HeroView
