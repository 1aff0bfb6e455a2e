#include "app/Startup.h"

namespace sorvanto {

namespace {

void run(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

void runStartup(const StartupSteps& steps, const StartupOptions& options) {
    run(steps.bindShowMenuBarIcon);
    run(steps.turnOffDatalessMaterialization);
    run(steps.createAppState);
    run(steps.registerSettingsDefaults);
    if (steps.registerProtectionDefaults) steps.registerProtectionDefaults(options.runningUnderTests);
    run(steps.startHealthAlerts);
    run(steps.createUpdater);
    if (!options.runningUnderTests) run(steps.startUpdater);
    run(steps.refreshPermissions);
    if (!options.runningUnderTests) {
        run(steps.installQuitAppsHook);
        run(steps.checkHelperDaemon);
    }
}

}  // namespace sorvanto
