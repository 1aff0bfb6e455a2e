#include "helperd/Activity.h"

#include "helperd/BuildConfig.h"

namespace sorvanto::HelperDaemon {

Activity::Activity(Timing timing, Now now) : timing_(timing), now_(std::move(now)), lastActive_(now_()) {}

Activity& Activity::shared() {
    static Activity activity(Timing{BuildConfig::idleTick(), BuildConfig::idleLimit()});
    return activity;
}

void Activity::begin() {
    std::lock_guard lock(lock_);
    ++active_;
}

void Activity::end() {
    const auto now = now_();
    std::lock_guard lock(lock_);
    --active_;
    lastActive_ = now;
}

int Activity::active() const {
    std::lock_guard lock(lock_);
    return active_;
}

void Activity::startIdleExit() {
    const auto now = now_();
    std::lock_guard lock(lock_);
    nextFiring_ = now + timing_.tick;
    armed_ = true;
}

Activity::TimePoint Activity::nextFiring() const {
    std::lock_guard lock(lock_);
    return armed_ ? nextFiring_ : TimePoint::max();
}

bool Activity::fireDue() {
    const auto now = now_();
    std::lock_guard lock(lock_);
    if (!armed_ || nextFiring_ > now) return false;
    // Firings missed while the process could not run (a suspended machine) come as one, as a
    // timer's do.
    while (nextFiring_ <= now) nextFiring_ += timing_.tick;
    return active_ == 0 && now - lastActive_ >= timing_.idleLimit;
}

}  // namespace sorvanto::HelperDaemon
