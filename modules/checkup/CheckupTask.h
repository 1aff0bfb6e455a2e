#pragma once
// The nineteen switchable tasks of a Checkup, and the stored list of the ones switched off
// ("checkupDisabledTasks": raw values, sorted, no duplicates; unknown strings carried along).

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

enum class CheckupTask {
    userCaches,
    systemCaches,
    userLogs,
    systemLogs,
    applicationLanguages,
    xcodeJunk,
    backups,
    brokenPreferences,
    brokenStartupItems,
    deletedUsers,
    mail,
    trashes,
    iCloudTrash,
    mountedTrashes,
    protection,
    performance,
    updates,
    duplicates,
    largeFiles,
};

namespace CheckupTasks {

inline constexpr const char* kDisabledKey = "checkupDisabledTasks";

// Every task in declaration order.
const std::vector<CheckupTask>& all();
// The ten system-junk tasks and the three trash groups, in table order. Their raw values are the
// system-junk scanner's task ids and the trash-bins scanner's group ids.
const std::vector<CheckupTask>& systemJunk();
const std::vector<CheckupTask>& trash();

std::string raw(CheckupTask task);
std::optional<CheckupTask> fromRaw(const std::string& raw);
std::string title(CheckupTask task);

// Whether the task can ever find anything on the system the scan reads. The developer tools'
// junk and the backups of phones and tablets are made only by the other platform's own
// applications, and property-list preferences, the folder of deleted accounts and the cloud
// drive's trash are kept only in that platform's folders, so they can exist only in a Mac-shaped
// tree (a system root other than this system's own, holding /Applications and /System/Library).
// Unused translations are looked for only inside the bundles of that tree's Applications folder,
// so they apply only where it has one. Every other task can apply anywhere.
// A task that cannot apply is neither offered in Settings nor run; its stored switch is kept.
bool canApply(CheckupTask task, const platform::SystemPaths& system = platform::SystemPaths::current());

// The stored switched-off list as a set (missing or not a string array: empty).
std::set<std::string> disabled(const platform::UserDefaults& defaults);
// Switches one task on or off, keeping the other entries, and writes the list back sorted.
void setEnabled(CheckupTask task, bool enabled, platform::UserDefaults& defaults);

}  // namespace CheckupTasks

}  // namespace sorvanto
