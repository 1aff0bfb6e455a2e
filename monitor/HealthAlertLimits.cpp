/*
 * Decides whether an alert may go out, from two stored tables that map issue ids to times. The
 * limiter prunes and corrects its table each time it is asked and writes it back when an alert is
 * recorded; the snoozes drop ended entries on loading and again before one is added. Both work on
 * a copy read when they are built and store it whole, so a long-lived instance would miss the
 * changes of another and overwrite them.
 */
#include "monitor/HealthAlertLimits.h"

#include <time.h>

#include "platform/Localization.h"

namespace sorvanto::monitor {

namespace {

constexpr double kDay = 86'400;
constexpr double kHour = 3'600;
// 1 January 4001: the end of a snooze that never ends.
constexpr double kDistantFuture = 64'092'211'200;

std::map<std::string, double> storedTable(const platform::UserDefaults& defaults, const char* key) {
    return defaults.doubleDictionary(key).value_or(std::map<std::string, double>{});
}

}  // namespace

HealthAlertLimiter::HealthAlertLimiter(platform::UserDefaults& defaults)
    : defaults_(defaults), sent_(storedTable(defaults, kKey)) {}

bool HealthAlertLimiter::admit(const std::string& id, Date now) {
    if (!allows(id, now)) return false;
    record(id, now);
    return true;
}

bool HealthAlertLimiter::allows(const std::string& id, Date now) {
    const double t = secondsSince1970(now);
    bool clamped = false;
    for (auto& [key, time] : sent_) {
        if (time > t) {
            time = t;
            clamped = true;
        }
    }
    // The negated comparison also drops a stored NaN, which fails every test. An entry exactly 24
    // hours old goes too, freeing its issue.
    std::erase_if(sent_, [t](const auto& entry) { return !(t - entry.second < kDay); });
    // A clamped time is stored at once, refused or not: left in the store, it would be read as
    // "now" again by every later limiter and never age.
    if (clamped) defaults_.setDoubleDictionary(kKey, sent_);
    // Whatever survived the pruning is younger than a day, so being in the table is reason enough
    // to refuse.
    if (sent_.count(id)) return false;
    std::size_t lastHour = 0;
    for (const auto& [key, time] : sent_) {
        if (t - time < kHour) ++lastHour;
    }
    // Two alerts in the past hour leave room for this one as the third; three refuse it.
    return lastHour <= 2;
}

void HealthAlertLimiter::record(const std::string& id, Date now) {
    // The whole table is written, including times put in by hold on the same limiter.
    // HealthAlerts::post records through a fresh limiter, which carries none.
    sent_[id] = secondsSince1970(now);
    defaults_.setDoubleDictionary(kKey, sent_);
}

void HealthAlertLimiter::hold(const std::string& id, Date when) { sent_[id] = secondsSince1970(when); }

std::optional<Date> HealthSnoozes::localStartOfNextDay(Date time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return std::nullopt;
    // The day may run past the end of the month, as mktime normalizes it: 32 January becomes 1
    // February.
    local.tm_mday += 1;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out whether summer time applies at that midnight. Today's flag would be an
    // hour off across a change.
    local.tm_isdst = -1;
    const std::time_t next = ::mktime(&local);
    if (next == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(next);
}

HealthSnoozes::HealthSnoozes(const platform::UserDefaults& defaults, Date now) : until(storedTable(defaults, kKey)) {
    const double t = secondsSince1970(now);
    // Written as a negation so that a stored NaN is dropped as well.
    std::erase_if(until, [t](const auto& entry) { return !(entry.second > t); });
}

bool HealthSnoozes::isSnoozed(const std::string& id, Date now) const {
    const auto found = until.find(id);
    // An issue without an entry counts as ending in 1970, which is past for any present-day time.
    return (found == until.end() ? 0.0 : found->second) > secondsSince1970(now);
}

void HealthSnoozes::snooze(platform::UserDefaults& defaults, const std::string& id, Duration duration, Date now,
                           const Calendar& calendar) {
    const double t = secondsSince1970(now);
    std::erase_if(until, [t](const auto& entry) { return !(entry.second > t); });
    // The new end replaces the old one even when it is earlier: one day chosen during a one-week
    // snooze shortens it.
    until[id] = end(duration, now, calendar);
    defaults.setDoubleDictionary(kKey, until);
}

// HealthAlerts::handle receives these strings as the tail of an action name, so the side that
// builds the actions has to use the same text.
std::string HealthSnoozes::rawValue(Duration duration) {
    switch (duration) {
        case Duration::untilTomorrow:
            return "untilTomorrow";
        case Duration::oneDay:
            return "oneDay";
        case Duration::threeDays:
            return "threeDays";
        case Duration::oneWeek:
            return "oneWeek";
        case Duration::forever:
            return "forever";
    }
    return "";
}

std::optional<HealthSnoozes::Duration> HealthSnoozes::durationNamed(const std::string& raw) {
    // Searching through rawValue keeps both directions in step, but a new duration has to be added
    // to this list or its name is not found.
    for (auto duration :
         {Duration::untilTomorrow, Duration::oneDay, Duration::threeDays, Duration::oneWeek, Duration::forever}) {
        if (rawValue(duration) == raw) return duration;
    }
    return std::nullopt;
}

std::string HealthSnoozes::title(Duration duration) {
    switch (duration) {
        case Duration::untilTomorrow:
            return tr("Until Tomorrow");
        case Duration::oneDay:
            return tr("For 1 Day");
        case Duration::threeDays:
            return tr("For 3 Days");
        case Duration::oneWeek:
            return tr("For 1 Week");
        case Duration::forever:
            return tr("Don't Remind Me");
    }
    return "";
}

double HealthSnoozes::end(Duration duration, Date from, const Calendar& calendar) {
    const auto after = [from](double seconds) { return secondsSince1970(from) + seconds; };
    switch (duration) {
        case Duration::untilTomorrow: {
            if (calendar) {
                // Without a calendar, or when it gives no answer, the snooze lasts 24 hours
                // instead.
                if (auto next = calendar(from)) return secondsSince1970(*next);
            }
            return after(kDay);
        }
        case Duration::oneDay:
            return after(kDay);
        case Duration::threeDays:
            return after(3 * kDay);
        case Duration::oneWeek:
            return after(7 * kDay);
        case Duration::forever:
            // An ordinary number far ahead, so pruning and isSnoozed need no special case for it.
            return kDistantFuture;
    }
    // Reached only by a value outside the enumeration. An end equal to the start already counts as
    // over.
    return secondsSince1970(from);
}

}  // namespace sorvanto::monitor
