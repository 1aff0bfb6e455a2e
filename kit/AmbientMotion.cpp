/*
 * Computes halo and aurora values from a time in seconds and keeps no state, so the same time
 * gives the same frame. The moving values first fold the time into a fraction of their period with
 * cycle(), then map it to an angle, a scale or a point between the steps of an ellipse.
 */
#include "kit/AmbientMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvanto::AmbientMotion {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr int kOrbitSteps = 96;

// The fraction of `period` that `time` has run into its current cycle.
double cycle(double time, double period) {
    const double f = std::fmod(time, period) / period;
    // fmod keeps the sign of the time, so a negative fraction is lifted: -1 in a period of 4 gives
    // 0.75.
    return f < 0 ? f + 1 : f;
}

double bezier(double t, double p1, double p2) {
    const double mt = 1 - t;
    return 3 * mt * mt * t * p1 + 3 * mt * t * t * p2 + t * t * t;
}

QPointF orbitPoint(int light, int k, const QPointF& centre) {
    const double angle = k * kTwoPi / kOrbitSteps + auroraPhase(light);
    return {centre.x() + 34 * std::cos(angle), centre.y() + 22 * std::sin(angle)};
}

}  // namespace

double haloSweepDegrees(double time) { return cycle(time, kHaloTurnPeriod) * 360.0; }

double haloBreatheScale(double time) {
    // At three quarters of the double period the phase is 1.5, so u is 0.5 on the way back and the
    // scale is 1.0.
    const double phase = cycle(time, 2 * kHaloBreathePeriod) * 2;  // 0 ... 2: there and back
    const double u = phase <= 1 ? phase : 2 - phase;
    return 0.97 + 0.06 * easeInEaseOut(u);
}

double haloSide(double width, double height) { return std::max(std::min(width, height), 0.0); }

double easeInEaseOut(double u) {
    // The negated test also sends NaN to 0.
    if (!(u > 0)) return 0;
    if (u >= 1) return 1;
    // Solve x(t) = u for the curve's parameter, then read y(t).
    double lo = 0, hi = 1, t = u;
    // x(t) rises with t, so 40 halvings narrow the parameter to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (bezier(t, 0.42, 0.58) < u)
            lo = t;
        else
            hi = t;
    }
    return bezier(t, 0.0, 1.0);
}

double auroraAngularSpeed(int light) { return 0.45 + 0.12 * light; }
double auroraPeriod(int light) { return kTwoPi / auroraAngularSpeed(light); }
double auroraPhase(int light) { return 2.2 * light; }

QPointF auroraCentre(double width, double height) { return {width / 2, height / 2 - 18}; }

QPointF auroraLightPosition(int light, double elapsed, const QPointF& centre) {
    const double position = cycle(elapsed, auroraPeriod(light)) * kOrbitSteps;
    // A tiny negative time can round cycle() up to 1; the cap then leaves k at 95 and f at 1, the
    // closing point.
    const int k = std::min(static_cast<int>(std::floor(position)), kOrbitSteps - 1);
    const double f = position - k;
    const QPointF a = orbitPoint(light, k, centre);
    const QPointF b = orbitPoint(light, k + 1, centre);
    return a + (b - a) * f;
}

double auroraOpacity(double intensity) { return intensity * 0.75; }

}  // namespace sorvanto::AmbientMotion
