// SorvantoHelper: the root daemon that measures and removes system caches and old logs for the
// application, within the helper path policy, and lists the local snapshots for it (read-only).
//
//   SorvantoHelper                  started by the socket unit, or standalone on the usual socket
//   SorvantoHelper --listen SOCKET  standalone on another socket (tests, diagnosis)
//
// --listen moves only the socket. The system root of the policy roots, the record that names
// the application it serves, the bus of the authorisation service, the snapshot tools, its
// limits and its idle timing are fixed when it is built.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <systemd/sd-daemon.h>

#include "helperd/Activity.h"
#include "helperd/Authority.h"
#include "helperd/BuildConfig.h"
#include "helperd/ClientRequirement.h"
#include "helperd/HelperLog.h"
#include "helperd/HelperSnapshots.h"
#include "helperd/Listener.h"
#include "helperd/ListenerDelegate.h"
#include "platform/SystemPaths.h"
#include "privileged/SystemHelperPolicy.h"
#include "privileged/SystemHelperWire.h"

using namespace sorvanto;
using namespace sorvanto::HelperDaemon;

int main(int argc, char** argv) {
    const HelperLog log = HelperLog::system();
    if (::getuid() != 0) {
        log.write(HelperLog::Level::error, "SorvantoHelper must be started by launchd as root");
        return 1;
    }
    ::umask(077);

    std::optional<std::string> listenPath;
    if (argc == 3 && std::string(argv[1]) == "--listen") {
        listenPath = argv[2];
    } else if (argc != 1) {
        (void)std::fputs("usage: SorvantoHelper [--listen SOCKET]\n", stderr);
        return 2;
    }

    std::optional<Listener> listener;
    try {
        if (listenPath) {
            listener = Listener::bound(*listenPath, false);
        } else if (!(listener = Listener::fromServiceManager())) {
            listener = Listener::bound(SystemHelperWire::kSocketPath, true);
        }
    } catch (const std::exception& error) {
        log.write(HelperLog::Level::error, std::string("SorvantoHelper cannot listen: ") + error.what());
        return 1;
    }

    const auto roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{BuildConfig::systemRoot()});
    const auto authority = BuildConfig::authorityBus().empty()
                               ? Authority::anyone()
                               : Authority::polkit(BuildConfig::authorityBus(), BuildConfig::authorityLimit());
    ListenerDelegate delegate(Activity::shared(), log, roots,
                              ClientRequirement::installedApplication(BuildConfig::identityRecord(), authority),
                              ListenerDelegate::Limits{BuildConfig::connectionLimit(), BuildConfig::readLimit()},
                              HelperSnapshots::at(BuildConfig::snapperProgram(), BuildConfig::timeshiftProgram()));
    Activity::shared().startIdleExit();
    // Tells a service manager (or a test) that waits for it that connections are taken now.
    sd_notify(0, "READY=1");
    return listener->run(delegate, Activity::shared());
}
