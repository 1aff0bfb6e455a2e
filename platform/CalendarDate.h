#pragma once
// Dates written as text in the files this platform's readers take in (the recently-used list,
// update feeds, pictures' Exif dates): a calendar date and a time of day, made a Date only when
// every field is in its range and the clock can hold the result. The clock counts nanoseconds
// in 64 bits, about 292 years either side of 1970 (1678 to 2262): a date outside is refused,
// never wrapped.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Dates.h"

namespace sorvanto::platform::CalendarDate {

// The moment of a date and time written with its offset from UTC (east positive, in seconds):
// month 1–12, a day of that month, hour 0–23, minute and second 0–59. Nothing for a field out
// of range or a moment the clock cannot hold.
std::optional<Date> fromFields(std::int64_t year, int month, int day, int hour, int minute, int second,
                               std::int64_t offsetSeconds = 0);

// The same, read in the computer's time zone (for formats that write local time).
std::optional<Date> fromLocalFields(std::int64_t year, int month, int day, int hour, int minute, int second);

// "YYYY-MM-DDThh:mm:ss", then optionally "." and digits of a second, then "Z" or an offset
// "+hh:mm" / "-hh:mm". Nothing for anything else.
std::optional<Date> fromISO8601(std::string_view text);

// Seconds since 1970 (a file's times), or nothing when the clock cannot hold them.
std::optional<Date> fromUnixSeconds(std::int64_t seconds);

}  // namespace sorvanto::platform::CalendarDate
