#pragma once
// The one helper for the message bus calls of the core, made with sd-bus: connections to the
// system bus, the session bus or a bus at an address (a test's private bus), owned handles,
// the error a call leaves, and the bus driver's own questions. Each call is blocking and meant
// for a worker thread; a connection is opened per use and closed with its handle. The GUI-thread
// observers that listen to signals on Qt's event loop (desktop notifications) use QtDBus
// instead.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::DBus {

struct ConnectionClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Connection = std::unique_ptr<sd_bus, ConnectionClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

enum class Bus { system, session };

// A connection, or the negative error number of why there is none.
struct Opened {
    Connection connection;
    int status = 0;
    explicit operator bool() const { return connection != nullptr; }
};

// Opens the system or the session bus; every method call on it waits at most `callLimit`.
Opened open(Bus bus, std::chrono::microseconds callLimit);
// Opens the bus at `address` ("unix:path=…") as a client; `fileDescriptors` lets calls carry
// descriptors.
Opened openAddress(const std::string& address, std::chrono::microseconds callLimit, bool fileDescriptors = false);

// The error a failed call leaves behind.
class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;

    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_); }
    // The error's name ("org.freedesktop.DBus.Error.ServiceUnknown"), empty when none was set.
    std::string name() const;
    // The error's message (else its name), or the text of `code` when the call failed without one.
    std::string text(int code) const;
    // "name: message" (or the name alone), or the text of `code` when the call failed without one.
    std::string describe(int code) const;
    // The bus, not the service, answered: nobody serves the name, or nothing came back in time.
    bool isFromBus() const;
    bool nameStartsWith(const std::string& prefix) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The bus driver's answers: whether `name` has an owner; the names the bus can start. Nothing
// when the question failed.
std::optional<bool> nameHasOwner(sd_bus* bus, const std::string& name);
std::optional<std::vector<std::string>> activatableNames(sd_bus* bus);

// Whether `name` has an owner on that bus: false also when there is no bus (three seconds at most).
bool hasOwner(Bus bus, const std::string& name);

// Appends an array of strings ("as") to a message; sd-bus's status.
int appendStrings(sd_bus_message* message, const std::vector<std::string>& values);

}  // namespace sorvanto::platform::DBus
