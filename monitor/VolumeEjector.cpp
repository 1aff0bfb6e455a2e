#include "monitor/VolumeEjector.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MountTable.h"

namespace sorvanto::monitor::VolumeEjector {

namespace {

// Unmounting flushes the volume's writes first, which can take a while on a slow stick.
constexpr std::uint64_t kCallLimit = 60'000'000;  // microseconds
constexpr const char* kService = "org.freedesktop.UDisks2";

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

bool callWithoutOptions(sd_bus* bus, const std::string& path, const char* interface, const char* method) {
    Error error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, kService, path.c_str(), interface, method, error.get(), &raw, "a{sv}", 0);
    Message reply(raw);
    return r >= 0;
}

std::vector<std::string> blockObjects(sd_bus* bus, const std::string& device) {
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kService, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                           "ResolveDevice", error.get(), &raw, "a{sv}a{sv}", 1, "path", "s", device.c_str(), 0) < 0) {
        return {};
    }
    Message reply(raw);
    std::vector<std::string> out;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") < 0) return out;
    const char* path = nullptr;
    while (sd_bus_message_read(reply.get(), "o", &path) > 0) out.emplace_back(path);
    return out;
}

std::string driveOf(sd_bus* bus, const std::string& block) {
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, kService, block.c_str(), "org.freedesktop.UDisks2.Block", "Drive", error.get(), &raw,
                            "o") < 0) {
        return {};
    }
    Message reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "v", "o", &path) < 0 || !path) return {};
    return path;
}

}  // namespace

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
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) return false;
    Bus bus(raw);
    if (sd_bus_set_method_call_timeout(bus.get(), kCallLimit) < 0) return false;
    const auto objects = blockObjects(bus.get(), device);
    if (objects.empty()) return false;
    const std::string& block = objects.front();
    if (!callWithoutOptions(bus.get(), block, "org.freedesktop.UDisks2.Filesystem", "Unmount")) return false;
    // A disk image is detached; a drive is ejected and, where it can be, powered off. Either may
    // be refused (a fixed disk cannot eject) once the volume is safely unmounted.
    callWithoutOptions(bus.get(), block, "org.freedesktop.UDisks2.Loop", "Delete");
    const std::string drive = driveOf(bus.get(), block);
    if (!drive.empty() && drive != "/") {
        callWithoutOptions(bus.get(), drive, "org.freedesktop.UDisks2.Drive", "Eject");
        callWithoutOptions(bus.get(), drive, "org.freedesktop.UDisks2.Drive", "PowerOff");
    }
    return true;
}

}  // namespace sorvanto::monitor::VolumeEjector
