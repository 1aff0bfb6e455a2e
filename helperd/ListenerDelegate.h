#pragma once
// Takes each accepted connection: counts it as activity, checks that the peer is the installed
// application before reading anything, then serves its one request on a thread of its own with
// a service object of its own. When the client hangs up, the connection ends: its service is
// cancelled (a removal stops at its next entry) and the activity count drops, exactly once.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "helperd/Activity.h"
#include "helperd/ClientRequirement.h"
#include "helperd/HelperLog.h"
#include "privileged/SystemHelperPolicy.h"

namespace sorvanto::HelperDaemon {

class ListenerDelegate {
public:
    ListenerDelegate(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots,
                     ClientRequirement requirement);
    ~ListenerDelegate();
    ListenerDelegate(const ListenerDelegate&) = delete;
    ListenerDelegate& operator=(const ListenerDelegate&) = delete;

    // Takes over an accepted connection: counted at once, served on its own thread.
    void accept(int connectionFD);

    // Serves one connection on the calling thread, counted from now until it ends, and closes it.
    void serve(int connectionFD);

    // Joins the threads of connections that have ended.
    void reap();
    // Joins every connection thread.
    void joinAll();

private:
    void serveCounted(int connectionFD);

    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    Activity& activity_;
    const HelperLog& log_;
    const SystemHelperPolicy::Roots roots_;
    const ClientRequirement requirement_;
    std::mutex workersLock_;
    std::list<Worker> workers_;
};

}  // namespace sorvanto::HelperDaemon
