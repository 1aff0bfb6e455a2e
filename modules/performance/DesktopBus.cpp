/*
 * Wraps sd-bus for one-off calls: a request opens its own connection, sends one method call and
 * drops the connection on return, so no state is kept between calls. Negative sd-bus results
 * become false, which means a caller cannot tell a missing bus from a refused or timed-out call.
 */
#include "modules/performance/DesktopBus.h"

#include "platform/PathText.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace sorvanto::DesktopBus {

namespace {

constexpr std::uint64_t kCallLimit = 3'000'000;  // microseconds

// Flushes before closing, so that messages still queued for sending leave before the connection
// goes.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class Error {
public:
    ~Error() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Gives an empty Bus when connecting fails or the limit cannot be set, so a connection handed out
// always carries the three-second limit.
Bus open(bool system) {
    sd_bus* raw = nullptr;
    const int r = system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0) return Bus();
    Bus bus(raw);
    if (sd_bus_set_method_call_timeout(bus.get(), kCallLimit) < 0) return Bus();
    return bus;
}

}  // namespace

bool systemNameHasOwner(const std::string& name) {
    Bus bus = open(true);
    if (!bus) return false;
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", error.get(), &raw, "s", name.c_str()) < 0) {
        return false;
    }
    // Declared after the bus, so the reply is released before the connection closes.
    Message reply(raw);
    // sd-bus stores a boolean as a whole int; a C++ bool here would be overrun.
    int owned = 0;
    if (sd_bus_message_read(reply.get(), "b", &owned) < 0) return false;
    return owned != 0;
}

bool showItems(const std::vector<std::string>& fileURLs) {
    Bus bus = open(false);
    if (!bus) return false;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems") < 0) {
        return false;
    }
    Message call(raw);
    if (sd_bus_message_open_container(call.get(), 'a', "s") < 0) return false;
    for (const auto& url : fileURLs) {
        if (sd_bus_message_append(call.get(), "s", url.c_str()) < 0) return false;
    }
    if (sd_bus_message_close_container(call.get()) < 0 || sd_bus_message_append(call.get(), "s", "") < 0) return false;
    Error error;
    sd_bus_message* answer = nullptr;
    // An error reply is negative here too. True means the call was answered, not that a window is
    // visible.
    if (sd_bus_call(bus.get(), call.get(), kCallLimit, error.get(), &answer) < 0) return false;
    Message reply(answer);
    return true;
}

std::string fileURL(const std::string& path) { return platform::PathText::fileURL(path); }

}  // namespace sorvanto::DesktopBus
