/*
 * Keeps a time value that advances only while four facts allow it, read from a time source on each
 * timeout of a frame timer. The four setters pass through setInput() to updateRunning() and
 * setRunning(), which shifts base_ on a start so the time spent stopped is left out. The timer's
 * interval sets how often the time is read, not how fast it grows.
 */
#include "kit/AmbientClock.h"

#include <algorithm>
#include <chrono>

#include "kit/AmbientMotion.h"

namespace sorvanto {
namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AmbientClock::AmbientClock(QObject* parent) : AmbientClock(steadySeconds, parent) {}

AmbientClock::AmbientClock(Now now, QObject* parent) : QObject(parent), now_(std::move(now)) {
    base_ = now_();
    frames_.setTimerType(Qt::PreciseTimer);
    frames_.setInterval(1000 / AmbientMotion::kPreferredFrameRate);
    connect(&frames_, &QTimer::timeout, this, &AmbientClock::tick);
    // running_ is already true here, so setRunning(true) would return early and never start the
    // timer.
    frames_.start();
}

bool AmbientClock::shouldRun(bool hasWindow, bool windowVisible, bool applicationActive, bool reduceMotion) {
    return hasWindow && windowVisible && applicationActive && !reduceMotion;
}

void AmbientClock::setInput(bool& field, bool value) {
    if (field == value) return;
    field = value;
    emit inputsChanged();
    updateRunning();
}

void AmbientClock::setHasWindow(bool value) { setInput(hasWindow_, value); }
void AmbientClock::setWindowVisible(bool value) { setInput(windowVisible_, value); }
void AmbientClock::setApplicationActive(bool value) { setInput(applicationActive_, value); }
void AmbientClock::setReduceMotion(bool value) { setInput(reduceMotion_, value); }

// For rates 1 to 30 the whole milliseconds read back exactly: 30 gives 33 ms, and 1000 / 33 is 30
// again.
int AmbientClock::frameRate() const { return 1000 / std::max(frames_.interval(), 1); }

void AmbientClock::setFrameRate(int value) {
    const int interval = 1000 / std::clamp(value, 1, AmbientMotion::kPreferredFrameRate);
    if (interval == frames_.interval()) return;
    frames_.setInterval(interval);
    emit inputsChanged();
}

void AmbientClock::updateRunning() {
    setRunning(shouldRun(hasWindow_, windowVisible_, applicationActive_, reduceMotion_));
}

void AmbientClock::setRunning(bool wanted) {
    if (wanted == running_) return;
    running_ = wanted;
    if (wanted) {
        // With time_ at 5 and the source now at 100, base_ becomes 95, so a tick at 100.03 reads
        // 5.03.
        base_ = now_() - time_;  // continue from the frame where it stopped
        frames_.start();
    } else {
        // Takes in the time since the last tick, so the frozen value is that of the stop itself.
        time_ = now_() - base_;
        frames_.stop();
        emit timeChanged();
    }
    emit runningChanged();
}

void AmbientClock::tick() {
    // QML can call this while the clock stands still; base_ is then out of date and time_ would
    // jump.
    if (!running_) return;
    const double value = now_() - base_;
    if (value == time_) return;
    time_ = value;
    emit timeChanged();
}

}  // namespace sorvanto
