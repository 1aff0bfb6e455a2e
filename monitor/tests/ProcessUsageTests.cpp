/*
 * Checks how process readings are built from stat and status files, and how tick counts become
 * nanoseconds. Invented files in a temporary tree cover filtering, parsing and malformed input
 * with exact expected numbers. A second pass over the live process table looks for the test's own
 * process, where only relations between two readings can be checked. The last test covers the
 * responsiveness probe, which goes by the tracer line of the status file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "monitor/ProcessUsage.h"
#include "monitor/tests/MonitorFixture.h"

namespace sorvanto::monitor {
namespace process_usage_tests {

using fixture::SystemTree;

// The three numbers are clock ticks, and start counts from boot, so a test has to supply the boot
// time and the tick rate to turn them into dates and durations.
std::string statLine(int pid, const std::string& name, std::uint64_t utime, std::uint64_t stime, std::uint64_t start) {
    // pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice threads itrealvalue starttime vsize rss
    return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 1000 10\n";
}

// The real user defaults to 0, so a reader that matched on the first Uid number instead of the
// second would miss these processes.
std::string status(uid_t effective, const std::string& memory = "RssAnon:\t     100 kB\nVmSwap:\t      20 kB\n",
                   uid_t real = 0) {
    return "Name:\tx\nUid:\t" + std::to_string(real) + "\t" + std::to_string(effective) + "\t0\t0\n" + memory;
}

TEST(ProcessUsage, ReadsTheUsersProcessesFromTheirStatAndStatusFiles) {
    SystemTree tree;
    // The name itself holds spaces and parentheses, so the fields after it can only be found from
    // the last closing parenthesis.
    tree.write("proc/41/stat", statLine(41, "a (b) c", 150, 50, 250));
    tree.write("proc/41/status", status(1000));
    tree.write("proc/42/stat", statLine(42, "other", 1, 1, 1));
    tree.write("proc/42/status", status(1001, "", 1000));  // the effective user decides
    tree.write("proc/43/stat", "43 (short) S 1\n");
    tree.write("proc/43/status", status(1000));
    tree.write("proc/44/stat", statLine(44, "kernel", 0, 0, 0));
    tree.write("proc/44/status", status(1000, ""));  // no memory lines: nothing of its own
    // Not a numeric folder name, so it must not add a second reading for process 41.
    tree.write("proc/self/stat", statLine(41, "x", 0, 0, 0));
    tree.folder("proc/45");  // ended while listed

    // Boot time in seconds since 1970, then 100 ticks per second.
    ProcessUsage::Source source{tree.roots, 1'700'000'000, 100};
    auto readings = ProcessUsage::readAll(1000, source);
    // The order of the list is not relied on, so it is sorted by pid before comparing by index.
    std::sort(readings.begin(), readings.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(readings.size(), 2u);
    // Start: 250 / 100 = 2.5 s after boot, in microseconds. Processor time: (150 + 50) / 100 = 2
    // s, in nanoseconds. Footprint: 100 + 20 kB.
    EXPECT_EQ(readings[0], (ProcessUsage::Reading{41, 1'700'000'002'500'000, 2'000'000'000, 120 * 1024, {}}));
    EXPECT_EQ(readings[1], (ProcessUsage::Reading{44, 1'700'000'000'000'000, 0, 0, {}}));

    tree.write("proc/41/status", status(1000, "RssAnon:\tlots kB\n"));
    // Only process 44 remains. It has no memory lines at all, which counts as 0, whereas a line
    // that cannot be parsed drops the process.
    EXPECT_EQ(ProcessUsage::readAll(1000, source).size(), 1u) << "a malformed memory line leaves the process out";
    EXPECT_TRUE(ProcessUsage::readAll(1000, {{tree.path() + "/missing", ""}, 0, 100}).empty());
}

TEST(ProcessUsage, TicksBecomeNanosecondsWithoutOverflow) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Ticks are multiplied by 1e9 first as long as that fits, up to 18446744073 ticks. One more
    // tick at rate 100 is divided first: 18446744074 / 100 = 184467440 whole seconds, and the 74
    // ticks left over are lost.
    struct Case {
        std::uint64_t ticks;
        long rate;
        std::uint64_t nanoseconds;
    } cases[] = {
        {0, 100, 0},
        {1, 100, 10'000'000},
        {3, 0, 3'000'000'000},  // a rate of 0 reads as 1
        {kMax / 1'000'000'000, 1, kMax / 1'000'000'000 * 1'000'000'000},
        {kMax / 1'000'000'000 + 1, 100, (kMax / 1'000'000'000 + 1) / 100 * 1'000'000'000},  // divided first
        {kMax, 1, kMax},                                                                    // saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessUsage::ticksToNanoseconds(c.ticks, c.rate), c.nanoseconds) << c.ticks << "/" << c.rate;
    }
}

TEST(ProcessUsage, LiveReadingsFindThisProcessWithTheProcessTablesStartTime) {
    const auto readings = ProcessUsage::readAll(::geteuid());
    // The other processes on the machine are unknown, so only the test's own entry is examined.
    const auto own = std::find_if(readings.begin(), readings.end(), [](auto& r) { return r.pid == ::getpid(); });
    ASSERT_NE(own, readings.end());
    EXPECT_GT(own->footprint, 0u);
    EXPECT_EQ(own->responsible, std::nullopt);
    // Read again: the same instance, and its processor time never goes back.
    const auto again = ProcessUsage::readAll(::geteuid());
    const auto later = std::find_if(again.begin(), again.end(), [](auto& r) { return r.pid == ::getpid(); });
    ASSERT_NE(later, again.end());
    // The start time must come out identical on each reading, because pid and start time together
    // tell one process from a later one under the same pid.
    EXPECT_EQ(later->started, own->started);
    EXPECT_GE(later->cpuNanoseconds, own->cpuNanoseconds);
}

TEST(AppResponsiveness, ATracedProcessIsRespondingAndOthersAreUnknown) {
    SystemTree tree;
    tree.write("proc/7/status", "Name:\tx\nTracerPid:\t99\n");
    tree.write("proc/8/status", "Name:\tx\nTracerPid:\t0\n");
    // Compares with an optional holding false, a definite answer; an empty optional, expected
    // below, means unknown.
    EXPECT_EQ(AppResponsiveness::isUnresponsive(7, tree.roots), false);
    EXPECT_EQ(AppResponsiveness::isUnresponsive(8, tree.roots), std::nullopt);
    // There is no status file for this pid, and that too is unknown rather than an error.
    EXPECT_EQ(AppResponsiveness::isUnresponsive(9, tree.roots), std::nullopt);
    EXPECT_EQ(AppResponsiveness::isUnresponsive(0, tree.roots), std::nullopt);
    EXPECT_FALSE(AppResponsiveness::canDetect());
}

}  // namespace process_usage_tests
}  // namespace sorvanto::monitor
