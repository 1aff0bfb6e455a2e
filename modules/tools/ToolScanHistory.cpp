/*
 * Keeps the last scan moment of each tool in a single defaults dictionary and words its age in
 * calendar days. record and lastScan share the dictionary through stored, while relative touches
 * no defaults and works only on the two moments it is given.
 */
#include "modules/tools/ToolScanHistory.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "platform/Localization.h"

namespace sorvanto::ToolScanHistory {

namespace {

// A missing or unreadable entry becomes an empty map, so record can add to it without a special
// case.
std::map<std::string, double> stored(const platform::UserDefaults& defaults) {
    return defaults.doubleDictionary(kLastScanKey).value_or(std::map<std::string, double>{});
}

// The day number of a moment in the calendar of the zone; none when the calendar fails.
std::optional<std::int64_t> dayNumber(Date date, const std::string& timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, so it is not freed here. ICU answers an unknown
    // zone name with a zone that behaves as GMT.
    icu::TimeZone* zone = timeZoneID.empty() ? icu::TimeZone::createDefault()
                                             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, status));
    if (U_FAILURE(status) || !calendar) return std::nullopt;
    calendar->setTime(static_cast<UDate>(secondsSince1970(date) * 1000.0), status);
    // ICU counts this day number from local midnight, so subtracting two of them gives calendar
    // days even across a day of 23 or 25 hours.
    const std::int32_t julian = calendar->get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return std::nullopt;
    return julian;
}

}  // namespace

std::optional<Date> lastScan(ToolKind tool, const platform::UserDefaults& defaults) {
    const auto entries = stored(defaults);
    const auto found = entries.find(toRaw(tool));
    if (found == entries.end()) return std::nullopt;
    return dateFromUnixSeconds(found->second);
}

void record(ToolKind tool, Date at, platform::UserDefaults& defaults) {
    auto entries = stored(defaults);
    entries[toRaw(tool)] = secondsSince1970(at);
    defaults.setDoubleDictionary(kLastScanKey, entries);
}

std::string relative(Date recorded, Date now, const std::string& timeZoneID) {
    const auto then = dayNumber(recorded, timeZoneID);
    const auto today = dayNumber(now, timeZoneID);
    if (then && today && *then == *today) return tr("today");
    // Without both day numbers the age falls back to one day. A recorded day after today gives a
    // negative difference, which the next line also raises to 1.
    std::int64_t days = then && today ? *today - *then : 1;
    if (days < 2) days = 1;

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
    if (U_FAILURE(status)) return std::to_string(days);
    icu::UnicodeString text;
    // The negative offset means the past: -1 gives "yesterday" and -3 gives "3 days ago" in
    // English.
    formatter.format(-static_cast<double>(days), UDAT_REL_UNIT_DAY, text, status);
    if (U_FAILURE(status)) return std::to_string(days);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace sorvanto::ToolScanHistory
