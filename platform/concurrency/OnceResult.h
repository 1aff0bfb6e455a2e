#pragma once
// A result that exactly one party delivers (a process exit, a reply, a user's answer) and
// that another waits for, with a stop token and an optional deadline.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::concurrency {

template <typename T>
class OnceResult {
public:
    // Delivers the value; only the first delivery counts. Returns whether this one did.
    bool set(T value) { return deliver(State(std::in_place_index<1>, std::move(value))); }
    bool fail(std::exception_ptr error) { return deliver(State(std::in_place_index<2>, std::move(error))); }

    bool isSet() const {
        std::lock_guard lock(mutex_);
        return state_.index() != 0;
    }

    // Waits until delivered. Throws CancellationError when `stop` is requested first.
    T wait(std::stop_token stop = currentTask().stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return state_.index() != 0; })) throw CancellationError();
        return take();
    }

    // As wait, but gives up at `deadline` and returns nothing.
    std::optional<T> waitUntil(std::chrono::steady_clock::time_point deadline,
                               std::stop_token stop = currentTask().stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, stop, deadline, [&] { return state_.index() != 0; })) {
            if (stop.stop_requested()) throw CancellationError();
            return std::nullopt;
        }
        return take();
    }

private:
    using State = std::variant<std::monostate, T, std::exception_ptr>;

    bool deliver(State state) {
        std::lock_guard lock(mutex_);
        if (state_.index() != 0) return false;
        state_ = std::move(state);
        changed_.notify_all();
        return true;
    }

    T take() {
        if (state_.index() == 2) std::rethrow_exception(std::get<2>(state_));
        return std::get<1>(state_);
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    State state_;
};

}  // namespace sorvanto::concurrency
