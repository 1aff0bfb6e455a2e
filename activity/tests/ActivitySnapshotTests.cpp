/*
 * Checks the whole path from a history file to what the cards show: the store reads the file, the
 * snapshot gathers and bounds its values, and the text and geometry helpers turn them into output.
 * The snapshot tests use the fixture's folder and fixed clock, while the card tests call pure
 * functions with hand-worked numbers. Much of the input is deliberately extreme or damaged, since
 * totals, curve points and widths must stay finite and in range even then.
 */
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "activity/ActivityCards.h"
#include "activity/ActivitySnapshot.h"
#include "activity/DurationText.h"
#include "activity/tests/ActivityFixture.h"
#include "platform/SizeFormat.h"

using namespace sorvanto;
using namespace sorvanto::activity_fixture;

namespace activity_snapshot_tests {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Joins the ids in list order, so one string comparison checks both which suggestions appear and
// their order. An empty list reads as "-", which keeps a table cell from being blank.
std::string idList(const std::vector<Recommendation>& list) {
    std::string text;
    for (const auto& r : list) text += (text.empty() ? "" : ", ") + r.id;
    return text.empty() ? "-" : text;
}

class ActivitySnapshotTest : public ActivityTest {};

TEST_F(ActivitySnapshotTest, AnEmptyHistoryGivesZerosInTheFixedOrder) {
    auto store = open();
    auto snapshot = ActivitySnapshot::live(*store, snapshotRuntime(volume(1000, 400, 400)));
    // With no history file, the first launch is the clock's present moment.
    EXPECT_EQ(snapshot.since, dateFromReferenceSeconds(kNow));
    // 400 of 1000 free is a share of 0.4, above the last limit of 0.30. Maintenance that never ran
    // does not count against the grade.
    EXPECT_EQ(snapshot.grade, HealthGrade::excellent);
    EXPECT_EQ(snapshot.deviceName, "MacBook Pro");
    EXPECT_EQ(snapshot.volumeName, "Data");
    EXPECT_EQ(snapshot.volumeUsed, 600);
    EXPECT_EQ(snapshot.volumeTotal, 1000);
    EXPECT_EQ(snapshot.cleanedTotal(), 0);
    EXPECT_EQ(snapshot.cleanedLast30Days, 0);
    std::vector<std::string> ids, titles;
    for (const auto& entry : snapshot.timeSaved) {
        ids.push_back(entry.id);
        titles.push_back(entry.title);
        EXPECT_EQ(entry.seconds, 0);
    }
    // The order matters as much as the names, because other tests read entries by position.
    EXPECT_EQ(ids, (std::vector<std::string>{"junk", "spaceMap", "largeFiles", "malware", "maintenance", "uninstall"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"System Junk Cleaned", "Space Map Used", "Large Files Removed",
                                                "Malware Scan Run", "Maintenance Tasks Run", "Apps Managed"}));
    EXPECT_EQ(snapshot.timeSavedTotal(), 0);
    // Even an empty history gives two points, so the curve can be drawn as a flat line.
    EXPECT_EQ(snapshot.timeCurve, (std::vector<double>{0, 0}));
    // These three conditions hold when no run was ever recorded; the other four need a finding or
    // a nearly full volume.
    EXPECT_EQ(idList(snapshot.recommendations), "maintenance, malwareScan, clutter");
    EXPECT_FALSE(snapshot.findingsKnown);
}

TEST_F(ActivitySnapshotTest, VolumeFactsWhenMissingOrOdd) {
    auto store = open();
    auto missing = ActivitySnapshot::live(*store, snapshotRuntime(std::nullopt));
    EXPECT_EQ(missing.volumeName, "Macintosh HD");
    EXPECT_EQ(missing.volumeUsed, 0);
    // A total of 1 with 0 used makes an unknown volume read as empty, not as a division by zero.
    EXPECT_EQ(missing.volumeTotal, 1);
    EXPECT_EQ(missing.usedFraction(), 0);
    // No "space" entry: an unreadable volume has no free share to compare with the limit.
    EXPECT_EQ(idList(missing.recommendations), "maintenance, malwareScan, clutter");

    auto roomy = ActivitySnapshot::live(*store, snapshotRuntime(volume(100, 300, 300)));
    // More available than the total gives 100 - 300 = -200, which is raised to 0.
    EXPECT_EQ(roomy.volumeUsed, 0);
    // Plain available space for the used bytes; the grade reads the important-usage figure.
    auto tight = ActivitySnapshot::live(*store, snapshotRuntime(volume(100, 50, 3)));
    EXPECT_EQ(tight.volumeUsed, 50);
    // The important-usage share is 3 of 100, below 0.05, although half the volume is plainly
    // available.
    EXPECT_EQ(tight.grade, HealthGrade::critical);
    // INT64_MAX - (-10) does not fit in 64 bits, so the subtraction reports an overflow and the
    // used size becomes 0.
    auto wrapped = ActivitySnapshot::live(*store, snapshotRuntime(volume(kMax, -10, 0)));
    EXPECT_EQ(wrapped.volumeUsed, 0) << "a difference past the range is not a used size";
    EXPECT_EQ(wrapped.usedFraction(), 0);
}

TEST_F(ActivitySnapshotTest, SumsPerKindActivityAndLast30Days) {
    writeHistory({
        event(1, 100, "cleanup", "junk", 3'000, "systemJunk", 600),
        event(2, 10, "cleanup", "junk", 2'000, "systemJunk", 700),
        event(3, 5, "clutter", "largeFiles", 500, "personalFiles", 360),
        event(4, 1, "applications", "uninstall", 7'000, "applications", 1200),
        event(5, 2, "checkup", "privacy", 0, "none", 600),         // not one of the six
        event(6, 3, "checkup", "cloudThing", 9'000, "cloud", 60),  // cloud: no cleaned total
    });
    auto store = open();
    auto s = ActivitySnapshot::live(*store, snapshotRuntime(volume(1000, 500, 500)));
    EXPECT_EQ(s.cleanedSystemJunk, 5'000);
    EXPECT_EQ(s.cleanedPersonalFiles, 500);
    EXPECT_EQ(s.cleanedApplications, 7'000);
    EXPECT_EQ(s.cleanedTotal(), 12'500);
    // The junk event from 100 days ago is outside the window, and the 9,000 cloud bytes are not
    // counted either.
    EXPECT_EQ(s.cleanedLast30Days, 2'000 + 500 + 7'000);
    EXPECT_EQ(s.timeSaved[0].seconds, 1300);
    EXPECT_EQ(s.timeSaved[2].seconds, 360);
    EXPECT_EQ(s.timeSaved[5].seconds, 1200);
    // Only the six listed activities count here, so the privacy and cloudThing seconds are left
    // out: 2,860 in all.
    EXPECT_EQ(s.timeSavedTotal(), 1300 + 360 + 1200);
    // The 30-day figure covers every activity, including the two outside the list, but not the 600
    // seconds from 100 days ago: 2,620 in all. It can therefore exceed the sum of the listed
    // entries for recent histories.
    EXPECT_EQ(s.timeSavedLast30Days, 700 + 360 + 1200 + 600 + 60);
    EXPECT_EQ(s.timeCurve.size(), 7u);
    EXPECT_EQ(s.timeCurve.front(), 0);
    // The curve is relative: it starts at 0 and reaches 1 at its newest point, whatever the number
    // of seconds.
    EXPECT_EQ(s.timeCurve.back(), 1);
}

// Byte counts and saved seconds near the limits of their types, as only a damaged or
// hand-edited history holds them: sums saturate, times stay finite, the curve stays in 0...1.
TEST_F(ActivitySnapshotTest, ExtremeHistoriesSaturateAndStayFinite) {
    // Two values of 1.7e308 already add up to more than the largest double, about 1.8e308, so the
    // sums would be infinite without the clamps. The fourth event brings in the negative limits as
    // well.
    writeHistory({
        event(1, 1, "cleanup", "junk", kMax, "systemJunk", 1.7e308),
        event(2, 1, "clutter", "largeFiles", kMax, "personalFiles", 1.7e308),
        event(3, 1, "applications", "uninstall", kMax, "applications", 1.7e308),
        event(4, 2, "cleanup", "junk", std::numeric_limits<std::int64_t>::min(), "systemJunk", -1.7e308),
    });
    auto store = open();
    auto s = ActivitySnapshot::live(*store, snapshotRuntime(volume(1000, 500, 500)));
    EXPECT_EQ(s.cleanedPersonalFiles, kMax);
    EXPECT_EQ(s.cleanedTotal(), kMax) << "three full kinds saturate instead of wrapping negative";
    EXPECT_TRUE(std::isfinite(s.timeSavedTotal()));
    EXPECT_TRUE(std::isfinite(s.timeSavedLast30Days));
    for (const auto& entry : s.timeSaved) EXPECT_FALSE(std::isnan(entry.seconds)) << entry.id;
    for (double point : s.timeCurve) EXPECT_TRUE(point >= 0 && point <= 1) << point;
    EXPECT_EQ(s.timeCurve.back(), 1) << "the curve still rises to its end";
    // The total is far beyond 2^63 minutes, so the text uses INT64_MAX minutes. Divided by 1440
    // that is 6405119470038038 days with 1087 minutes over, which is 18 whole hours.
    EXPECT_EQ(DurationText::shortText(s.timeSavedTotal()), "6405119470038038d 18h");
    EXPECT_EQ(SizeFormat::standard(s.cleanedTotal()), SizeFormat::standard(kMax));

    // A copy with its fields set directly tests the lower limit on its own, without depending on
    // how the store adds events up. The second addition overflows, and its negative value selects
    // INT64_MIN.
    ActivitySnapshot negative = s;
    negative.cleanedSystemJunk = negative.cleanedPersonalFiles = negative.cleanedApplications =
        std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(negative.cleanedTotal(), std::numeric_limits<std::int64_t>::min());
}

// A history that does not decode is moved aside by the store and the snapshot starts from an
// empty one; the damaged file is still there, byte for byte.
TEST_F(ActivitySnapshotTest, ACorruptedHistoryIsKeptAsideAndReadsAsEmpty) {
    // Cut off inside the events list, so the text is not valid JSON at all, unlike a file with one
    // bad event.
    const std::string damaged = R"({"firstLaunch": 1, "events": [{"id": "x")";
    put(damaged);
    auto store = open();
    auto s = ActivitySnapshot::live(*store, snapshotRuntime(volume(1000, 500, 500)));
    EXPECT_EQ(s.cleanedTotal(), 0);
    EXPECT_EQ(s.timeCurve, (std::vector<double>{0, 0}));
    EXPECT_EQ(idList(s.recommendations), "maintenance, malwareScan, clutter");
    // The suffix is the fixture's fixed time in UTC, which is what makes the name predictable.
    std::ifstream aside(folder + "/activity.json.damaged-20250101T000000Z", std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    EXPECT_EQ(kept.str(), damaged);
}

// Threats found before a restart still count after it: the grade does not read "Excellent"
// while the store knows of threats it has not seen removed.
TEST_F(ActivitySnapshotTest, FindingsOfAnEarlierLaunchStillCountAfterARestart) {
    // 90 percent is free, so the volume alone would give excellent and any worse grade comes from
    // the findings.
    const auto healthy = volume(1000, 900, 900);
    {
        // The inner scope destroys the first store before the second one opens, as quitting the
        // app would.
        auto store = open();
        store->setPendingThreats(2);
        store->setLastFindings(ModuleKind::cleanup, 25'000'000'000);
        store->setOutdatedApps(3);
    }
    auto store = open();
    auto s = ActivitySnapshot::live(*store, snapshotRuntime(healthy));
    EXPECT_TRUE(s.findingsKnown);
    // Threats decide this one. 25 GB of junk alone would give requiresAttention, and 3 outdated
    // apps only good.
    EXPECT_EQ(s.grade, HealthGrade::critical);
    // malwareScan is listed beside threats because pending threats do not by themselves record
    // when a scan ran.
    EXPECT_EQ(idList(s.recommendations), "threats, junk, maintenance, malwareScan, updates, clutter");

    // Once the threats are removed and the next scan finds nothing, the grade recovers, and
    // that too survives a restart.
    store->setPendingThreats(0);
    store->setLastFindings(ModuleKind::cleanup, 0);
    store->setOutdatedApps(0);
    // The new store is built before the assignment destroys the old one, so this relies on the
    // setters having written their values already.
    store = open();
    s = ActivitySnapshot::live(*store, snapshotRuntime(healthy));
    EXPECT_EQ(s.grade, HealthGrade::excellent);
    // A report of zero is still a report, so the flag stays set after the findings are cleared.
    EXPECT_TRUE(s.findingsKnown);
}

// The tables of the review: each fixture history with its snapshot, grade and recommendations.
// SORVANTO_PRINT_TABLES=1 prints them as Markdown.
TEST_F(ActivitySnapshotTest, FixtureHistoriesTable) {
    // One row of input with the texts expected from it. The expected values are compared as
    // displayed strings, so a row also covers the size and duration formats.
    struct Fixture {
        const char* name;
        std::string file;  // empty: no file
        std::optional<VolumeInfo> volume;
        // -1 means the setter is not called, as if no scan had reported. 0 does call it, which
        // records that a scan found nothing.
        int threats = -1, outdated = -1;
        std::int64_t junk = -1;
        const char* grade;
        const char* recommendations;
        const char* cleaned;
        const char* saved;
    };
    const auto healthy = volume(500'000'000'000, 300'000'000'000, 300'000'000'000);
    // The bytes add up to 16.8 GB. The saved time is 8,880 seconds, or 148 minutes, shown as 2h
    // 28m.
    nlohmann::json rich = nlohmann::json::array({
        event(1, 200, "cleanup", "junk", 4'200'000'000, "systemJunk", 1860),
        event(2, 45, "performance", "maintenance", 0, "none", 900),
        event(3, 20, "protection", "malware", 0, "none", 1800),
        event(4, 12, "clutter", "largeFiles", 8'500'000'000, "personalFiles", 600),
        event(5, 6, "applications", "uninstall", 2'300'000'000, "applications", 1800),
        event(6, 2, "cleanup", "junk", 1'100'000'000, "systemJunk", 930),
        event(7, 1, "spaceMap", "spaceMap", 700'000'000, "personalFiles", 990),
    });
    nlohmann::json extreme = nlohmann::json::array({
        event(1, 1, "cleanup", "junk", kMax, "systemJunk", 1.7e308),
        event(2, 1, "applications", "uninstall", kMax, "applications", 1.7e308),
    });
    // In the rich history, maintenance is 45 days old: past the 30 days for a suggestion, but not
    // the 60 that lower the grade. Its malware scan is 20 days old, past the 14-day limit, and the
    // recorded largeFiles run keeps clutter out. In the third row 20 GB of 500 GB is a share of
    // 0.04, so the disk alone would make it critical even without the threats. In the last row,
    // maintenance 90 days old gives good and 6 outdated apps worsen it to fair.
    const Fixture fixtures[] = {
        {"first launch", "", healthy, -1, -1, -1, "excellent", "maintenance, malwareScan, clutter", "0 KB", "0m"},
        {"rich history", historyText(rich, {{"scanDates", {{"malware", kNow - 20 * kDay}}}}), healthy, 0, 0,
         300'000'000, "excellent", "maintenance, malwareScan", "16.8 GB", "2h 28m"},
        {"rich, full disk, threats", historyText(rich), volume(500'000'000'000, 20'000'000'000, 20'000'000'000), 4, 7,
         22'000'000'000, "critical", "threats, space, junk, maintenance, malwareScan, updates", "16.8 GB", "2h 28m"},
        {"corrupted file (moved aside)", "{\"firstLaunch\": 1, \"events\": [", healthy, -1, -1, -1, "excellent",
         "maintenance, malwareScan, clutter", "0 KB", "0m"},
        {"one damaged event of two",
         historyText(
             {event(1, 3, "cleanup", "junk", 1'000, "systemJunk", 600), {{"id", "nope"}, {"date", "yesterday"}}}),
         healthy, -1, -1, -1, "excellent", "maintenance, malwareScan, clutter", "1 KB", "10m"},
        {"extreme values", historyText(extreme), healthy, -1, -1, -1, "excellent", "maintenance, malwareScan, clutter",
         "9.22 EB", "6405119470038038d 18h"},
        {"unreadable volume, stale maintenance",
         historyText({event(1, 90, "performance", "maintenance", 0, "none", 300)}), std::nullopt, -1, 6, -1, "fair",
         "maintenance, malwareScan, updates, clutter", "0 KB", "5m"},
    };
    std::string table =
        "| history | grade | findings known | cleaned (total / 30 days) | time saved (total / 30 days) | "
        "curve | recommendations |\n|---|---|---|---|---|---|---|\n";
    for (const auto& f : fixtures) {
        // Each row starts from an empty folder. Otherwise findings or files set aside by the
        // previous row would leak into this one; that row's store is already destroyed at this
        // point.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The first row writes no file, which is a different case from a file that cannot be
        // decoded.
        if (!f.file.empty()) put(f.file);
        auto store = open();
        if (f.threats >= 0) store->setPendingThreats(f.threats);
        if (f.outdated >= 0) store->setOutdatedApps(f.outdated);
        if (f.junk >= 0) store->setLastFindings(ModuleKind::cleanup, f.junk);
        auto s = ActivitySnapshot::live(*store, snapshotRuntime(f.volume));
        EXPECT_EQ(toRaw(s.grade), f.grade) << f.name;
        EXPECT_EQ(idList(s.recommendations), f.recommendations) << f.name;
        EXPECT_EQ(SizeFormat::standard(s.cleanedTotal()), f.cleaned) << f.name;
        EXPECT_EQ(DurationText::shortText(s.timeSavedTotal()), f.saved) << f.name;
        std::string curve;
        // Points are written with two decimals and separated by spaces, so the whole curve fits in
        // one table cell.
        for (double p : s.timeCurve) curve += fmt::format("{}{:.2f}", curve.empty() ? "" : " ", p);
        table += fmt::format("| {} | {} | {} | {} / {} | {} / {} | {} | {} |\n", f.name, displayTitle(s.grade),
                             s.findingsKnown ? "yes" : "no", SizeFormat::standard(s.cleanedTotal()),
                             SizeFormat::standard(s.cleanedLast30Days), DurationText::shortText(s.timeSavedTotal()),
                             DurationText::shortText(s.timeSavedLast30Days), curve, idList(s.recommendations));
    }
    // getenv() returns null for an unset variable, so the pointer is tested before a string is
    // built from it. The expectations above run whether or not the table is printed.
    if (const char* print = std::getenv("SORVANTO_PRINT_TABLES"); print && std::string(print) == "1")
        std::cout << table;
}

TEST(ActivityCardsGeometry, SegmentWidthsShareWhatIsLeftAfterMinimumsAndGaps) {
    using ActivityCards::segmentWidths;
    EXPECT_TRUE(segmentWidths({}, 300).empty());
    // A single segment has no gaps: 292 - 4 = 288 goes to it as its share, and adding the minimum
    // back fills the whole width.
    EXPECT_EQ(segmentWidths({5}, 292), (std::vector<double>{292}));
    EXPECT_EQ(segmentWidths({1, 1, 2}, 292), (std::vector<double>{73, 73, 142}));
    EXPECT_EQ(segmentWidths({1, 2, 3}, 10), (std::vector<double>{4, 4, 4}));  // too narrow: minimums only
    // A sum of 0 gives zero widths, without the 4-point minimum, because there is nothing to draw.
    EXPECT_EQ(segmentWidths({0, 0}, 100), (std::vector<double>{0, 0}));
    // A NaN width fails the comparison with 0 and counts as no space to share.
    EXPECT_EQ(segmentWidths({1, 1}, std::nan("")), (std::vector<double>{4, 4}));
    // Dividing by an infinite sum is avoided, so both segments fall back to their minimum of 4.
    auto huge = segmentWidths({1.7e308, 1.7e308}, 100);  // the sum is infinite
    for (double w : huge) EXPECT_TRUE(std::isfinite(w));
    // Positions 0 and 4 refer to the original list. Zero, the negative value and NaN all fail the
    // test for greater than 0.
    EXPECT_EQ(ActivityCards::drawnSegments({5, 0, -3, std::nan(""), 2}), (std::vector<std::size_t>{0, 4}));
}

// The header's first-launch day is written in the locale's own long-date pattern, on the day it
// is in the given zone.
TEST(ActivityCardsText, SinceIsTheLocalesLongDateWithoutTheTime) {
    const Date lateEvening = dateFromUnixSeconds(1'797'550'200);  // 2026-12-17 23:30 UTC
    struct Case {
        const char* locale;
        const char* zone;
        const char* text;
    };
    // 23:30 UTC is already 08:30 on the 18th in Tokyo, but still 18:30 on the 17th in New York, so
    // the zone decides the day. "From " stays English in each case because it comes from tr(), not
    // from the locale passed in.
    for (const Case& c :
         {Case{"en_US", "UTC", "From December 17, 2026"}, Case{"en_GB", "UTC", "From 17 December 2026"},
          Case{"de_DE", "UTC", "From 17. Dezember 2026"}, Case{"fr_FR", "UTC", "From 17 d\u00e9cembre 2026"},
          Case{"en_US", "Asia/Tokyo", "From December 18, 2026"},
          Case{"en_US", "America/New_York", "From December 17, 2026"}}) {
        EXPECT_EQ(ActivityCards::sinceText(lateEvening, c.locale, c.zone), c.text) << c.locale << " " << c.zone;
    }
}

TEST(ActivityCardsGeometry, CurvePointsSpreadEvenlyAndKeepSamplesInRange) {
    using ActivityCards::curvePoints;
    using P = ActivityCards::Point;
    // Three points need two steps of 95. The heights are 96 - 6 = 90, then 0.575 * 96 - 6 = 49.2,
    // then 0.15 * 96 - 6 = 8.4.
    auto points = curvePoints({0, 0.5, 1}, 190, 96);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (P{0, 90}));
    EXPECT_DOUBLE_EQ(points[1].x, 95);
    // 0.85 has no exact binary form, so heights that use it are compared with a tolerance, while a
    // sample of 0 can be compared exactly.
    EXPECT_DOUBLE_EQ(points[1].y, 49.2);
    EXPECT_DOUBLE_EQ(points[2].y, 8.4);
    EXPECT_EQ(curvePoints({}, 190, 96), (std::vector<P>{{0, 90}, {190, 90}}));
    // One sample gives one point at the left edge, with no second point added to span the width.
    EXPECT_EQ(curvePoints({1}, 190, 96).size(), 1u);
    EXPECT_EQ(curvePoints({1}, 190, 96)[0].x, 0);
    // NaN counts as 0 and 7 is cut to 1, so the heights are 100 - 6 = 94 and 15 - 6 = 9.
    auto clamped = curvePoints({std::nan(""), 7}, 100, 100);
    EXPECT_EQ(clamped[0], (P{0, 94}));
    EXPECT_DOUBLE_EQ(clamped[1].y, 9);
}

TEST(ActivityCardsLook, ColoursSymbolsPileAndShortcuts) {
    // Picks entries from different rows and from both colour columns, so a shifted row or swapped
    // columns would show up.
    EXPECT_EQ(ActivityCards::statusColor(HealthGrade::critical), (ActivityCards::Rgb{255, 81, 81}));
    EXPECT_EQ(ActivityCards::glowColor(HealthGrade::fair), (ActivityCards::Rgb{199, 255, 107}));
    EXPECT_EQ(ActivityCards::deviceSymbol(DeviceFamily::generic), "desktopcomputer");
    EXPECT_EQ(ActivityCards::deviceSymbol(DeviceFamily::macBook), "laptopcomputer");
    EXPECT_EQ(ActivityCards::pileDepth(0), 0);
    // A lone recommendation has nothing beneath it, so the pile begins with the second one.
    EXPECT_EQ(ActivityCards::pileDepth(1), 0);
    EXPECT_EQ(ActivityCards::pileDepth(2), 1);
    // The depth stops at 2 from three recommendations on, however long the list is.
    EXPECT_EQ(ActivityCards::pileDepth(7), 2);
    auto cards = ActivityCards::shortcutCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].module, ModuleKind::protection);
    // Expects the English wording, so it holds only while tr() returns its key unchanged.
    EXPECT_EQ(cards[1].cta, "Open Space Map");
}

}  // namespace activity_snapshot_tests
