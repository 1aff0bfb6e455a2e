#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::concurrency {

// Sleeps for `duration` unless `stop` is requested first. Returns true when the whole
// duration elapsed, false when it was cut short.
template <typename Rep, typename Period>
bool sleepFor(std::chrono::duration<Rep, Period> duration, std::stop_token stop = currentTask().stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    return !never.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace sorvanto::concurrency
