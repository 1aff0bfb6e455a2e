#pragma once
// The permission centre's live system on this platform, and the centre the application shares:
//   - Full Disk Access as the permissions layer answers it;
//   - notifications: granted while a desktop notification service owns its name on the session
//     bus (there is no per-application consent to ask for), unavailable otherwise;
//   - open at login: the XDG autostart entry of this executable;
//   - the helper daemon: its service through the service manager, registered and unregistered
//     with the helper client's functions, once the pieces that needs are known to be there
//     (HelperProbes): a switch that cannot work names the first piece missing instead of the
//     last one the administrator prompt tripped over;
//   - settings panes: the privacy links of the permissions layer; the login items "pane" is the
//     autostart folder, opened in the file manager.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "permissions/PermissionCenter.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::LivePermissionSystem {

inline constexpr const char* kNotificationServiceName = "org.freedesktop.Notifications";
inline constexpr const char* kAutostartFileName = "com.quendrel.Sorvanto.desktop";

// What allowing or removing the helper needs, in the order it needs it: systemd as the service
// manager, the helper's unit installed, the system's message bus, its authorization service
// (polkit) and the prompt tool. The desktop's authentication agent comes last; only the prompt
// itself can tell that one is missing.
struct HelperProbes {
    std::function<bool()> systemdRuns;
    std::function<bool()> helperInstalled;
    std::function<bool()> systemBus;
    std::function<bool()> authorityRuns;
    std::function<bool()> promptTool;

    static HelperProbes live();
};

enum class HelperBlocker { noSystemd, helperNotInstalled, noSystemBus, noAuthority, noPromptTool };

// The first missing piece, or nothing when all are there. An absent probe counts as answering.
std::optional<HelperBlocker> firstMissing(const HelperProbes& probes);
// The sentence the window shows for it.
std::string blockerText(HelperBlocker blocker);

PermissionCenter::System system(HelperProbes probes = HelperProbes::live());

// GUI-thread scheduling: results come back through `main`, blocking work runs on a thread of
// its own, pauses are timers of the application's event loop.
PermissionCenter::Scheduling scheduling(concurrency::MainExecutor& main);

// Installs the factory of the shared centre (live system, standard defaults, re-read whenever
// the application becomes active). The executor is kept for the life of the process, since
// background answers may still arrive while the application shuts down.
void installShared(std::shared_ptr<concurrency::MainExecutor> main);

}  // namespace sorvanto::LivePermissionSystem
