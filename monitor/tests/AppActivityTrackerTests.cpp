#include <gtest/gtest.h>

#include "monitor/AppActivityTracker.h"

namespace sorvanto::monitor {
namespace app_activity_tracker_tests {

using Tracker = AppActivityTracker;
using Sample = AppActivityTracker::AppSample;
using Reading = ProcessUsage::Reading;
using namespace std::chrono_literals;

const Date kStart = dateFromUnixSeconds(1'800'000'000);
constexpr std::uint64_t kGiB = 1ULL << 30;

Reading process(pid_t pid, std::uint64_t cpuSeconds10ths, std::uint64_t footprint = 0, std::uint64_t started = 1,
                std::optional<pid_t> responsible = {}) {
    return Reading{pid, started, cpuSeconds10ths * 100'000'000, footprint, responsible};
}

Sample app(const std::string& key, pid_t pid, std::optional<bool> unresponsive, std::vector<Reading> processes = {}) {
    return Sample{key, pid, unresponsive, std::move(processes)};
}

TEST(AppActivityTracker, UnresponsiveRunsCountInARowAndUnknownAnswersNeitherCountNorBreak) {
    // One application through a sequence of answers, one tick every 5 s: what each tick reports.
    struct Step {
        std::optional<bool> answer;
        std::optional<int> reportedSinceTick;  // the tick whose time is reported as the start
    };
    const std::vector<Step> steps = {
        {true, {}},          // 0: first unresponsive answer
        {std::nullopt, {}},  // 1: unknown: keeps the run, reports nothing
        {true, 0},           // 2: second unresponsive answer: reported since tick 0
        {std::nullopt, {}},  // 3: unknown after a reported run: nothing this tick
        {true, 0},           // 4: reported again with the same start
        {false, {}},         // 5: responding ends the run
        {true, {}},          // 6: a new run
        {true, 6},           // 7
    };
    Tracker tracker;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Date at = kStart + std::chrono::seconds(5 * i);
        const auto findings = tracker.update({app("a", 10, steps[i].answer)}, at, 64 * kGiB);
        if (!steps[i].reportedSinceTick) {
            EXPECT_TRUE(findings.empty()) << "tick " << i;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << "tick " << i;
        EXPECT_EQ(findings[0].notRespondingSince, kStart + std::chrono::seconds(5 * *steps[i].reportedSinceTick))
            << "tick " << i;
    }
    // Missing from a batch: the run is forgotten.
    tracker.update({}, kStart + 100s, 64 * kGiB);
    EXPECT_TRUE(tracker.update({app("a", 10, true)}, kStart + 105s, 64 * kGiB).empty());
}

TEST(AppActivityTracker, TwoInstancesOfOneApplicationAreOneApplication) {
    Tracker tracker;
    // Two instances answer unresponsive in the same tick: that is one tick of the run, not two.
    auto findings =
        tracker.update({app("com.example.twin", 20, true), app("com.example.twin", 21, true)}, kStart, 64 * kGiB);
    EXPECT_TRUE(findings.empty()) << "one tick is not a run of two";

    // Next tick: the first instance answers, the second is still hung. One finding, with the hung
    // instance's pid, since the run started.
    findings =
        tracker.update({app("com.example.twin", 20, false), app("com.example.twin", 21, true)}, kStart + 5s, 64 * kGiB);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].pid, 21);
    EXPECT_EQ(findings[0].notRespondingSince, kStart);

    // Memory of both instances counts together, once per process.
    const std::uint64_t limit = 4 * kGiB;
    findings = tracker.update({app("m", 30, std::nullopt, {process(30, 0, limit / 2)}),
                               app("m", 31, std::nullopt, {process(31, 0, limit / 2 + 1), process(30, 0, limit / 2)})},
                              kStart + 10s, 64 * kGiB);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].pid, 30);
    EXPECT_EQ(findings[0].footprint, limit + 1);
}

