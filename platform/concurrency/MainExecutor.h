#pragma once
// Where work that must run on the main (GUI) thread is sent. The application's executor is
// a queued call onto the Qt GUI thread; tests drive a ManualExecutor by hand.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace sorvanto::concurrency {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
};

class ManualExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }

    // Runs everything posted so far, and what that posts in turn. Returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        while (auto work = take()) {
            work();
            ++ran;
        }
        return ran;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    std::function<void()> take() {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return {};
        auto work = std::move(pending_.front());
        pending_.pop_front();
        return work;
    }

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

}  // namespace sorvanto::concurrency
