/*
 * Works out how the machine is connected, and how charged its wireless accessories are, from the
 * text files under the given proc and sys roots. For the network, the interfaces that are up and
 * the first usable default route form a path, which is then reduced to one connection kind. A
 * watcher thread repeats that whole reading whenever the kernel announces a link, route or address
 * change, and passes on the kind only when it differs from the last one. The battery half is
 * independent: it filters the power supplies down to devices, gives each an id and returns them
 * sorted.
 */
#include "monitor/NetworkConnectionKind.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/Localization.h"

namespace sorvanto::monitor {

namespace {

// A file that is missing or cannot be read gives an empty string, so callers see it as a value
// that matches none of their tests.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool startsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// An interface without a readable state counts as down.
bool isUp(const SystemRoots& roots, const std::string& name) {
    const std::string state = firstLineOf(roots.sys + "/class/net/" + name + "/operstate");
    // Tunnels and point-to-point links often report "unknown" while they carry traffic.
    return state == "up" || state == "unknown";
}

// The interfaces that carry a default route, IPv4 first.
std::vector<std::string> defaultRouteInterfaces(const SystemRoots& roots) {
    // An interface with both an IPv4 and an IPv6 default route appears twice, which does no harm
    // because the caller stops at the first one that is up. Within each table the order of the
    // lines is kept; the metric is read only to reach the columns after it.
    std::vector<std::string> out;
    {
        std::ifstream in(roots.proc + "/net/route");
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, destination, gateway, flags, refs, use, metric, mask;
            if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
            if (destination == "00000000" && mask == "00000000") out.push_back(name);
        }
    }
    {
        std::ifstream in(roots.proc + "/net/ipv6_route");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string destination, prefix, source, sourcePrefix, next, metric, refs, use, flags, name;
            if (!(fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refs >> use >> flags >>
                  name)) {
                continue;
            }
            // The kernel can list an unreachable default route on "lo", which must not pass for a
            // connection.
            if (destination == std::string(32, '0') && prefix == "00" && name != "lo") out.push_back(name);
        }
    }
    return out;
}

}  // namespace

namespace ConnectionKinds {

NetworkConnectionKind from(const NetworkPath& path) {
    if (!path.satisfied) return NetworkConnectionKind::offline;
    // Only a route over an interface of no known type can become a VPN. If the route runs over
    // Wi-Fi while wg0 is merely up, the answer stays Wi-Fi; if it runs over wg0 itself, the type
    // is other and the name makes it a VPN.
    if (path.usedType == InterfaceType::other) {
        const bool tunnel =
            std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(), [](const std::string& name) {
                return startsWithAny(name, {"utun", "ipsec", "tun", "wg", "vti"});
            });
        if (tunnel) return NetworkConnectionKind::vpn;
    }
    if (path.usedType == InterfaceType::wifi) return NetworkConnectionKind::wifi;
    if (path.usedType == InterfaceType::wiredEthernet) return NetworkConnectionKind::ethernet;
    if (path.usedType == InterfaceType::cellular) return NetworkConnectionKind::cellular;
    return NetworkConnectionKind::other;
}

std::string rawValue(NetworkConnectionKind kind) {
    switch (kind) {
        case NetworkConnectionKind::wifi:
            return "wifi";
        case NetworkConnectionKind::ethernet:
            return "ethernet";
        case NetworkConnectionKind::cellular:
            return "cellular";
        case NetworkConnectionKind::vpn:
            return "vpn";
        case NetworkConnectionKind::other:
            return "other";
        case NetworkConnectionKind::offline:
            return "offline";
    }
    return "other";
}

