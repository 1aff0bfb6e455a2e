#pragma once
// What the user sees of each maintenance task and what running it does: its title, description,
// symbol and result item. Administrator tasks and snapshot thinning become privileged commands
// under the watchdog; purgeable space and Mail become custom actions that the Performance module
// runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "modules/performance/MaintenancePlatform.h"
#include "modules/performance/MaintenanceTask.h"

namespace sorvanto::MaintenanceCatalogue {

std::string title(MaintenanceTask task);
// The symbol name of the item's icon.
std::string symbol(MaintenanceTask task);
// The fixed description; empty for the three tasks whose description is built.
std::string description(MaintenanceTask task);

std::string purgeableDescription(std::int64_t estimatedBytes);
std::string mailDescription(std::int64_t indexBytes);
std::string snapshotsDescription(std::int64_t count);

// Whether the task's item needs administrator rights.
bool isAdministrator(MaintenanceTask task);

// The administrator reason, and the note every maintenance category carries.
std::string administratorReason();
std::string administratorNote();

// The task's result item. `description` is the task's text (the built one where it is built);
// `mailIndex` the only path of the Mail item; `platform` gives the commands, unless `command`
// is given (thinning's, made from the scan's listing).
CleanItem item(MaintenanceTask task, const std::string& description, const MaintenancePlatform& platform,
               const std::optional<std::string>& mailIndex = std::nullopt,
               const std::optional<std::vector<std::string>>& command = std::nullopt);

}  // namespace sorvanto::MaintenanceCatalogue
