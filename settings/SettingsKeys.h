#pragma once
// The default values of the application's preferences, registered once at every launch in the
// registration domain of the user defaults (never written to the file): first the settings' own
// table, then the health alerts' values computed from the startup volume. A value the user has
// stored always wins; registering again changes nothing.
//
// Not in the table, read with their own fallbacks by their owners: "ignoreList" (absent: empty),
// "reopenAppsAfterCleaning" (absent: true), and the protection scan options and real-time
// protection switches, which their module registers right after these.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/UserDefaults.h"

namespace sorvanto::SettingsKeys {

inline constexpr const char* kShowMenuBarIcon = "showMenuBarIcon";
inline constexpr const char* kPlaySounds = "playSounds";
inline constexpr const char* kScanDepth = "scanDepth";
inline constexpr const char* kDryRun = "dryRun";
inline constexpr const char* kAlwaysTrash = "alwaysTrash";
inline constexpr const char* kShowCPU = "menu.showCPU";
inline constexpr const char* kShowRecommendations = "menu.showRecommendations";
inline constexpr const char* kAlertsEnabled = "alerts.enabled";
inline constexpr const char* kAlertsHighMemory = "alerts.highMemory";
inline constexpr const char* kPhotoPreference = "similarImages.preservationPreference";
inline constexpr const char* kIgnoreList = "ignoreList";

// The settings' table, in the order it is written.
const std::vector<std::pair<const char*, platform::UserDefaults::Value>>& table();

// The table in one registration, then the health alerts' defaults for the startup volume's
// capacity in bytes (none: unreadable), which win for a key both hold.
void registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> startupCapacity);

// The launch form: the standard store and the capacity of the volume holding "/".
void registerDefaults();

}  // namespace sorvanto::SettingsKeys
