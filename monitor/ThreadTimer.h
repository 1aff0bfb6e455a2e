#pragma once
// A repeating timer on a thread of its own that hands each tick to the main thread, and the
// machine's physical memory size: shared by the monitors.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::monitor {

// Posts `tick` to `main` every `interval` until the returned stopper is called (which waits for
// the timer thread to end). A late wake-up does not bunch ticks.
std::function<void()> startThreadTimer(concurrency::MainExecutor& main, std::chrono::milliseconds interval,
                                       std::function<void()> tick);

// Physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemorySize();

}  // namespace sorvanto::monitor
