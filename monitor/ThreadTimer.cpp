/*
 * Waits on steady-clock deadlines in a jthread and posts a tick at each one; works out physical
 * memory from two sysconf values.
 */
#include "monitor/ThreadTimer.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvanto::monitor {

// `main` is captured by reference, so it must outlive the timer thread.
std::function<void()> startThreadTimer(concurrency::MainExecutor& main, std::chrono::milliseconds interval,
                                       std::function<void()> tick) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any wake;
    };
    auto shared = std::make_shared<Shared>();
    auto thread =
        std::make_shared<std::jthread>([&main, interval, tick = std::move(tick), shared](std::stop_token stop) {
            auto next = std::chrono::steady_clock::now() + interval;
            for (;;) {
                std::unique_lock lock(shared->mutex);
                // The predicate never holds, so the wait returns false both at the deadline and on
                // a stop request; the next check tells them apart.
                if (shared->wake.wait_until(lock, stop, next, [] { return false; })) break;
                if (stop.stop_requested()) break;
                lock.unlock();
                main.post(tick);
                next += interval;
                const auto now = std::chrono::steady_clock::now();
                // With a 100 ms interval, a tick due at 200 but handled at 550 moves `next` to
                // 300, then to 650.
                if (next < now) next = now + interval;  // a late wake-up does not bunch ticks
            }
        });
    return [thread] {
        thread->request_stop();
        thread->join();
    };
}

std::uint64_t physicalMemorySize() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the cast below would turn into a huge size.
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

}  // namespace sorvanto::monitor
