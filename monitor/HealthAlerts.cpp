#include "monitor/HealthAlerts.h"

#include "monitor/HealthRules.h"

namespace sorvanto::monitor {

void HealthAlerts::registerDefaults(platform::UserDefaults& defaults, std::optional<std::int64_t> capacity) {
    platform::UserDefaults::Dictionary registered;
    registered.emplace(kLowDiskGBKey, platform::UserDefaults::Value(HealthRules::defaultLowDiskGB(capacity)));
    registered.emplace(kTrashGBKey, platform::UserDefaults::Value(2));
    for (auto kind : kHealthIssueKinds) {
        if (kind != HealthIssueKind::heavyMemory) registered.emplace(settingKey(kind), platform::UserDefaults::Value(true));
    }
    defaults.registerDefaults(registered);
}

}  // namespace sorvanto::monitor
