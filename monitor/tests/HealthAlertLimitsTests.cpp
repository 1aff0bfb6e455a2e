#include <gtest/gtest.h>

#include "monitor/HealthAlertLimits.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::monitor {
namespace health_alert_limits_tests {

constexpr double kStart = 1'800'000'000;

Date at(double seconds) { return dateFromUnixSeconds(kStart + seconds); }

struct Store {
    testsupport::TemporaryFolder folder{"health-limits"};
    platform::UserDefaults defaults{folder / "prefs.plist"};
};

// A sequence of admissions on a manual clock, each limiter made fresh from the store as every
// post makes one, unless `sameLimiter`.
struct Attempt {
    double time;  // seconds after the start
    const char* id;
    bool admitted;
};

void run(const std::vector<Attempt>& attempts, platform::UserDefaults& defaults, const char* what) {
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        HealthAlertLimiter limiter(defaults);
        EXPECT_EQ(limiter.admit(attempts[i].id, at(attempts[i].time)), attempts[i].admitted)
            << what << ", attempt " << i << " (" << attempts[i].id << " at " << attempts[i].time << ")";
    }
}

TEST(HealthAlertLimiter, OncePerDayPerIssueAndThreePerHour) {
    struct Case {
        const char* what;
        std::vector<Attempt> attempts;
    } cases[] = {
        {"three an hour, the fourth refused, admitted once the first is an hour old",
         {{0, "a", true}, {10, "b", true}, {20, "c", true}, {30, "d", false}, {3599, "d", false}, {3600, "d", true}}},
        {"the same issue within a day", {{0, "a", true}, {60, "a", false}, {86'399, "a", false}, {86'400, "a", true}}},
    };
    for (const auto& c : cases) {
        Store store;
        run(c.attempts, store.defaults, c.what);
    }
}

TEST(HealthAlertLimiter, OneLimiterForABatchUsesThePlacesInOrder) {
    Store store;
    HealthAlertLimiter limiter(store.defaults);
    std::vector<bool> admitted;
    for (const char* id : {"a", "b", "a", "c", "d"}) admitted.push_back(limiter.admit(id, at(0)));
    EXPECT_EQ(admitted, (std::vector<bool>{true, true, false, true, false}));
    EXPECT_EQ(store.defaults.doubleDictionary("alerts.sent"),
              (std::map<std::string, double>{{"a", kStart}, {"b", kStart}, {"c", kStart}}));
}

TEST(HealthAlertLimiter, AStoredValueThatIsNoTableOfNumbersReadsAsEmptyAndIsReplaced) {
    Store store;
    store.defaults.set("alerts.sent", platform::UserDefaults::Value("junk"));
    run({{0, "a", true}}, store.defaults, "a string");
    EXPECT_EQ(store.defaults.doubleDictionary("alerts.sent"), (std::map<std::string, double>{{"a", kStart}}));

    store.defaults.set("alerts.sent", platform::UserDefaults::Dictionary{{"a", platform::UserDefaults::Value(kStart)},
                                                                         {"b", platform::UserDefaults::Value("x")}});
    run({{1, "a", true}}, store.defaults, "one value not a number");
}

TEST(HealthAlertLimiter, TimesAfterNowAfterTheClockWasSetBackAgeFromNow) {
    // Sent "a year from now" (the clock was then set back): each counts as sent now, so it holds
    // its issue and its hourly place for the usual time, not until the clock catches up.
    struct Case {
        const char* what;
        std::vector<Attempt> attempts;
    } cases[] = {
        {"the hourly places come back after an hour", {{0, "x", false}, {3600, "x", true}}},
        {"the issue itself is admitted again a day later",
         {{0, "a", false}, {86'399, "a", false}, {86'400, "a", true}}},
    };
    for (const auto& c : cases) {
        Store store;
        const double future = kStart + 365 * 86'400.0;
        store.defaults.setDoubleDictionary("alerts.sent", {{"a", future}, {"b", future}, {"c", future}});
        run(c.attempts, store.defaults, c.what);
    }
    // The clamped times are what is stored by the next admission.
    Store store;
    store.defaults.setDoubleDictionary("alerts.sent", {{"a", kStart + 1e9}});
    run({{100, "b", true}}, store.defaults, "one future entry");
    EXPECT_EQ(store.defaults.doubleDictionary("alerts.sent"),
              (std::map<std::string, double>{{"a", kStart + 100}, {"b", kStart + 100}}));
}

