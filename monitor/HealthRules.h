#pragma once
// The value types and pure decisions of the health alerts: what one alert is about and the
// texts it shows, the rules that turn readings into alerts, and the default low-space
// threshold. The rules read no system state: the checks measure and pass the readings in.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/VolumeInfo.h"
#include "monitor/RunningAppsMonitor.h"
#include "platform/Dates.h"

namespace sorvanto::monitor {

enum class HealthIssueKind { lowDisk, trashSize, externalDisk, heavyMemory, hungApp };

inline constexpr std::array<HealthIssueKind, 5> kHealthIssueKinds = {
    HealthIssueKind::lowDisk, HealthIssueKind::trashSize, HealthIssueKind::externalDisk, HealthIssueKind::heavyMemory,
    HealthIssueKind::hungApp};

// "lowDisk", "trashSize", ...: the stored and identifying name of a kind.
std::string rawValue(HealthIssueKind kind);
// The user-defaults key of the kind's own switch.
std::string settingKey(HealthIssueKind kind);

struct HealthIssue {
    HealthIssueKind kind = HealthIssueKind::lowDisk;
    std::string discriminator;                    // which volume, which application
    std::string title;                            // localized
    std::string body;                             // localized
    std::optional<pid_t> processIdentifier;       // hung applications only
    std::optional<std::string> bundleIdentifier;  // hung applications that have one
    // Hung applications: the start time of the process (microseconds since 1970), which tells
    // it from a later process under the same pid.
    std::optional<std::uint64_t> processStartTime;

    // The kind's raw value, "|" and the discriminator: the key of snoozes, the rate limit and
    // the notification.
    std::string id() const { return rawValue(kind) + "|" + discriminator; }
    bool operator==(const HealthIssue&) const = default;
};

namespace HealthRules {

struct ExternalVolume {
    std::string identifier;  // the volume UUID, else the mount path
    std::string name;
    std::int64_t total = 0;
    std::int64_t available = 0;
    bool isReadOnly = false;
    bool operator==(const ExternalVolume&) const = default;
};

inline constexpr std::array<int, 7> kLowDiskOptionsGB = {2, 5, 10, 20, 30, 50, 100};
inline constexpr std::array<int, 10> kTrashOptionsGB = {1, 2, 3, 5, 10, 15, 20, 30, 50, 100};

// Decimal gigabytes as bytes. The thresholds are user-editable preferences, so the product is
// checked: a threshold too large for a signed 64-bit byte count is held at the largest count.
std::int64_t gigabytes(std::int64_t thresholdGB);

// Free space for important use below the threshold (which must be above 0).
std::optional<HealthIssue> lowDisk(const std::optional<VolumeInfo>& volume, std::int64_t thresholdGB);
// A Trash above the threshold (which must be above 0).
std::optional<HealthIssue> trash(std::optional<std::int64_t> size, std::int64_t thresholdGB);
// Writable external volumes above 1 GB that are more than 75 % full, in input order.
std::vector<HealthIssue> externalDisks(const std::vector<ExternalVolume>& volumes);
// Applications not responding for at least 30 s at `now`, in input order.
std::vector<HealthIssue> hungApps(const std::vector<RunningAppsMonitor::Concern>& concerns, Date now);
// Sustained memory pressure (the last two levels both 2 or more) with at least one application
// above a tenth of physical memory; the body names the three largest.
std::optional<HealthIssue> heavyMemory(const std::vector<int>& pressureLevels,
                                       const std::vector<std::pair<std::string, std::uint64_t>>& applications,
                                       std::uint64_t physicalMemory);
// A tenth of the startup volume in decimal GB, snapped to the nearest low-space option (a tie
// goes to the smaller); 100 without a positive capacity.
int defaultLowDiskGB(std::optional<std::int64_t> capacity);

// A duration in one unit, full style: "45 seconds" below a minute, "2 minutes" below an hour,
// else "1 hour"; whole units, rounded down, never negative.
std::string durationText(double seconds);

}  // namespace HealthRules

}  // namespace sorvanto::monitor
