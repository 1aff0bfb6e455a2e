#include "platform/DBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/ErrorText.h"

namespace sorvanto::platform::DBus {

namespace {

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";

std::uint64_t microseconds(std::chrono::microseconds limit) {
    return static_cast<std::uint64_t>(std::max<std::chrono::microseconds::rep>(0, limit.count()));
}

Opened limited(sd_bus* raw, std::chrono::microseconds callLimit) {
    Connection connection(raw);
    if (const int r = sd_bus_set_method_call_timeout(connection.get(), microseconds(callLimit)); r < 0) {
        return Opened{nullptr, r};
    }
    return Opened{std::move(connection), 0};
}

}  // namespace

Opened open(Bus bus, std::chrono::microseconds callLimit) {
    sd_bus* raw = nullptr;
    const int r = bus == Bus::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0 || !raw) return Opened{nullptr, r < 0 ? r : -EIO};
    return limited(raw, callLimit);
}

Opened openAddress(const std::string& address, std::chrono::microseconds callLimit, bool fileDescriptors) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return Opened{nullptr, r};
    Connection connection(raw);
    if ((r = sd_bus_set_address(raw, address.c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
        (fileDescriptors && (r = sd_bus_negotiate_fds(raw, 1)) < 0) ||
        (r = sd_bus_set_method_call_timeout(raw, microseconds(callLimit))) < 0 || (r = sd_bus_start(raw)) < 0) {
        return Opened{nullptr, r};
    }
    return Opened{std::move(connection), 0};
}

std::string CallError::name() const { return isSet() ? error_.name : ""; }

std::string CallError::text(int code) const {
    if (isSet()) return error_.message ? error_.message : error_.name;
    return errorText(code < 0 ? -code : code);
}

std::string CallError::describe(int code) const {
    if (isSet()) return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
    return errorText(code < 0 ? -code : code);
}

bool CallError::isFromBus() const {
    if (!isSet()) return true;
    static constexpr std::string_view kBusErrors[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Timeout",
        "org.freedesktop.DBus.Error.TimedOut",       "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.NoServer",       "org.freedesktop.DBus.Error.Spawn.ChildExited",
        "org.freedesktop.DBus.Error.Spawn.Failed",   "org.freedesktop.DBus.Error.Spawn.ExecFailed",
        "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.UnknownMethod",
    };
    return std::find(std::begin(kBusErrors), std::end(kBusErrors), std::string_view(error_.name)) !=
           std::end(kBusErrors);
}

bool CallError::nameStartsWith(const std::string& prefix) const {
    return isSet() && std::string_view(error_.name).starts_with(prefix);
}

std::optional<bool> nameHasOwner(sd_bus* bus, const std::string& name) {
    CallError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kDriver, kDriverPath, kDriver, "NameHasOwner", error.get(), &raw, "s", name.c_str()) <
        0) {
        return std::nullopt;
    }
    Message reply(raw);
    int owned = 0;
    if (sd_bus_message_read(reply.get(), "b", &owned) < 0) return std::nullopt;
    return owned != 0;
}

std::optional<std::vector<std::string>> activatableNames(sd_bus* bus) {
    CallError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kDriver, kDriverPath, kDriver, "ListActivatableNames", error.get(), &raw, "") < 0) {
        return std::nullopt;
    }
    Message reply(raw);
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply.get(), &names) < 0) return std::nullopt;
    std::vector<std::string> found;
    for (char** name = names; name && *name; ++name) {
        found.emplace_back(*name);
        std::free(*name);
    }
    std::free(names);
    return found;
}

bool hasOwner(Bus bus, const std::string& name) {
    const Opened opened = open(bus, std::chrono::seconds(3));
    return opened && nameHasOwner(opened.connection.get(), name).value_or(false);
}

int appendStrings(sd_bus_message* message, const std::vector<std::string>& values) {
    int r = sd_bus_message_open_container(message, 'a', "s");
    for (const auto& value : values) {
        if (r >= 0) r = sd_bus_message_append_basic(message, 's', value.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

}  // namespace sorvanto::platform::DBus
