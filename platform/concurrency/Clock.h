#pragma once
// Wall-clock time, injectable so that tests can move time by hand.

#include <chrono>
#include <mutex>

namespace sorvanto::concurrency {

class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
    static const SystemClock& shared() {
        static const SystemClock clock;
        return clock;
    }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(time_point start = time_point{}) : now_(start) {}
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(time_point t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    template <typename D>
    void advance(D by) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

private:
    mutable std::mutex mutex_;
    time_point now_;
};

}  // namespace sorvanto::concurrency
