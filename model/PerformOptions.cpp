#include "model/PerformOptions.h"

#include "platform/UserDefaults.h"
#include "platform/UserHome.h"

namespace sorvanto {

PerformOptions PerformOptions::current(const platform::UserDefaults& defaults, std::string home) {
    PerformOptions options;
    options.dryRun = defaults.boolValue("dryRun").value_or(false);
    options.alwaysTrash = defaults.boolValue("alwaysTrash").value_or(false);
    options.ignoreList.paths = defaults.stringArray("ignoreList").value_or(std::vector<std::string>{});
    options.reopenQuitApplications = defaults.boolValue("reopenAppsAfterCleaning").value_or(true);
    options.home = std::move(home);
    return options;
}

PerformOptions PerformOptions::current() {
    return current(platform::UserDefaults::standard(), platform::currentUserHome().value_or(std::string()));
}

}  // namespace sorvanto
