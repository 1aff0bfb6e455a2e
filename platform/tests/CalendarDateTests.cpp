#include "platform/CalendarDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/ExifDate.h"

namespace sorvanto::platform {
namespace {

std::optional<long long> unixSeconds(const std::optional<Date>& date) {
    if (!date) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

TEST(CalendarDate, ISO8601DatesAreReadOnlyWhenEveryFieldIsInRangeAndTheClockCanHoldThem) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-11-05T08:30:00Z", 1793867400},
        {"2026-11-05T08:30:00.123456Z", 1793867400},
        {"2026-11-05T09:30:00+01:00", 1793867400},
        {"2026-11-05T07:00:00-01:30", 1793867400},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1678-01-01T00:00:00Z", -9214560000},  // the earliest whole year the clock holds
        {"2262-04-11T23:47:15Z", 9223372035},   // within its last second
        // The clock cannot hold these: refused, never wrapped.
        {"1677-09-21T00:12:43Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        // Fields out of range, and what is not this form.
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T00:60:00Z", std::nullopt},
        {"2026-01-01T00:00:60Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00.Z", std::nullopt},
        {"2026-01-01T00:00:00+24:00", std::nullopt},
        {"2026-01-01T00:00:00+0100", std::nullopt},
        {"2026-01-01T00:00:00Zjunk", std::nullopt},
        {"+026-01-01T00:00:00Z", std::nullopt},
        {"2026-01-01 00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unixSeconds(CalendarDate::fromISO8601(c.text)), c.seconds) << c.text;
}

TEST(CalendarDate, FieldsAndSecondsOutsideTheClocksRangeAreRefused) {
    EXPECT_EQ(unixSeconds(CalendarDate::fromFields(2026, 11, 5, 8, 30, 0)), 1793867400);
    EXPECT_EQ(unixSeconds(CalendarDate::fromFields(2026, 11, 5, 9, 30, 0, 3600)), 1793867400);
    EXPECT_FALSE(CalendarDate::fromFields(2026, 11, 5, 8, 30, 0, 2 * 86400));
    EXPECT_FALSE(CalendarDate::fromFields(-4'000'000'000'000LL, 1, 1, 0, 0, 0));
    EXPECT_FALSE(CalendarDate::fromFields(1600, 1, 1, 0, 0, 0));
    EXPECT_EQ(unixSeconds(CalendarDate::fromUnixSeconds(-1)), -1);
    EXPECT_FALSE(CalendarDate::fromUnixSeconds(10'000'000'000LL));
    EXPECT_FALSE(CalendarDate::fromUnixSeconds(-10'000'000'000LL));
}

// Exif dates are local time: read in the computer's zone, and bounded like every other date.
TEST(CalendarDate, ExifDatesAreLocalAndBounded) {
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC+2", 1);  // two hours behind UTC
    ::tzset();
    EXPECT_EQ(unixSeconds(parseExifDate("2026:11:05 06:30:00")), 1793867400);
    EXPECT_EQ(unixSeconds(CalendarDate::fromLocalFields(2026, 11, 5, 6, 30, 0)), 1793867400);
    for (const char* text : {"9999:12:31 23:59:59", "1600:01:01 00:00:00", "2026:04:31 10:00:00"})
        EXPECT_FALSE(parseExifDate(text)) << text;
    if (saved) {
        ::setenv("TZ", saved->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace sorvanto::platform
