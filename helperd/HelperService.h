#pragma once
// What one client connection is served: the version, a measurement or a removal. Every path
// is evaluated again here against the policy roots the daemon fixes itself; nothing the client
// decided is believed. A removal stops at its next entry once the connection has ended.

#include <mutex>
#include <string>

#include "helperd/Activity.h"
#include "helperd/HelperLog.h"
#include "privileged/SystemHelperPolicy.h"
#include "privileged/SystemHelperWire.h"

namespace sorvanto::HelperDaemon {

class HelperService {
public:
    HelperService(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots)
        : activity_(activity), log_(log), roots_(std::move(roots)) {}

    SystemHelperWire::VersionReply version() const;
    SystemHelperWire::MeasureReply measure(const std::string& path);
    SystemHelperWire::RemoveReply remove(const std::string& path);

    // The connection ended: a removal in progress stops.
    void cancel();
    bool isCancelled() const;

private:
    Activity& activity_;
    const HelperLog& log_;
    const SystemHelperPolicy::Roots roots_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace sorvanto::HelperDaemon
