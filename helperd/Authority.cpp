#include "helperd/Authority.h"

#include "platform/DBus.h"
#include "platform/ErrorText.h"

namespace sorvanto::HelperDaemon {

namespace {

namespace DBus = platform::DBus;

// The service answered, and what it said is that it cannot take the question as asked.
bool isFromAuthority(const DBus::CallError& error) {
    return error.nameStartsWith("org.freedesktop.PolicyKit1.Error.") ||
           error.name() == "org.freedesktop.DBus.Error.InvalidArgs";
}

using Decision = Authority::Decision;
using Answer = Authority::Answer;

Decision unavailable(const std::string& what) {
    return Decision{Answer::unavailable, "The authorisation service could not decide: " + what};
}

// The question: may this process's user do the action? The subject carries the process
// descriptor when `withDescriptor`, always the pid with its start time and the user.
int appendQuestion(sd_bus_message* m, const PeerProcess& peer, bool withDescriptor) {
    int r;
    if ((r = sd_bus_message_open_container(m, 'r', "sa{sv}")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", "unix-process")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
    if (withDescriptor && (r = sd_bus_message_append(m, "{sv}", "pidfd", "h", peer.pidfd())) < 0) return r;
    if ((r = sd_bus_message_append(m, "{sv}", "pid", "u", static_cast<std::uint32_t>(peer.pid()))) < 0) return r;
    if ((r = sd_bus_message_append(m, "{sv}", "start-time", "t", static_cast<std::uint64_t>(peer.startTime()))) < 0) {
        return r;
    }
    if ((r = sd_bus_message_append(m, "{sv}", "uid", "i", static_cast<std::int32_t>(peer.uid()))) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    // No details; no user interaction; no cancellation id.
    return sd_bus_message_append(m, "sa{ss}us", Authority::kAction, 0, 0u, "");
}

struct Attempt {
    Decision decision;
    bool subjectRejected = false;  // the service refused the question's form, not the user
};

Attempt ask(sd_bus* bus, const PeerProcess& peer, bool withDescriptor, std::uint64_t limit) {
    sd_bus_message* raw = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                       "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    DBus::Message call(raw);
    if (r < 0 || (r = appendQuestion(call.get(), peer, withDescriptor)) < 0) {
        return {unavailable("the question could not be made: " + platform::errorText(-r))};
    }
    DBus::CallError error;
    raw = nullptr;
    r = sd_bus_call(bus, call.get(), limit, error.get(), &raw);
    DBus::Message reply(raw);
    if (r < 0) return {unavailable(error.describe(r)), isFromAuthority(error)};

    int authorized = 0, challenge = 0;
    if (sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply.get(), "bb", &authorized, &challenge) < 0) {
        return {unavailable("its answer is not an authorisation result")};
    }
    return {Decision{authorized ? Answer::authorized : Answer::refused, {}}};
}

Decision askService(const std::string& address, std::chrono::milliseconds limit, const PeerProcess& peer) {
    const auto microseconds = std::chrono::microseconds(limit);
    const DBus::Opened opened = DBus::openAddress(address, microseconds, true);
    if (!opened) return unavailable(address + ": " + platform::errorText(-opened.status));
    sd_bus* bus = opened.connection.get();
    // A service too old for process descriptors refuses a subject that carries one; it is asked
    // again by pid and start time, which it checks against the process itself.
    const auto wait = static_cast<std::uint64_t>(microseconds.count());
    auto attempt = ask(bus, peer, true, wait);
    if (attempt.subjectRejected) attempt = ask(bus, peer, false, wait);
    return attempt.decision;
}

}  // namespace

Authority Authority::polkit(std::string busAddress, std::chrono::milliseconds limit) {
    return Authority{[busAddress = std::move(busAddress), limit](const PeerProcess& peer) {
        return askService(busAddress, limit, peer);
    }};
}

Authority Authority::anyone() {
    return Authority{[](const PeerProcess&) { return Decision{Answer::authorized, {}}; }};
}

}  // namespace sorvanto::HelperDaemon
