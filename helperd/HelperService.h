#pragma once
// What one client connection is served: the version, a measurement, a removal or the listing of
// the local snapshots (read-only, through the lister the daemon was built with). Every path
// is evaluated again here against the policy roots the daemon fixes itself; nothing the client
// decided is believed. A removal stops at its next entry once the connection has ended.

#include <mutex>
#include <string>

#include "helperd/Activity.h"
#include "helperd/HelperLog.h"
#include "helperd/HelperSnapshots.h"
#include "privileged/SystemHelperPolicy.h"
#include "privileged/SystemHelperWire.h"

namespace sorvanto::HelperDaemon {

class HelperService {
public:
    HelperService(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots,
                  HelperSnapshots::Lister snapshots = {})
        : activity_(activity), log_(log), roots_(std::move(roots)), snapshots_(std::move(snapshots)) {}

    SystemHelperWire::VersionReply version() const;
    SystemHelperWire::MeasureReply measure(const std::string& path);
    SystemHelperWire::RemoveReply remove(const std::string& path);
    SystemHelperWire::SnapshotsReply snapshots();

    // The connection ended: a removal in progress stops.
    void cancel();
    bool isCancelled() const;

private:
    Activity& activity_;
    const HelperLog& log_;
    const SystemHelperPolicy::Roots roots_;
    const HelperSnapshots::Lister snapshots_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace sorvanto::HelperDaemon
