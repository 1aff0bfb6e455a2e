#pragma once
// The application's start-up sequence, run once on the GUI thread before the first window is
// shown. Each step is a function so that the sequence itself can be checked; the application
// fills them with the live subsystems.
//
// Steps that reach outside the process (starting the updater, installing the quit-apps hook,
// checking the helper daemon, starting or stopping real-time protection) are skipped when the
// process runs under a test host. Whether it does is decided by whoever builds the process: the
// application itself always runs for real, and only a test that drives this sequence in its own
// process passes true. Nothing in the process's environment can turn those steps off.

#include <functional>

namespace sorvanto {

struct StartupSteps {
    // 1. The "showMenuBarIcon" setting the menu-bar extra is bound to.
    std::function<void()> bindShowMenuBarIcon;
    // 2. No file access of the process may download a cloud placeholder.
    std::function<void()> turnOffDatalessMaterialization;
    // 3. The root state (it reads its own settings; no controller exists yet).
    std::function<void()> createAppState;
    // 4. Settings defaults, then the health-alert defaults from the startup volume.
    std::function<void()> registerSettingsDefaults;
    // 5. The protection scan options and real-time protection defaults; queues the one block
    //    that starts or stops real-time protection, which does neither under a test host.
    std::function<void(bool runningUnderTests)> registerProtectionDefaults;
    // 6.
    std::function<void()> startHealthAlerts;
    // 7. The updater wrapper, and starting the updater.
    std::function<void()> createUpdater;
    std::function<void()> startUpdater;
    // 8. Full Disk Access, open at login and the helper daemon now; notifications later.
    std::function<void()> refreshPermissions;
    // 9. The quit-apps resolver the cleaning executor calls, then the helper daemon's check in
    //    a detached background task (the application holds it until its first frame).
    std::function<void()> installQuitAppsHook;
    std::function<void()> checkHelperDaemon;
};

struct StartupOptions {
    // Set only by tests that run the sequence in their own process.
    bool runningUnderTests = false;

    // The options of the application process: always a real run.
    static StartupOptions forApplication() { return StartupOptions{}; }
};

// Runs the steps in order; a missing step is skipped.
void runStartup(const StartupSteps& steps, const StartupOptions& options);

}  // namespace sorvanto
