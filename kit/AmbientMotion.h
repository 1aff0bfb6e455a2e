#pragma once
// The endless motions of the ambient decorations as pure functions of the ambient clock's time
// (seconds; it stands still while the decoration may not animate). The busy halo turns a bright
// arc around a thin ring over a breathing glow; the aurora moves three soft lights on slow
// elliptical orbits.

#include <QPointF>

namespace sorvanto::AmbientMotion {

// Frames per second the ambience asks for: preferred and highest 30, lowest 10.
inline constexpr int kPreferredFrameRate = 30;
inline constexpr int kMinimumFrameRate = 10;

// A full turn of the halo's arc at 2.2 radians per second.
inline constexpr double kHaloTurnPeriod = 2.855993321445266;
// One way of the halo glow's breathing (0.97 to 1.03, then back).
inline constexpr double kHaloBreathePeriod = 1.3089969389957472;
// The halo glow's blur radius and stroke, and the aurora lights' size and blur, in points.
inline constexpr double kHaloGlowBlur = 14;
inline constexpr double kHaloGlowLineWidth = 10;
inline constexpr double kHaloGlowOpacity = 0.35;
inline constexpr double kAuroraLightSize = 92;
inline constexpr double kAuroraLightBlur = 30;

// Clockwise rotation of the halo's arc, in degrees (0 up to 360).
double haloSweepDegrees(double time);

// Scale of the halo glow: 0.97 to 1.03 and back, eased in and out, one way per breathe period.
double haloBreatheScale(double time);

// The halo draws in the centred square of this side.
double haloSide(double width, double height);

// The standard ease-in-ease-out timing curve (cubic Bezier 0.42, 0, 0.58, 1) at progress u.
double easeInEaseOut(double u);

// Angular speed (radians per second), orbit period (seconds) and phase (radians) of light 0, 1
// or 2.
double auroraAngularSpeed(int light);
double auroraPeriod(int light);
double auroraPhase(int light);

// The orbit's centre: 18 points above the middle of the area.
QPointF auroraCentre(double width, double height);

// Where light `light` is `elapsed` seconds after its orbit (re)started around `centre`: moving
// linearly between the 97 points (k x 2 pi / 96 + phase) of an ellipse of radii 34 x 22, the last
// point closing the loop, once per period.
QPointF auroraLightPosition(int light, double elapsed, const QPointF& centre);

// The aurora's opacity for an intensity.
double auroraOpacity(double intensity);

}  // namespace sorvanto::AmbientMotion
