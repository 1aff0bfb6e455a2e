/*
 * Turns calendar fields, ISO 8601 text or a count of seconds into a Date, refusing what is out of
 * range. Text is split into fields for fromFields(), which counts days and seconds from 1970
 * itself, while fromLocalFields() leaves that to mktime() and the computer's time zone. Both end
 * in fromUnixSeconds(), the one place that checks the clock's range.
 */
#include "platform/CalendarDate.h"

#include <chrono>
#include <ctime>

namespace sorvanto::platform::CalendarDate {

namespace {

// Whole seconds either side of 1970 the clock holds, a second short so that a fraction fits.
constexpr std::int64_t kLimit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count() - 1;

// Years that cannot be near the clock's range are refused before any arithmetic on them.
constexpr std::int64_t kFarYear = 100'000;

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

bool fieldsInRange(std::int64_t year, int month, int day, int hour, int minute, int second) {
    // The month is checked before daysInMonth() uses it. The bound on the year also keeps the
    // later products within 64 bits and tm_year within an int. A leap second (60) is refused.
    return year > -kFarYear && year < kFarYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
           second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    // Rounds down for negative years too: -1 falls in era -1 as year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: that day gives 0, 1 April gives 31. The unsigned -3 wraps, and the sum
    // wraps back.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the count for 1970-01-01: era 4 gives
    // 584388, the day in it 135080, together 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<Date> fromUnixSeconds(std::int64_t seconds) {
    if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
    return Date(std::chrono::seconds(seconds));
}

std::optional<Date> fromFields(std::int64_t year, int month, int day, int hour, int minute, int second,
                               std::int64_t offsetSeconds) {
    if (!fieldsInRange(year, month, day, hour, minute, second)) return std::nullopt;
    if (offsetSeconds > 86'400 || offsetSeconds < -86'400) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00 at +02:00 (7200) is 10:00.
    const std::int64_t seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86'400 +
        std::int64_t{hour} * 3'600 + std::int64_t{minute} * 60 + second - offsetSeconds;
    return fromUnixSeconds(seconds);
}

std::optional<Date> fromLocalFields(std::int64_t year, int month, int day, int hour, int minute, int second) {
    if (!fieldsInRange(year, month, day, hour, minute, second)) return std::nullopt;
    std::tm parts{};
    parts.tm_year = static_cast<int>(year - 1900);
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime() decide whether summer time applies on that date.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    // -1 is also one second before 1970; a date that far from it is no local date of that moment.
    if (seconds == static_cast<std::time_t>(-1) && year != 1969 && year != 1970) return std::nullopt;
    return fromUnixSeconds(static_cast<std::int64_t>(seconds));
}

std::optional<Date> fromISO8601(std::string_view text) {
    // Nineteen characters of date and time and at least one of zone, so text[19] exists below.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
               hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanoseconds = 0;
    if (text[at] == '.') {
        std::size_t count = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count) {
            // Digits past the ninth are read over but dropped; shorter fractions are filled up
            // below, so ".5" becomes 500000000.
            if (count < 9) nanoseconds = nanoseconds * 10 + (text[at] - '0');
        }
        if (count == 0) return std::nullopt;
        for (; count < 9; ++count) nanoseconds *= 10;
    }
    std::int64_t offset = 0;
    // The length is compared first because a fraction may have run to the end of the text, leaving
    // no character at `at`.
    if (at + 1 == text.size() && text[at] == 'Z') {
        offset = 0;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        const auto offsetHours = digits(text, at + 1, 2), offsetMinutes = digits(text, at + 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // "-05:30" gives -19800.
        offset = (std::int64_t{*offsetHours} * 3'600 + std::int64_t{*offsetMinutes} * 60) * (text[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const auto whole = fromFields(*year, *month, *day, *hour, *minute, *second, offset);
    if (!whole) return std::nullopt;
    // The fraction counts forward before 1970 as well: 1969-12-31T23:59:59.5Z is -1 s plus 0.5 s.
    return *whole + std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace sorvanto::platform::CalendarDate
