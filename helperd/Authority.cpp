#include "helperd/Authority.h"
#include "platform/ErrorText.h"

#include <cstring>
#include <memory>

#include <systemd/sd-bus.h>

namespace sorvanto::HelperDaemon {

namespace {

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class Error {
public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    sd_bus_error* get() { return &error_; }
    std::string text(int code) const {
        if (sd_bus_error_is_set(&error_)) {
            return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : std::string());
        }
        return platform::errorText(code < 0 ? -code : code);
    }
    // The service answered, and what it said is that it cannot take the question as asked.
    bool isFromAuthority() const {
        return sd_bus_error_is_set(&error_) &&
               (std::strncmp(error_.name, "org.freedesktop.PolicyKit1.Error.", 33) == 0 ||
                std::strcmp(error_.name, "org.freedesktop.DBus.Error.InvalidArgs") == 0);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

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
    Message call(raw);
    if (r < 0 || (r = appendQuestion(call.get(), peer, withDescriptor)) < 0) {
        return {unavailable("the question could not be made: " + platform::errorText(-r))};
    }
    Error error;
    raw = nullptr;
    r = sd_bus_call(bus, call.get(), limit, error.get(), &raw);
    Message reply(raw);
    if (r < 0) return {unavailable(error.text(r)), error.isFromAuthority()};

    int authorized = 0, challenge = 0;
    if (sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply.get(), "bb", &authorized, &challenge) < 0) {
        return {unavailable("its answer is not an authorisation result")};
    }
    return {Decision{authorized ? Answer::authorized : Answer::refused, {}}};
}

Decision askService(const std::string& address, std::chrono::milliseconds limit, const PeerProcess& peer) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return unavailable("no bus connection could be made");
    Bus bus(raw);
    const auto microseconds = static_cast<std::uint64_t>(std::chrono::microseconds(limit).count());
    int r;
    if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
        (r = sd_bus_negotiate_fds(bus.get(), 1)) < 0 ||
        (r = sd_bus_set_method_call_timeout(bus.get(), microseconds)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
        return unavailable(address + ": " + platform::errorText(-r));
    }
    // A service too old for process descriptors refuses a subject that carries one; it is asked
    // again by pid and start time, which it checks against the process itself.
    auto attempt = ask(bus.get(), peer, true, microseconds);
    if (attempt.subjectRejected) attempt = ask(bus.get(), peer, false, microseconds);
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
