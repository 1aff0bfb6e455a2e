#pragma once
// The daemon's listening socket and its main loop. The socket is either the one the service
// manager passes (the socket unit "sorvanto-helper.socket", started on demand) or one the
// daemon binds itself when started standalone; either way it is set to attach the sender's
// credentials to every packet. The loop accepts connections while the delegate has room for
// them and fires the idle timer; it returns, for the process to exit with status 0, at the
// firing that finds the daemon idle. Connections still queued then stay with the socket unit,
// which starts a new instance.

#include <optional>
#include <string>

#include "helperd/Activity.h"
#include "helperd/ListenerDelegate.h"
#include "helperd/SystemHelperFiles.h"

namespace sorvanto::HelperDaemon {

class Listener {
public:
    // The one listening sequenced-packet Unix socket the service manager passed; nothing when it
    // passed none. Throws std::runtime_error when it passed anything else.
    static std::optional<Listener> fromServiceManager();

    // A new socket bound at the absolute `path`, which clients of any user may connect to (the
    // peer check decides who is served). With `makeFolder`, a missing parent folder is created
    // (mode 0755); the parent must be a root-owned folder that nobody else can write. A socket
    // left there by a daemon that no longer answers is replaced; anything else there is an
    // error. Throws std::runtime_error.
    static Listener bound(const std::string& path, bool makeFolder);

    int fd() const { return socket_.get(); }

    // Serves until the idle timer says exit; returns the exit status.
    int run(ListenerDelegate& delegate, Activity& activity);

private:
    explicit Listener(SystemHelperFiles::Descriptor socket);
    SystemHelperFiles::Descriptor socket_;
};

}  // namespace sorvanto::HelperDaemon
