/*
 * Checks the rules that turn readings into issues. They are called as plain functions: a test
 * passes in sizes, levels or times and looks at whether an issue comes back, then at its id and
 * wording. Cases sit on both sides of each limit, because the comparisons are strict and a value
 * exactly on the limit raises nothing. The last test covers the defaults HealthAlerts registers,
 * one of which is the low-disk threshold computed from the volume's capacity.
 */
#include <gtest/gtest.h>

#include <limits>

#include "monitor/HealthAlerts.h"
#include "monitor/HealthRules.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::monitor {
namespace health_rules_tests {

using namespace std::chrono_literals;
constexpr std::int64_t kGB = 1'000'000'000;
// Used to build thresholds too large to express in bytes. kMax / kGB is 9,223,372,036; one
// gigabyte more, times 1,000,000,000, no longer fits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Sets both free-space figures to the same value, so the result cannot depend on which of them the
// rule reads. The name matters, as it appears in the alert's text.
VolumeInfo volumeWith(std::int64_t important) {
    return VolumeInfo{"/", "Macintosh HD", 500 * kGB, important, important};
}

TEST(HealthRules, DiskAndTrashThresholds) {
    // One byte count serves both rules, as free space for the disk and as size for the Trash. They
    // look in opposite directions, so no case may raise both.
    struct Case {
        const char* what;
        std::int64_t bytes;
        std::int64_t thresholdGB;
        bool lowDisk;  // free space below the threshold
        bool trash;    // Trash above the threshold
    } cases[] = {
        {"exactly the threshold", 10 * kGB, 10, false, false},
        {"one byte less", 10 * kGB - 1, 10, true, false},
        {"one byte more", 10 * kGB + 1, 10, false, true},
        {"threshold 0 is off", 0, 0, false, false},
        {"negative threshold is off", 0, -5, false, false},
        // A hand-edited threshold whose byte count does not fit 64 bits is the largest count:
        // every volume is below it, no Trash is above it.
        {"overflowing threshold", 10 * kGB, kMax / kGB + 1, true, false},
        {"overflowing threshold, huge sizes", kMax - 1, kMax, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthRules::lowDisk(volumeWith(c.bytes), c.thresholdGB).has_value(), c.lowDisk) << c.what;
        EXPECT_EQ(HealthRules::trash(c.bytes, c.thresholdGB).has_value(), c.trash) << c.what;
    }
    // An unknown size raises nothing; it is not taken as zero, which would count as a full disk.
    EXPECT_FALSE(HealthRules::lowDisk(std::nullopt, 10));
    EXPECT_FALSE(HealthRules::trash(std::nullopt, 10));

    // 1.5 GB is under 2 GB. The text keeps one decimal here, while the whole 3 GB below is written
    // without any.
    const auto low = HealthRules::lowDisk(volumeWith(1'500'000'000), 2);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->id(), "lowDisk|startup");
    EXPECT_EQ(low->title, "You are running out of disk space!");
    EXPECT_EQ(low->body, "Only 1.5 GB left on Macintosh HD.");
    const auto trash = HealthRules::trash(3 * kGB, 2);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->id(), "trashSize|trash");
    EXPECT_EQ(trash->body, "Your Trash holds 3 GB.");
}

TEST(HealthRules, ExternalDisksAlertWhenWritableLargeAndMoreThanThreeQuartersFull) {
    using Volume = HealthRules::ExternalVolume;
    // A disk must be larger than 1 GB, writable and more than 75% used. u1 is exactly 1 GB and u3
    // exactly 75% used, so both miss by one byte; u4, with one byte less free than u3, qualifies.
    // "Stick" qualifies at one byte over the size limit.
    const std::vector<Volume> volumes = {
        {"u1", "Exactly 1 GB", kGB, 0, false},
        {"u2", "Read-only", 100 * kGB, 0, true},
        {"u3", "Three quarters", 100 * kGB, 25 * kGB, false},
        {"u4", "Backup", 100 * kGB, 25 * kGB - 1, false},
        {"/media/x", "Stick", kGB + 1, 0, false},
    };
    const auto issues = HealthRules::externalDisks(volumes);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].id(), "externalDisk|u4");
    EXPECT_EQ(issues[0].title, "Backup is almost full");
    // 24,999,999,999 bytes free are rounded for display.
    EXPECT_EQ(issues[0].body, "Only 25 GB of 100 GB is left on this disk.");
    EXPECT_EQ(issues[1].id(), "externalDisk|/media/x");
}

