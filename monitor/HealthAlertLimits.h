#pragma once
// What keeps the health alerts from nagging: the rate limit on sent alerts ("alerts.sent":
// issue id to the time it was last sent) and the user's snoozes ("alerts.snoozed": issue id to
// the end of its snooze), both seconds since 1970 in the user defaults. A stored value that is
// not a dictionary of numbers reads as empty and is replaced whole by the next write.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto::monitor {

// One issue at most once in any 24 hours, and at most three alerts of any kinds in any hour.
class HealthAlertLimiter {
public:
    static constexpr const char* kKey = "alerts.sent";

    explicit HealthAlertLimiter(platform::UserDefaults& defaults);

    // Whether the issue may be sent now. An admitted issue is recorded and the table stored; a
    // refused one is not recorded, so it is tried again at the next check. A time recorded
    // after `now` (the clock was set back) counts as sent now and is stored so at once: it ages
    // from here on instead of holding its issue and an hourly place until the clock catches up.
    bool admit(const std::string& id, Date now);

    // admit() in two steps, for a caller that records an alert only once it was delivered:
    // whether the issue may be sent now (the table pruned, nothing recorded) ...
    bool allows(const std::string& id, Date now);
    // ... and the record of an issue sent at `now`, stored at once.
    void record(const std::string& id, Date now);
    // Counts an alert still on its way, posted at `when`, toward this limiter's later answers
    // without storing it.
    void hold(const std::string& id, Date when);

    const std::map<std::string, double>& sent() const { return sent_; }

private:
    platform::UserDefaults& defaults_;
    std::map<std::string, double> sent_;
};

struct HealthSnoozes {
    static constexpr const char* kKey = "alerts.snoozed";

    enum class Duration { untilTomorrow, oneDay, threeDays, oneWeek, forever };

    // The start of the day after a time; nothing when it cannot be computed. The live calendar
    // is the user's local one.
    using Calendar = std::function<std::optional<Date>(Date)>;
    static std::optional<Date> localStartOfNextDay(Date time);

    // The active snoozes: the stored entries that end after `now`.
    HealthSnoozes(const platform::UserDefaults& defaults, Date now);

    bool isSnoozed(const std::string& id, Date now) const;
    // Snoozes the issue from `now` for `duration`, replacing an earlier snooze of it, and stores
    // the whole table (expired entries leave the store here).
    void snooze(platform::UserDefaults& defaults, const std::string& id, Duration duration, Date now,
                const Calendar& calendar = localStartOfNextDay);

    static std::string rawValue(Duration duration);
    static std::optional<Duration> durationNamed(const std::string& raw);
    static std::string title(Duration duration);  // localized
    // The end of a snooze made at `from`, in seconds since 1970 (a never-ending snooze ends in
    // the year 4001, beyond what a Date holds).
    static double end(Duration duration, Date from, const Calendar& calendar = localStartOfNextDay);

    std::map<std::string, double> until;
};

}  // namespace sorvanto::monitor