// Midnight in a calendar fixed for the test: days start at multiples of 86,400 s.
std::optional<Date> utcStartOfNextDay(Date time) {
    const auto seconds = static_cast<std::int64_t>(secondsSince1970(time));
    return dateFromUnixSeconds(static_cast<double>((seconds / 86'400 + 1) * 86'400));
}

TEST(HealthSnoozes, DurationsEndWhereTheyShould) {
    using Duration = HealthSnoozes::Duration;
    const double midnight = 1'799'971'200;  // 2027-01-15 00:00:00 UTC, a multiple of 86,400
    ASSERT_EQ(static_cast<std::int64_t>(midnight) % 86'400, 0);
    struct Case {
        Duration duration;
        double from;
        double end;
    } cases[] = {
        {Duration::untilTomorrow, midnight - 60, midnight},          // at 23:59: one minute
        {Duration::untilTomorrow, midnight - 1800, midnight},        // at 23:30
        {Duration::untilTomorrow, midnight + 1, midnight + 86'400},  // just after midnight: almost a day
        {Duration::oneDay, midnight - 60, midnight - 60 + 86'400},  {Duration::threeDays, midnight, midnight + 259'200},
        {Duration::oneWeek, midnight, midnight + 604'800},          {Duration::forever, midnight, 64'092'211'200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthSnoozes::end(c.duration, dateFromUnixSeconds(c.from), utcStartOfNextDay), c.end)
            << HealthSnoozes::rawValue(c.duration) << " from " << c.from;
    }
    // A calendar that cannot tell: a day.
    const auto none = [](Date) -> std::optional<Date> { return std::nullopt; };
    EXPECT_EQ(HealthSnoozes::end(Duration::untilTomorrow, dateFromUnixSeconds(midnight), none), midnight + 86'400);
    // The local calendar's next day starts after the time, at most a day (and an hour of a
    // daylight-saving change) later.
    const auto local = HealthSnoozes::localStartOfNextDay(dateFromUnixSeconds(midnight));
    ASSERT_TRUE(local);
    EXPECT_GT(secondsSince1970(*local), midnight);
    EXPECT_LE(secondsSince1970(*local), midnight + 90'000);

    for (auto duration :
         {Duration::untilTomorrow, Duration::oneDay, Duration::threeDays, Duration::oneWeek, Duration::forever}) {
        EXPECT_EQ(HealthSnoozes::durationNamed(HealthSnoozes::rawValue(duration)), duration);
    }
    EXPECT_EQ(HealthSnoozes::durationNamed("OneDay"), std::nullopt);
    EXPECT_EQ(HealthSnoozes::title(Duration::forever), "Don't Remind Me");
}

TEST(HealthSnoozes, ActiveSnoozesAndWhatIsStored) {
    Store store;
    store.defaults.setDoubleDictionary("alerts.snoozed", {{"gone", kStart}, {"kept", kStart + 10}});
    HealthSnoozes snoozes(store.defaults, at(0));
    EXPECT_EQ(snoozes.until, (std::map<std::string, double>{{"kept", kStart + 10}}))
        << "an end equal to now has passed";
    struct Case {
        const char* id;
        double time;
        bool snoozed;
    } cases[] = {{"kept", 9.9, true}, {"kept", 10, false}, {"gone", 0, false}, {"other", 0, false}};
    for (const auto& c : cases) EXPECT_EQ(snoozes.isSnoozed(c.id, at(c.time)), c.snoozed) << c.id << " " << c.time;

    // A new snooze rewrites the table without the expired entries; forever never expires.
    HealthSnoozes later(store.defaults, at(5));
    later.snooze(store.defaults, "heavyMemory|memory", HealthSnoozes::Duration::forever, at(20), utcStartOfNextDay);
    EXPECT_EQ(store.defaults.doubleDictionary("alerts.snoozed"),
              (std::map<std::string, double>{{"heavyMemory|memory", 64'092'211'200}}));
    EXPECT_TRUE(HealthSnoozes(store.defaults, at(1e9)).isSnoozed("heavyMemory|memory", at(1e9)));

    store.defaults.set("alerts.snoozed", platform::UserDefaults::Value(3));
    EXPECT_TRUE(HealthSnoozes(store.defaults, at(0)).until.empty());
}

}  // namespace health_alert_limits_tests
}  // namespace sorvanto::monitor