TEST(HealthRules, HungApplicationsAfterThirtySecondsWithTheirDuration) {
    const Date now = dateFromUnixSeconds(1'800'000'000);
    struct Case {
        double since;  // seconds before now
        const char* duration;
    } cases[] = {
        {29.9, nullptr},   {30, "30 seconds"},   {59, "59 seconds"}, {60, "1 minute"},
        {119, "1 minute"}, {3599, "59 minutes"}, {3600, "1 hour"},   {7200, "2 hours"},
    };
    // Durations are cut down to whole units, not rounded: 119 seconds is 1 minute and 3,599
    // seconds is 59 minutes. A row without a duration is below the 30-second limit and expects no
    // alert.
    for (const auto& c : cases) {
        RunningAppsMonitor::Concern concern;
        concern.id = "com.example.hung";
        concern.pid = 77;
        concern.startTime = 1'799'990'000'000'000;
        concern.name = "Hung";
        concern.bundleIdentifier = "com.example.hung";
        // Goes through a duration of double seconds because 29.9 has a fraction, then converts to
        // the clock's own unit.
        concern.notRespondingSince =
            now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(c.since));
        // The same application, but with high processor use instead of a stopped response. It is
        // passed first, so the single issue expected below shows that it was skipped.
        RunningAppsMonitor::Concern busy = concern;
        busy.notRespondingSince.reset();
        busy.cpuFraction = 2.0;
        const auto issues = HealthRules::hungApps({busy, concern}, now);
        if (!c.duration) {
            EXPECT_TRUE(issues.empty()) << c.since;
            continue;
        }
        ASSERT_EQ(issues.size(), 1u) << c.since;
        EXPECT_EQ(issues[0].id(), "hungApp|com.example.hung");
        EXPECT_EQ(issues[0].title, "Hung is not responding");
        EXPECT_EQ(issues[0].body, std::string("It has not responded for ") + c.duration +
                                      ". You can force quit it from the Sorvanto menu or here.");
        EXPECT_EQ(issues[0].processIdentifier, 77);
        EXPECT_EQ(issues[0].bundleIdentifier, "com.example.hung");
        EXPECT_EQ(issues[0].processStartTime, 1'799'990'000'000'000u) << "tells the process from a later one";
    }
}

TEST(HealthRules, HeavyMemoryNeedsSustainedPressureAndAnApplicationAboveATenth) {
    // A tenth of this is 1.6 GB, exactly the size of "Small".
    const std::uint64_t physical = 16 * 1'000'000'000ULL;
    // Deliberately not in order of size, so the text can come out right just by sorting.
    const std::vector<std::pair<std::string, std::uint64_t>> apps = {
        {"Small", 1'600'000'000},  // exactly a tenth: not above
        {"B", 2'000'000'000},     {"A", 3'000'000'000}, {"C", 2'000'000'000}, {"D", 1'700'000'000},
    };
    // The last two levels decide: {1, 2, 4} ends in two readings above 1, while {4, 4, 1} ends
    // with the pressure gone.
    struct Case {
        std::vector<int> levels;
        bool issue;
    } cases[] = {
        {{2}, false}, {{1, 2}, false}, {{2, 1}, false}, {{2, 2}, true}, {{1, 2, 4}, true}, {{4, 4, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthRules::heavyMemory(c.levels, apps, physical).has_value(), c.issue) << c.levels.size();
    }
    const auto issue = HealthRules::heavyMemory({2, 2}, apps, physical);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->id(), "heavyMemory|memory");
    // Three applications at most are named, largest first. D is over the limit with 1.7 GB but
    // comes fourth; B and C are equal and B stays ahead.
    EXPECT_EQ(issue->body, "Using the most: A (3 GB), B (2 GB), C (2 GB). Quit what you don't need.");
    // Sustained pressure alone is not enough: with no application above a tenth there is nothing
    // to suggest quitting.
    EXPECT_FALSE(HealthRules::heavyMemory({2, 2}, {{"Small", 1'600'000'000}}, physical));
}

TEST(HealthRules, DefaultLowDiskThresholdSnapsToTheNearestOption) {
    // The expected values follow a tenth of the capacity, moved to the nearest option. 256 GB
    // gives 25.6, nearer to 30 than to 20. Halfway values go to the smaller option: 250 GB gives
    // 25 and becomes 20, 750 GB gives 75 and becomes 50. An unknown, zero or negative capacity
    // gives 100.
    struct Case {
        std::optional<std::int64_t> capacity;
        int expected;
    } cases[] = {
        {std::nullopt, 100}, {0, 100},          {-1, 100},       {64 * kGB, 5},   {128 * kGB, 10},
        {150 * kGB, 10},     {250 * kGB, 20},   {256 * kGB, 30}, {400 * kGB, 30}, {500 * kGB, 50},
        {750 * kGB, 50},     {1000 * kGB, 100}, {kMax, 100},     {1, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(HealthRules::defaultLowDiskGB(c.capacity), c.expected);
}

TEST(HealthAlerts, RegisteredDefaultsLeaveStoredValuesAndMemoryPressureAlone) {
    testsupport::TemporaryFolder folder("health-defaults");
    platform::UserDefaults defaults(folder / "prefs.plist");
    // Stored before the defaults are registered, so the later check shows that registering does
    // not overwrite it.
    defaults.setBool("alerts.trash.enabled", false);
    HealthAlerts::registerDefaults(defaults, 256 * kGB);
    EXPECT_EQ(defaults.intValue("alerts.lowDiskGB"), 30);
    EXPECT_EQ(defaults.intValue("alerts.trashGB"), 2);
    EXPECT_EQ(defaults.boolValue("alerts.lowDisk.enabled"), true);
    EXPECT_EQ(defaults.boolValue("alerts.trash.enabled"), false) << "a stored value wins";
    EXPECT_EQ(defaults.boolValue("alerts.externalDisk.enabled"), true);
    EXPECT_EQ(defaults.boolValue("alerts.hungApps.enabled"), true);
    // These two keys must read as absent, not as false: no default is registered for either.
    EXPECT_EQ(defaults.object("alerts.highMemory"), std::nullopt);
    EXPECT_EQ(defaults.object("alerts.enabled"), std::nullopt);
}

}  // namespace health_rules_tests
}  // namespace sorvanto::monitor
