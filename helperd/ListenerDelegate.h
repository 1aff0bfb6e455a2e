#pragma once
// Takes each accepted connection and serves it on a thread of its own with a service object of
// its own: first the peer check (ClientRequirement), before anything is read; then, for an
// admitted client only, one request read within the read limit and sent by the very process
// that was admitted, and its one reply. A connection counts as activity only from its
// admission: a peer that is turned away, or is still being checked, keeps no daemon alive. When
// the client hangs up, the connection ends: its service is cancelled (a removal stops at its
// next entry) and the activity count drops, exactly once.
//
// At most `connections` connections are open at once (being checked or served); the listener
// takes no new one while none is free, and the kernel keeps the others waiting.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "helperd/Activity.h"
#include "helperd/ClientRequirement.h"
#include "helperd/HelperLog.h"
#include "helperd/HelperSnapshots.h"
#include "helperd/SystemHelperFiles.h"
#include "privileged/SystemHelperPolicy.h"

namespace sorvanto::HelperDaemon {

struct ConnectionLimits {
    std::size_t connections = 16;
    // From admission to the request packet.
    std::chrono::milliseconds read{10'000};
};

class ListenerDelegate {
public:
    using Limits = ConnectionLimits;

    ListenerDelegate(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots,
                     ClientRequirement requirement, Limits limits = {}, HelperSnapshots::Lister snapshots = {});
    ~ListenerDelegate();
    ListenerDelegate(const ListenerDelegate&) = delete;
    ListenerDelegate& operator=(const ListenerDelegate&) = delete;

    // Takes over an accepted connection and serves it on its own thread.
    void accept(int connectionFD);

    // Serves one connection on the calling thread and closes it.
    void serve(int connectionFD);

    // Whether another connection may be taken now.
    bool hasRoom() const;
    // Readable whenever a connection taken by accept() has ended since the last reap().
    int endedFD() const { return ended_.get(); }

    // Joins the threads of connections that have ended.
    void reap();
    // Joins every connection thread.
    void joinAll();

private:
    void serveConnection(int connectionFD);

    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    Activity& activity_;
    const HelperLog& log_;
    const SystemHelperPolicy::Roots roots_;
    const ClientRequirement requirement_;
    const HelperSnapshots::Lister snapshots_;
    const Limits limits_;
    SystemHelperFiles::Descriptor ended_;
    mutable std::mutex workersLock_;
    std::list<Worker> workers_;
    std::size_t open_ = 0;
    bool limitLogged_ = false;
};

}  // namespace sorvanto::HelperDaemon
