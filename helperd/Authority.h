#pragma once
// Whether the user behind a connection may have the helper work for them. The installed
// application is who may ask, but any process of the same user can drive that application, so
// the decision about the user is the system's authorisation service's (polkit): the action
// below, allowed for the active local session and otherwise only with an administrator's
// authorisation (com.quendrel.sorvanto.helper.policy, installed by scripts/install).
//
// The service is asked over the system bus (org.freedesktop.PolicyKit1.Authority,
// CheckAuthorization) about a unix-process subject made of what the kernel recorded at connect:
// the process descriptor (for a service that takes one), the pid with its start time (so that a
// reused pid is not mistaken for the peer) and the user. Nobody is asked to authenticate: the
// daemon has no way to show a prompt. Anything but a clear yes refuses, and a service that
// cannot be reached or does not answer within the limit refuses too.

#include <chrono>
#include <functional>
#include <string>

#include "helperd/PeerProcess.h"

namespace sorvanto::HelperDaemon {

struct Authority {
    static constexpr const char* kAction = "com.quendrel.sorvanto.helper.clean-system-caches";
    // The address of the system bus, fixed: nothing from the environment moves it.
    static constexpr const char* kSystemBus = "unix:path=/run/dbus/system_bus_socket";

    enum class Answer { authorized, refused, unavailable };
    struct Decision {
        Answer answer = Answer::unavailable;
        // Why the service could not decide (for the log); empty otherwise.
        std::string problem;
    };

    std::function<Decision(const PeerProcess&)> decide;

    // The authorisation service on the bus at `busAddress`, each question within `limit`.
    static Authority polkit(std::string busAddress, std::chrono::milliseconds limit);
    // Says yes to everyone: only for test builds that leave the authorisation out.
    static Authority anyone();
};

}  // namespace sorvanto::HelperDaemon
