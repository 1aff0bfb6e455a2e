/*
 * Holds the preferences' default values and registers them with a defaults store. The launch form
 * reads the size of the root volume and passes it on to the general form, which registers the
 * table and then lets the health alerts add theirs.
 */
#include "settings/SettingsKeys.h"

#include <string>

#include "model/VolumeInfo.h"
#include "monitor/HealthAlerts.h"

namespace sorvanto::SettingsKeys {

using Value = platform::UserDefaults::Value;

const std::vector<std::pair<const char*, Value>>& table() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::vector<std::pair<const char*, Value>> values{
        {kShowMenuBarIcon, Value(true)},
        {kPlaySounds, Value(true)},
        {kScanDepth, Value(std::string("balanced"))},
        {kDryRun, Value(false)},
        {kAlwaysTrash, Value(false)},
        {kShowCPU, Value(false)},
        {kShowRecommendations, Value(true)},
        {kAlertsEnabled, Value(false)},
        {kAlertsHighMemory, Value(true)},
        {kPhotoPreference, Value(std::string("quality"))},
    };
    return values;
}

void registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> startupCapacity) {
    platform::UserDefaults::Dictionary registered;
    for (const auto& [key, value] : table()) registered.emplace(key, value);
    defaults.registerDefaults(registered);
    // Must follow the table's registration, because the later value wins for a shared key.
    monitor::HealthAlerts::registerDefaults(defaults, startupCapacity);
}

void registerDefaults() {
    const auto volume = VolumeInfo::of("/");
    registerDefaults(platform::UserDefaults::standard(),
                     volume ? std::optional<std::int64_t>(volume->total) : std::nullopt);
}

}  // namespace sorvanto::SettingsKeys
