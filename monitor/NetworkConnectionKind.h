#pragma once
// How the machine is connected, and the wireless accessories' batteries.
//
// The network path is the interface that carries the default route (/proc/net/route and
// /proc/net/ipv6_route), told apart by what /sys/class/net says of it: a wireless interface
// ("wireless" or "phy80211"), a cellular modem (DEVTYPE=wwan), a wired one (a hardware device
// of the Ethernet type), or other (a tunnel, a point-to-point link). A path counts as
// satisfied when such a route exists over an interface that is up.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/SystemReadings.h"

namespace sorvanto::monitor {

enum class InterfaceType { wifi, wiredEthernet, cellular, loopback, other };

struct NetworkPath {
    bool satisfied = false;
    std::optional<InterfaceType> usedType;         // the default route's interface
    std::vector<std::string> availableInterfaces;  // every interface that is up
    bool operator==(const NetworkPath&) const = default;
};

enum class NetworkConnectionKind { wifi, ethernet, cellular, vpn, other, offline };

namespace ConnectionKinds {
NetworkConnectionKind from(const NetworkPath& path);
std::string rawValue(NetworkConnectionKind kind);
std::optional<NetworkConnectionKind> fromRawValue(const std::string& raw);
std::string title(NetworkConnectionKind kind);  // "Wi-Fi", "Ethernet", ... "Not connected"
}  // namespace ConnectionKinds

// The type of one interface, from /sys/class/net/<name>.
InterfaceType interfaceType(const SystemRoots& roots, const std::string& name);

// The current path, from the routing tables under roots.proc and the interfaces under roots.sys.
NetworkPath readNetworkPath(const SystemRoots& roots);

// Watches the kernel's routing and link changes (an rtnetlink socket) on a thread of its own
// and calls `changed` there with the new kind: once at the start, then after every change that
// alters it. Dropping the watcher stops the thread. Without rtnetlink it reports once.
class NetworkPathWatcher {
public:
    NetworkPathWatcher(SystemRoots roots, std::function<void(NetworkConnectionKind)> changed);
    ~NetworkPathWatcher();
    NetworkPathWatcher(const NetworkPathWatcher&) = delete;
    NetworkPathWatcher& operator=(const NetworkPathWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One wireless accessory's battery.
struct BluetoothBattery {
    std::string id;    // the device address, else the name
    std::string name;  // the product name, else "Bluetooth Accessory"
    int percent = 0;
    bool operator==(const BluetoothBattery&) const = default;
    // The symbol the devices tile draws.
    std::string symbol() const;
};

namespace BluetoothBatteries {
// One accessory from what its battery reports; nothing when the level is missing or outside
// 0...100.
std::optional<BluetoothBattery> make(std::optional<long long> percent, const std::optional<std::string>& product,
                                     const std::optional<std::string>& address);
// The peripherals' batteries (scope "Device") under roots.sys, deduplicated by id (a later one
// replaces an earlier one) and sorted by name, then id.
std::vector<BluetoothBattery> read(const SystemRoots& roots);
}  // namespace BluetoothBatteries

}  // namespace sorvanto::monitor
