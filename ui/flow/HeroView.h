#pragma once
// The motion of a module's hero artwork: a slow per-module float, tilt and turn, a band of light
// that sweeps across the picture every 11 seconds, and a slight growth under the pointer. All of
// it is a pure function of the elapsed time, so the QML view only asks for a pose per frame.

#include <string>

#include "model/ModuleKind.h"

namespace sorvanto::HeroView {

// One module's rhythm: the main wave's period in seconds, the vertical bob and sideways sway in
// points, the tilt and the turn about the vertical axis in degrees.
struct Motion {
    double period = 8.0;
    double bob = 0;
    double sway = 0;
    double tilt = 0;
    double turn = 0;
    bool operator==(const Motion&) const = default;
};

Motion motion(ModuleKind module);

// The image asset of the module's artwork: "Hero-" and the module's raw value.
std::string artworkName(ModuleKind module);

// Only modules with a scan flow draw a hero; the others take no space.
bool drawsHero(ModuleKind module);

// The hero moves only when its caller lets it, reduced motion is off and its scene is active.
bool isLive(bool animating, bool reduceMotion, bool sceneActive);

// Seconds since the motion started; 0 while not live, and for a time before the start (a clock
// set back) or one that is not a number.
double elapsed(bool live, double nowSeconds, double startedAtSeconds);

// Where everything stands at an elapsed time.
struct Pose {
    double shadowWidth = 0;    // points; the shadow is kShadowHeight high
    double shadowOpacity = 1;  // of the shadow as a whole (its fill is black at kShadowFill)
    double tilt = 0;           // degrees, about the centre
    double turn = 0;           // degrees, about the vertical axis through the centre
    double offsetX = 0;        // points
    double offsetY = 0;        // points, negative is up
    double scale = 1;          // hover growth
    bool sweepShown = false;   // the band of light is drawn only while live
    bool operator==(const Pose&) const = default;
};

Pose pose(ModuleKind module, double t, bool live, bool hovering);

// The band of light at an elapsed time: its horizontal offset from the centre and its opacity.
struct Sweep {
    double offsetX = -300;
    double opacity = 0;
    bool operator==(const Sweep&) const = default;
};

Sweep lightSweep(double t);

inline constexpr double kFrameWidth = 380;
inline constexpr double kFrameHeight = 320;
inline constexpr double kShadowBaseWidth = 195;
inline constexpr double kShadowWidthSwing = 8;
inline constexpr double kShadowHeight = 18;
inline constexpr double kShadowFill = 0.12;
inline constexpr double kShadowBlur = 14;
inline constexpr double kShadowOffsetY = 133;
inline constexpr double kHoverScale = 1.025;
inline constexpr double kHoverSeconds = 0.35;
inline constexpr double kSweepPeriod = 11;
inline constexpr double kSweepCrossing = 2.8;
inline constexpr double kBandWidth = 85;
inline constexpr double kBandHeight = 460;
inline constexpr double kBandRotation = 22;
inline constexpr double kBandPeak = 0.13;
inline constexpr double kBandTravel = 600;
inline constexpr double kPerspective = 0.25;
inline constexpr double kFrameInterval = 1.0 / 30.0;

}  // namespace sorvanto::HeroView