TEST(AppActivityTracker, MemoryLimitIsTheSmallerOfCeilingAndShare) {
    struct Case {
        std::uint64_t physical;
        std::uint64_t total;
        bool reported;
    } cases[] = {
        {8 * kGiB, 2 * kGiB, false},      // a quarter of 8 GiB, exactly: not above
        {8 * kGiB, 2 * kGiB + 1, true},   // one byte more
        {64 * kGiB, 4 * kGiB, false},     // the ceiling, exactly
        {64 * kGiB, 4 * kGiB + 1, true},  // one byte above the ceiling
        {0, 1, true},                     // unknown memory size: any footprint is above 0
        {~0ULL, 4 * kGiB + 1, true},      // a huge share is held at the ceiling
    };
    for (const auto& c : cases) {
        Tracker tracker;
        const auto findings = tracker.update({app("a", 1, std::nullopt, {process(1, 0, c.total)})}, kStart, c.physical);
        EXPECT_EQ(findings.size(), c.reported ? 1u : 0u) << c.physical << " " << c.total;
        if (c.reported && !findings.empty()) {
            EXPECT_EQ(findings[0].footprint, c.total);
        }
    }
}

TEST(AppActivityTracker, CpuWindowNeedsCoverageAndCountsOnlyTheSameProcessInstances) {
    Tracker tracker;
    // First update: baselines only, no interval, no CPU finding.
    EXPECT_TRUE(tracker.update({app("busy", 1, std::nullopt, {process(1, 0)})}, kStart, 64 * kGiB).empty());
    // 10 ticks of 5.4 s, each using 0.8 CPU s per second (43.2 tenths of a second): covered
    // reaches 54 s = 0.9 × 60 at the tenth, and the average equals the threshold exactly.
    std::uint64_t used = 0;
    for (int i = 1; i <= 10; ++i) {
        used += 43;  // 4.3 s of 5.4 s: slightly under 0.8 ...
        const auto at = kStart + std::chrono::milliseconds(5400 * i);
        auto findings = tracker.update({app("busy", 1, std::nullopt, {process(1, used)})}, at, 64 * kGiB);
        EXPECT_TRUE(findings.empty()) << "tick " << i << ": average below the threshold";
    }
    std::vector<Tracker::Finding> findings;
    Tracker exact(Tracker::Thresholds{2, 0.5, 60.0, 0.25, 4 * kGiB});
    exact.update({app("busy", 1, std::nullopt, {process(1, 0)})}, kStart, 64 * kGiB);
    for (int i = 1; i <= 9; ++i) {
        findings = exact.update({app("busy", 1, std::nullopt, {process(1, 30 * i)})},
                                kStart + std::chrono::seconds(6 * i), 64 * kGiB);
        // 3 s per 6 s tick: 0.5 exactly; coverage 54 s = 0.9 × 60 at the ninth tick.
        if (i < 9) {
            EXPECT_TRUE(findings.empty()) << "tick " << i << ": window not yet covered";
        } else {
            ASSERT_EQ(findings.size(), 1u);
            EXPECT_DOUBLE_EQ(*findings[0].cpuFraction, 0.5);
        }
    }
    // The pid is reused by a new process (another start time): its 100 s of its own add nothing,
    // so the average falls below the threshold.
    EXPECT_TRUE(
        exact.update({app("busy", 1, std::nullopt, {process(1, 1000, 0, 2)})}, kStart + 60s, 64 * kGiB).empty());
    // A clock that did not advance neither extends nor reads the history: the new instance's
    // 100 s in no time give nothing; the next tick counts from the new baseline.
    EXPECT_TRUE(
        exact.update({app("busy", 1, std::nullopt, {process(1, 2000, 0, 2)})}, kStart + 60s, 64 * kGiB).empty());
    findings = exact.update({app("busy", 1, std::nullopt, {process(1, 2060, 0, 2)})}, kStart + 66s, 64 * kGiB);
    ASSERT_EQ(findings.size(), 1u);
    // The entry exactly 60 s old stays: (9 × 3 s + 0 + 6 s) over 66 s.
    EXPECT_DOUBLE_EQ(*findings[0].cpuFraction, 33.0 / 66.0);
}

TEST(AppActivityTracker, GroupFilesReadingsUnderTheirOwnOrResponsibleApplication) {
    const std::vector<Reading> readings = {
        process(1, 0),          process(5, 0, 0, 1, 1),  // helper of 1
        process(2, 0, 0, 1, 1),                          // an application itself, though 1 is responsible
        process(6, 0, 0, 1, 9),                          // responsible is no application
        process(7, 0),
    };
    const auto grouped = Tracker::group(readings, {1, 2, 3});
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped.at(1), (std::vector<Reading>{readings[0], readings[1]}));
    EXPECT_EQ(grouped.at(2), (std::vector<Reading>{readings[2]}));
    EXPECT_EQ(grouped.count(3), 0u);
}

}  // namespace app_activity_tracker_tests
}  // namespace sorvanto::monitor
