/*
 * Pins the health grade and the recommendations that HealthScore derives from a volume reading and
 * the activity store. Tests about past events call writeHistory() first and then open(), and open
 * a new store after each rewrite; the others push values straight into an open store through its
 * setters. Ages are counted back from the fixture's kNow.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/HealthScore.h"
#include "activity/tests/ActivityFixture.h"

using namespace sorvanto;
using namespace sorvanto::activity_fixture;

namespace health_score_tests {

// Keeps the list's order and any duplicates, so comparing the result with an Ids literal checks
// the sequence as well as the members.
std::vector<std::string> ids(const std::vector<Recommendation>& list) {
    std::vector<std::string> result;
    for (const auto& r : list) result.push_back(r.id);
    return result;
}

using Ids = std::vector<std::string>;

TEST(HealthGradeNames, RawValuesTitlesAndOrder) {
    const std::pair<HealthGrade, const char*> titles[] = {{HealthGrade::excellent, "Excellent"},
                                                          {HealthGrade::good, "Good"},
                                                          {HealthGrade::fair, "Fair"},
                                                          {HealthGrade::requiresAttention, "Requires Attention"},
                                                          {HealthGrade::critical, "Critical"}};
    for (const auto& [grade, title] : titles) {
        EXPECT_EQ(displayTitle(grade), title);
        EXPECT_EQ(healthGradeFromRaw(toRaw(grade)), grade);
    }
    // Raw values and titles are separate spellings: the title "Excellent" is not accepted as a raw
    // value, and neither is an empty string.
    EXPECT_EQ(healthGradeFromRaw("Excellent"), std::nullopt);
    EXPECT_EQ(healthGradeFromRaw(""), std::nullopt);
    // Grades compare from best to worst, so a greater grade is a worse one.
    EXPECT_LT(HealthGrade::excellent, HealthGrade::critical);
}

class HealthScoreTest : public ActivityTest {};

TEST_F(HealthScoreTest, BaseGradeFromTheFreeShareWithStrictBounds) {
    auto store = open();
    struct Case {
        std::optional<VolumeInfo> volume;
        HealthGrade grade;
    };
    // In the first five rows only the third argument, the available space, changes: 2, 5, 10, 20
    // and 30 of 100 climb from critical to excellent. A rule that used "at most" instead of
    // "below" at 5, 10, 20 or 30 would fail the row with that number.
    const Case cases[] = {
        {volume(100, 90, 2), HealthGrade::critical},    {volume(100, 90, 5), HealthGrade::requiresAttention},
        {volume(100, 90, 10), HealthGrade::fair},       {volume(100, 90, 20), HealthGrade::good},
        {volume(100, 90, 30), HealthGrade::excellent},  {volume(100, 0, 100), HealthGrade::excellent},
        {volume(0, 0, 0), HealthGrade::excellent},       // no total: no free share
        {volume(-5, 10, 10), HealthGrade::excellent},    // nonsense total
        {std::nullopt, HealthGrade::excellent},          // unreadable volume
        {volume(100, 90, -50), HealthGrade::critical},   // negative available
        {volume(100, 90, 500), HealthGrade::excellent},  // more available than total
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthScore::grade(c.volume, *store), c.grade)
            << (c.volume ? std::to_string(c.volume->availableForImportantUsage) : "none");
    }
}

TEST_F(HealthScoreTest, LaterRulesOnlyMakeTheGradeWorse) {
    auto store = open();
    const auto healthy = volume(1000, 900, 900);
    store->setOutdatedApps(10);
    // Ten outdated apps alone give fair, as the next check shows, yet 2% free space must stay
    // critical: a milder rule may not lift a grade already set by a worse one.
    EXPECT_EQ(HealthScore::grade(volume(100, 2, 2), *store), HealthGrade::critical);
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::fair);
    store->setOutdatedApps(5);
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::good);
    // Back to zero, so that the loop below measures the junk rule alone.
    store->setOutdatedApps(0);

    struct Case {
        std::int64_t junk;
        HealthGrade grade;
        bool recommended;
    };
    // Two separate limits are at work. The grade drops above 5 and above 20 billion, the
    // recommendation appears above 1 billion, and a value equal to a limit does not count as above
    // it. So 5'000'000'000 still grades excellent but already recommends "junk". A negative
    // finding has no effect.
    const Case junk[] = {
        {20'000'000'001, HealthGrade::requiresAttention, true},
        {20'000'000'000, HealthGrade::fair, true},
        {5'000'000'001, HealthGrade::fair, true},
        {5'000'000'000, HealthGrade::excellent, true},
        {1'000'000'001, HealthGrade::excellent, true},
        {1'000'000'000, HealthGrade::excellent, false},
        {-1, HealthGrade::excellent, false},
    };
    for (const auto& c : junk) {
        store->setLastFindings(ModuleKind::cleanup, c.junk);
        EXPECT_EQ(HealthScore::grade(healthy, *store), c.grade) << c.junk;
        auto list = ids(HealthScore::recommendations(healthy, *store));
        EXPECT_EQ(std::count(list.begin(), list.end(), "junk"), c.recommended ? 1 : 0) << c.junk;
    }
    // The junk findings are emptied first, so a single pending threat is the only thing left that
    // can make the grade critical.
    store->setLastFindings({});
    store->setPendingThreats(1);
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::critical);
}

TEST_F(HealthScoreTest, MaintenanceAgeCountsOnlyOnceMaintenanceWasRecorded) {
    const auto healthy = volume(1000, 900, 900);
    // The second argument is the event's age in days. At 61 days the grade falls to good, at 59 it
    // is excellent again but maintenance is still recommended, and at 29 the recommendation goes
    // too.
    writeHistory({event(1, 61, "performance", "maintenance", 0, "none", 300)});
    auto store = open();
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::good);
    writeHistory({event(1, 59, "performance", "maintenance", 0, "none", 300)});
    store = open();
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::excellent);
    EXPECT_EQ(ids(HealthScore::recommendations(healthy, *store)), (Ids{"maintenance", "malwareScan", "clutter"}));
    writeHistory({event(1, 29, "performance", "maintenance", 0, "none", 300)});
    store = open();
    EXPECT_EQ(ids(HealthScore::recommendations(healthy, *store)), (Ids{"malwareScan", "clutter"}));
    // With no maintenance on record there is no age to judge, so the grade stays excellent instead
    // of being treated as long overdue.
    writeHistory(nlohmann::json::array());
    store = open();
    EXPECT_EQ(HealthScore::grade(healthy, *store), HealthGrade::excellent);
}

TEST_F(HealthScoreTest, TheLaterOfScanDateAndMalwareRunWins) {
    const auto healthy = volume(1000, 900, 900);
    struct Case {
        std::optional<double> scanDaysAgo;
        std::optional<double> runDaysAgo;
        bool recommended;
    };
    // The smaller age decides: 20 and 10 days count as 10, so nothing is recommended, while 20 and
    // 15 count as 15 and a scan is due. With one source missing the other decides alone, and with
    // neither the scan counts as due.
    const Case cases[] = {
        {10, 20, false},
        {20, 10, false},
        {20, 15, true},
        {std::nullopt, 13, false},
        {13, std::nullopt, false},
        {std::nullopt, std::nullopt, true},
        {14.01, std::nullopt, true},
    };
    for (const auto& c : cases) {
        nlohmann::json events = nlohmann::json::array();
        if (c.runDaysAgo) events.push_back(event(1, *c.runDaysAgo, "protection", "malware", 0, "none", 1800));
        nlohmann::json extra = nlohmann::json::object();
        // Scan dates are stored as absolute seconds, hence the conversion; event() takes the age
        // in days itself.
        if (c.scanDaysAgo) extra["scanDates"] = {{"malware", kNow - *c.scanDaysAgo * kDay}};
        writeHistory(events, extra);
        auto store = open();
        auto list = ids(HealthScore::recommendations(healthy, *store));
        // Only this id is counted, because the list also holds recommendations that have nothing
        // to do with malware.
        EXPECT_EQ(std::count(list.begin(), list.end(), "malwareScan"), c.recommended ? 1 : 0)
            << c.scanDaysAgo.value_or(-1) << " " << c.runDaysAgo.value_or(-1);
    }
}

TEST_F(HealthScoreTest, AllSevenInTheirFixedOrder) {
    auto store = open();
    store->setPendingThreats(3);
    store->setLastFindings(ModuleKind::cleanup, 2'000'000'000);
    store->setOutdatedApps(2);
    // 10 of 100 free is below the 0.15 share of the space rule. This test writes no history, which
    // is enough for maintenance, malware scan and clutter to be listed, although a missing
    // maintenance record leaves the grade alone.
    auto list = HealthScore::recommendations(volume(100, 10, 10), *store);
    EXPECT_EQ(ids(list), (Ids{"threats", "space", "junk", "maintenance", "malwareScan", "updates", "clutter"}));
    // Same order as the ids above, since the loop pairs them by index. Threats and malware scan
    // both lead to the protection module with the same symbol.
    const std::pair<ModuleKind, const char*> targets[] = {
        {ModuleKind::protection, "hand.raised.fill"}, {ModuleKind::spaceMap, "internaldrive.fill"},
        {ModuleKind::cleanup, "xmark.bin.fill"},      {ModuleKind::performance, "bolt.fill"},
        {ModuleKind::protection, "hand.raised.fill"}, {ModuleKind::applications, "arrow.up"},
        {ModuleKind::clutter, "folder.fill"}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].module, targets[i].first) << list[i].id;
        EXPECT_EQ(list[i].symbol, targets[i].second) << list[i].id;
        EXPECT_FALSE(list[i].title.empty());
        EXPECT_FALSE(list[i].detail.empty());
    }
    EXPECT_EQ(list[1].title, "Your system disk is almost full");
    // The space rule: 0.15 is not below 0.15.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& r) { return r.id == "space"; }), 1);
    auto atBound = ids(HealthScore::recommendations(volume(100, 15, 15), *store));
    EXPECT_EQ(std::count(atBound.begin(), atBound.end(), "space"), 0);
}

TEST_F(HealthScoreTest, LastRunMatchesTheActivityNameExactly) {
    // The events are out of date order on purpose of the check: ages 40, 3 and 10 days. The answer
    // must be the newest, 3 days, and neither the first nor the last entry.
    writeHistory({event(1, 40, "clutter", "largeFiles", 5, "personalFiles", 360),
                  event(2, 3, "clutter", "largeFiles", 5, "personalFiles", 360),
                  event(3, 10, "clutter", "largeFiles", 5, "personalFiles", 360)});
    auto store = open();
    EXPECT_EQ(store->lastRun("largeFiles"), dateFromReferenceSeconds(kNow - 3 * kDay));
    EXPECT_EQ(store->lastRun("LargeFiles"), std::nullopt);
    EXPECT_EQ(store->lastRun(""), std::nullopt);
}

}  // namespace health_score_tests
