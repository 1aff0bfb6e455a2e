/*
 * Turns a mount point into a device path, asks UDisks2 for the block object of that device, and
 * unmounts it. Each step feeds the next, and an empty result ends the chain with false before
 * anything has been changed. The unmount alone decides the answer of eject(); the calls after it
 * are attempts whose refusal is only logged.
 */
#include "monitor/VolumeEjector.h"

#include <chrono>
#include <vector>

#include "monitor/MonitorLog.h"
#include "platform/DBus.h"
#include "platform/MountTable.h"

namespace sorvanto::monitor::VolumeEjector {

namespace {

namespace DBus = platform::DBus;

// Unmounting flushes the volume's writes first, which can take a while on a slow stick.
constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr const char* kService = "org.freedesktop.UDisks2";

// For methods whose single argument is an options dictionary: "a{sv}" with a count of 0 sends it
// empty. A refusal is logged at debug level and returned, so a caller is free to ignore it.
bool callWithoutOptions(sd_bus* bus, const std::string& path, const char* interface, const char* method) {
    DBus::CallError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, kService, path.c_str(), interface, method, error.get(), &raw, "a{sv}", 0);
    DBus::Message reply(raw);
    if (r < 0) logging::debug(logging::monitor, "{} {} of {}: {}", interface, method, path, error.describe(r));
    return r >= 0;
}

// ResolveDevice takes two dictionaries: the first holds one entry, "path" as a string, and the
// second, the options, is empty. A failed call and a device that matches nothing both come back as
// an empty list.
std::vector<std::string> blockObjects(sd_bus* bus, const std::string& device) {
    DBus::CallError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kService, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                           "ResolveDevice", error.get(), &raw, "a{sv}a{sv}", 1, "path", "s", device.c_str(), 0) < 0) {
        return {};
    }
    DBus::Message reply(raw);
    std::vector<std::string> out;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") < 0) return out;
    // Points into the reply message, so each path is copied into a string while the reply is still
    // alive.
    const char* path = nullptr;
    while (sd_bus_message_read(reply.get(), "o", &path) > 0) out.emplace_back(path);
    return out;
}

std::string driveOf(sd_bus* bus, const std::string& block) {
    DBus::CallError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, kService, block.c_str(), "org.freedesktop.UDisks2.Block", "Drive", error.get(), &raw,
                            "o") < 0) {
        return {};
    }
    DBus::Message reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "v", "o", &path) < 0 || !path) return {};
    return path;
}

}  // namespace

// The comparison is exact, so a trailing slash finds nothing. The last match wins even when it is
// not a device: /dev/sdb1 covered by a tmpfs at the same place gives "", and eject() then leaves
// the volume alone.
std::string deviceOf(const std::string& mountPoint) {
    const auto mounts = platform::MountTable::current();
    if (!mounts) return {};
    std::string device;
    for (const auto& mount : *mounts) {
        // A later mount at the same place covers an earlier one.
        if (mount.mountPoint == mountPoint) device = mount.source.rfind("/dev/", 0) == 0 ? mount.source : std::string();
    }
    return device;
}

bool eject(const std::string& mountPoint) {
    const std::string device = deviceOf(mountPoint);
    if (device.empty()) return false;
    const DBus::Opened opened = DBus::open(DBus::Bus::system, kCallLimit);
    if (!opened) return false;
    sd_bus* bus = opened.connection.get();
    const auto objects = blockObjects(bus, device);
    if (objects.empty()) return false;
    const std::string& block = objects.front();
    // Has to come before the detaching calls below: a volume that is still busy fails here and
    // keeps its device. From here on the answer is true, whatever the later calls return.
    if (!callWithoutOptions(bus, block, "org.freedesktop.UDisks2.Filesystem", "Unmount")) return false;
    // A disk image is detached; a drive is ejected and, where it can be, powered off. Either may
    // be refused (a fixed disk cannot eject) once the volume is safely unmounted.
    callWithoutOptions(bus, block, "org.freedesktop.UDisks2.Loop", "Delete");
    const std::string drive = driveOf(bus, block);
    if (!drive.empty() && drive != "/") {
        callWithoutOptions(bus, drive, "org.freedesktop.UDisks2.Drive", "Eject");
        callWithoutOptions(bus, drive, "org.freedesktop.UDisks2.Drive", "PowerOff");
    }
    return true;
}

}  // namespace sorvanto::monitor::VolumeEjector
