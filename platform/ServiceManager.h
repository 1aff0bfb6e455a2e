#pragma once
// The service manager's view of one launch-on-demand service of the application: its status,
// and registering or unregistering it. Live, the helper daemon is a systemd socket unit;
// registering it needs administrator rights, so the live form runs systemctl through the
// caller-supplied privileged runner.

#include <functional>
#include <string>
#include <vector>

namespace sorvanto::platform {

struct ServiceManager {
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    std::function<Status()> status;
    // All three throw std::runtime_error with the manager's message on failure.
    std::function<void()> registerService;
    std::function<void()> unregisterService;
    // Unregisters and registers again as one change (one administrator action where one is
    // needed); may be empty for a service that has no such repair.
    std::function<void()> reregisterService;

    // The systemd socket unit `unit`. `runAsAdministrator` runs one command line as root and
    // throws on failure (the application passes its administrator runner).
    static ServiceManager systemdUnit(std::string unit,
                                      std::function<void(const std::vector<std::string>&)> runAsAdministrator);

    // A manager backed by one state file, for tests and the demo: the file holds "enabled",
    // "requiresApproval" or nothing; registering writes `afterRegister`.
    static ServiceManager fileBacked(std::string stateFile, Status afterRegister = Status::enabled);
};

std::string toRaw(ServiceManager::Status status);

// Whether systemd is this system's service manager (the system was started with it): without it
// no systemd unit can be registered or started.
bool systemdRuns();

}  // namespace sorvanto::platform
