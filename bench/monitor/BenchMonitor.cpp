// The system monitor's own cost at the panel's rate: a fast sample every 2 s and a details run
// every 10 s, on the live machine, for a minute by default. Prints the process's CPU time as a
// share of one core over the run (the target is below 1 %), the mean cost of one fast sample
// and of one details run, and the peak resident memory.
//
//   bench_monitor [--seconds 60] [--interval-ms 2000]
//   bench_monitor --seconds 0 --samples 20   (no waiting: a quick check that it runs)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "monitor/SystemMonitor.h"
#include "platform/concurrency/MainExecutor.h"

namespace {

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    long intervalMs = 2000;
    long samples = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--interval-ms")
            intervalMs = std::atol(argv[i + 1]);
        else if (option == "--samples")
            samples = std::atol(argv[i + 1]);
        else {
            std::fprintf(stderr, "bench_monitor: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (samples < 0) samples = intervalMs > 0 ? static_cast<long>(seconds * 1000 / static_cast<double>(intervalMs)) : 1;
    const bool wait = seconds > 0;

    using namespace sorvanto;
    concurrency::ManualExecutor main;
    auto env = monitor::SystemMonitor::Environment::live(main);
    // The bench is the timer: it samples on its own schedule below.
    env.startTimer = [](std::chrono::milliseconds, std::function<void()>) { return std::function<void()>([] {}); };
    int detailsRuns = 0;
    double detailsCpu = 0;
    auto gather = env.gatherDetails;
    env.gatherDetails = [&, gather](const monitor::SystemMonitor::CancelTest& cancelled) {
        const double before = threadCpuSeconds();
        auto details = gather(cancelled);
        detailsCpu += threadCpuSeconds() - before;
        ++detailsRuns;
        return details;
    };
    monitor::SystemMonitor monitor(main, env);

    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    double sampleCpu = 0;
    monitor.start();  // the first sample, with a details run
    for (long i = 1; i < samples; ++i) {
        if (wait) std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs * i));
        main.runAll();
        const double before = threadCpuSeconds();
        monitor.sample(false);
        sampleCpu += threadCpuSeconds() - before;
    }
    // Let the last details run end (within a minute, however loaded the machine).
    const auto detailsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (monitor.isDetailsRunInFlight()) {
        if (std::chrono::steady_clock::now() > detailsDeadline) {
            (void)std::fprintf(stderr, "bench_monitor: the details run did not end within a minute\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        main.runAll();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    monitor.stop();

    std::printf("samples %ld over %.1f s, details runs %d\n", samples, wall, detailsRuns);
    std::printf("process CPU %.3f s = %.3f %% of one core\n", cpu, wall > 0 ? 100 * cpu / wall : 0.0);
    std::printf("fast sample %.1f us mean, details run %.2f ms mean\n",
                samples > 1 ? 1e6 * sampleCpu / static_cast<double>(samples - 1) : 0.0,
                detailsRuns > 0 ? 1e3 * detailsCpu / detailsRuns : 0.0);
    std::printf("peak resident memory %.1f MiB\n", static_cast<double>(peakResidentKiB()) / 1024);
    std::printf("readings: load %.2f, memory total %llu MiB, %zu processes, connection %s\n", monitor.cpuLoad(),
                static_cast<unsigned long long>(monitor.memory().total >> 20), monitor.topProcesses().size(),
                monitor.connection() ? monitor::ConnectionKinds::rawValue(*monitor.connection()).c_str() : "unknown");

    // What any Linux machine has: a load between none and all, the memory /proc reports, this
    // process among the busiest, and a details run for the first sample.
    int failures = 0;
    const auto check = [&](bool holds, const char* what) {
        if (!holds) {
            (void)std::fprintf(stderr, "bench_monitor: %s\n", what);
            ++failures;
        }
    };
    check(monitor.cpuLoad() >= 0 && monitor.cpuLoad() <= 1, "the processor load is outside 0..1");
    check(monitor.memory().total > 0, "no memory total was read");
    check(!monitor.topProcesses().empty(), "no processes were read");
    check(detailsRuns >= 1, "no details run was made");
    check(static_cast<long>(monitor.cpuHistory().size()) >= std::min(samples, 2L), "the samples were not kept");
    return failures == 0 ? 0 : 1;
}
