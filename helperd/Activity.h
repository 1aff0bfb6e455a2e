#pragma once
// What keeps the daemon alive: open connections of admitted clients (a peer that is turned
// away, or still being checked, does not count) and running measure and remove requests. An idle timer fires one tick
// after it is started and then every tick; the daemon exits at the first firing at which nothing is active and the idle
// limit has passed since the last connection ended or the last request finished (or, with no client at all, since
// start).

#include <chrono>
#include <functional>
#include <mutex>

namespace sorvanto::HelperDaemon {

class Activity {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    struct Timing {
        std::chrono::milliseconds tick{10'000};
        std::chrono::milliseconds idleLimit{30'000};
    };

    // `now` is the monotonic clock unless a test drives its own.
    explicit Activity(
        Timing timing, Now now = [] { return std::chrono::steady_clock::now(); });

    // The process's instance, with the timing the daemon was built with.
    static Activity& shared();

    // A client admitted or a request started.
    void begin();
    // A connection ended or a request finished: one less, and the idle time starts again now.
    void end();

    int active() const;
    const Timing& timing() const { return timing_; }

    // Arms the idle timer: its first firing is one tick from now.
    void startIdleExit();
    TimePoint nextFiring() const;
    // Fires the timer when a firing is due by now. True when it finds nothing active and the
    // idle limit passed since the last activity, that is, when the process should exit with 0.
    bool fireDue();

private:
    Timing timing_;
    Now now_;
    mutable std::mutex lock_;
    int active_ = 0;
    TimePoint lastActive_;
    TimePoint nextFiring_;
    bool armed_ = false;
};

}  // namespace sorvanto::HelperDaemon
