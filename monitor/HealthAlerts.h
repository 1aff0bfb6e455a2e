#pragma once
// The health alerts: the background watch of the Mac's health that turns what it finds into
// user notifications.

#include <cstdint>
#include <optional>

#include "platform/UserDefaults.h"

namespace sorvanto::monitor {

class HealthAlerts {
public:
    static constexpr const char* kEnabledKey = "alerts.enabled";
    static constexpr const char* kLowDiskGBKey = "alerts.lowDiskGB";
    static constexpr const char* kTrashGBKey = "alerts.trashGB";

    // Registers the thresholds (the low-space one from the startup volume's capacity in bytes)
    // and turns every kind's switch on, except memory pressure's, which the application's
    // settings register with the master switch.
    static void registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> capacity);
};

}  // namespace sorvanto::monitor