// Searches through rawValue(), so the names are spelled in one place. A new kind must be added to
// this list as well, or its stored name would not be read back. The match is exact, including
// case.
std::optional<NetworkConnectionKind> fromRawValue(const std::string& raw) {
    for (const auto kind :
         {NetworkConnectionKind::wifi, NetworkConnectionKind::ethernet, NetworkConnectionKind::cellular,
          NetworkConnectionKind::vpn, NetworkConnectionKind::other, NetworkConnectionKind::offline}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string title(NetworkConnectionKind kind) {
    switch (kind) {
        case NetworkConnectionKind::wifi:
            return tr("Wi-Fi");
        case NetworkConnectionKind::ethernet:
            return tr("Ethernet");
        case NetworkConnectionKind::cellular:
            return tr("Cellular");
        case NetworkConnectionKind::vpn:
            return tr("VPN");
        case NetworkConnectionKind::other:
            return tr("Other");
        case NetworkConnectionKind::offline:
            return tr("Not connected");
    }
    return tr("Other");
}

}  // namespace ConnectionKinds

InterfaceType interfaceType(const SystemRoots& roots, const std::string& name) {
    const std::string folder = roots.sys + "/class/net/" + name;
    const std::string type = firstLineOf(folder + "/type");
    if (name == "lo" || type == "772") return InterfaceType::loopback;
    // The radio tests must precede the Ethernet test below, because Wi-Fi adapters also report
    // type 1 and have a device entry.
    if (pathExists(folder + "/wireless") || pathExists(folder + "/phy80211")) return InterfaceType::wifi;
    std::ifstream uevent(folder + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wwan") return InterfaceType::cellular;
        if (line == "DEVTYPE=wlan") return InterfaceType::wifi;
    }
    // Bridges and other virtual interfaces report type 1 as well, but have no device behind them
    // and fall through to other.
    if (type == "1" && pathExists(folder + "/device")) return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

NetworkPath readNetworkPath(const SystemRoots& roots) {
    NetworkPath path;
    DIR* dir = ::opendir((roots.sys + "/class/net").c_str());
    if (dir) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == "lo") continue;
            if (isUp(roots, name)) path.availableInterfaces.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir() promises no order, so sorting makes two readings of the same state compare equal.
    std::sort(path.availableInterfaces.begin(), path.availableInterfaces.end());
    for (const auto& name : defaultRouteInterfaces(roots)) {
        // A default route can outlast its link, so routes over interfaces that are down are passed
        // over. If none is left, the path stays unsatisfied and reads as offline, even with
        // interfaces up.
        if (!isUp(roots, name)) continue;
        path.satisfied = true;
        path.usedType = interfaceType(roots, name);
        break;
    }
    return path;
}

// The eventfd wakes the thread out of its endless poll; it belongs to the watcher, while the
// netlink socket belongs to the thread.
struct NetworkPathWatcher::State {
    int wake = -1;
    std::thread thread;
};

NetworkPathWatcher::NetworkPathWatcher(SystemRoots roots, std::function<void(NetworkConnectionKind)> changed)
    : state_(std::make_unique<State>()) {
    state_->wake = ::eventfd(0, EFD_CLOEXEC);
    const int wake = state_->wake;
    // `changed` runs on this thread, not on the one that created the watcher. It must not destroy
    // the watcher, whose destructor waits for this very thread. The descriptor is captured by
    // value, so the thread never touches state_.
    state_->thread = std::thread([roots = std::move(roots), changed = std::move(changed), wake] {
        std::optional<NetworkConnectionKind> last;
        const auto report = [&] {
            const auto kind = ConnectionKinds::from(readNetworkPath(roots));
            // `last` starts empty, so the first report always reaches the callback, offline
            // included.
            if (kind != last) {
                last = kind;
                changed(kind);
            }
        };
        // Reporting before the socket is opened gives the caller the current kind even when
        // watching turns out to be impossible and the thread ends.
        report();
        const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (sock < 0 || wake < 0) {
            if (sock >= 0) ::close(sock);
            return;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR;
        if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(sock);
            return;
        }
        char buffer[8192];
        for (;;) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked before the socket, so a pending stop is not held up by another reading.
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                // Drain what arrived; only the fact of a change matters.
                while (::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                // A burst of messages, as when a cable is pulled, leads to one fresh reading
                // rather than one per message.
                report();
            } else if (fds[0].revents) {
                break;
            }
        }
        ::close(sock);
    });
}

// The order matters: signal, join, then close. Closing the eventfd first would leave the thread
// polling a descriptor that might already be reused. The written count stays in the eventfd, so
// the signal is not lost if the thread has yet to reach its poll.
NetworkPathWatcher::~NetworkPathWatcher() {
    if (state_->wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->wake, &one, sizeof one);
    }
    // Without an eventfd nothing could be signalled, but then the thread returns right after its
    // first report and the join still ends.
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->wake >= 0) ::close(state_->wake);
}

std::string BluetoothBattery::symbol() const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The first match wins, so a name with both "keyboard" and "trackpad" gets the keyboard
    // symbol.
    if (lower.find("keyboard") != std::string::npos) return "keyboard";
    if (lower.find("trackpad") != std::string::npos) return "rectangle.and.hand.point.up.left";
    if (lower.find("mouse") != std::string::npos) return "magicmouse";
    return "dot.radiowaves.left.and.right";
}

namespace BluetoothBatteries {

std::optional<BluetoothBattery> make(std::optional<long long> percent, const std::optional<std::string>& product,
                                     const std::optional<std::string>& address) {
    // Both 0 and 100 are valid; a missing or out-of-range charge drops the accessory altogether.
    if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
    BluetoothBattery battery;
    battery.percent = static_cast<int>(*percent);
    battery.name = product && !product->empty() ? *product : tr("Bluetooth Accessory");
    // Without an address the name has to identify the accessory, so two such accessories with one
    // name share an id.
    battery.id = address ? *address : battery.name;
    return battery;
}

namespace {
// A peripheral's battery is named after its device, as "hid-AA:BB:CC:DD:EE:FF-battery" for one
// paired over the air; the address is what identifies it.
std::optional<std::string> addressIn(const std::string& supplyName) {
    const std::string prefix = "hid-", suffix = "-battery";
    // The length test rejects an empty address and keeps the suffix offset from wrapping around.
    // It also stops "hid-battery", where prefix and suffix would share a dash.
    if (supplyName.size() <= prefix.size() + suffix.size() || supplyName.rfind(prefix, 0) != 0 ||
        supplyName.compare(supplyName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string address = supplyName.substr(prefix.size(), supplyName.size() - prefix.size() - suffix.size());
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::toupper(c); });
    return address;
}
}  // namespace

std::vector<BluetoothBattery> read(const SystemRoots& roots) {
    std::map<std::string, BluetoothBattery> byId;
    for (const auto& supply : readBatteries(roots)) {
        // Supplies that power the computer itself, such as a laptop's battery, do not have this
        // scope.
        if (supply.scope != "Device") continue;
        std::optional<long long> percent;
        if (supply.capacity) percent = *supply.capacity;
        const std::optional<std::string> product =
            supply.modelName.empty() ? std::nullopt : std::optional<std::string>(supply.modelName);
        // Supplies with the same id collapse into one entry, and the later reading replaces the
        // earlier.
        if (auto battery = make(percent, product, addressIn(supply.name))) byId[battery->id] = std::move(*battery);
    }
    std::vector<BluetoothBattery> out;
    for (auto& [id, battery] : byId) out.push_back(std::move(battery));
    // The map is ordered by id; the list goes by name, with the unique id settling equal names so
    // that the order is stable between readings.
    std::sort(out.begin(), out.end(), [](const BluetoothBattery& a, const BluetoothBattery& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return out;
}

}  // namespace BluetoothBatteries

}  // namespace sorvanto::monitor
