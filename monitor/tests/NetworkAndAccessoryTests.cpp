/*
 * Checks the readers of network, battery, Trash and process state. Where possible they get files
 * from SystemTree or values built in the test, so the expected results are exact and do not depend
 * on the machine. The two tests that read the live system can check just ranges and plausibility.
 * The network watcher reports from a thread of its own, so its test needs a lock and a condition
 * variable.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "monitor/NetworkConnectionKind.h"
#include "monitor/SystemMonitor.h"
#include "monitor/tests/MonitorFixture.h"

namespace sorvanto::monitor {
namespace network_accessory_tests {

using fixture::SystemTree;

TEST(ConnectionKind, FromPath) {
    struct Case {
        NetworkPath path;
        NetworkConnectionKind kind;
    };
    // Being offline comes first, whatever interface is named. A known type then wins over a tunnel
    // in the list: {utun3, wlan0} with type wifi is Wi-Fi. A tunnel name decides when the type is
    // `other`, even if it is not the first name; ppp0 does not count as one.
    const Case cases[] = {
        {{false, InterfaceType::wifi, {"wlan0"}}, NetworkConnectionKind::offline},
        {{false, std::nullopt, {}}, NetworkConnectionKind::offline},
        {{true, InterfaceType::other, {"eth0", "tun0"}}, NetworkConnectionKind::vpn},
        {{true, InterfaceType::other, {"wg0"}}, NetworkConnectionKind::vpn},
        {{true, InterfaceType::wifi, {"utun3", "wlan0"}}, NetworkConnectionKind::wifi},
        {{true, InterfaceType::other, {"ppp0"}}, NetworkConnectionKind::other},
        {{true, InterfaceType::wiredEthernet, {"eth0"}}, NetworkConnectionKind::ethernet},
        {{true, InterfaceType::cellular, {"wwan0"}}, NetworkConnectionKind::cellular},
        {{true, InterfaceType::loopback, {}}, NetworkConnectionKind::other},
    };
    for (const auto& c : cases) {
        // Compares the raw values so that a failure prints readable names.
        EXPECT_EQ(ConnectionKinds::rawValue(ConnectionKinds::from(c.path)), ConnectionKinds::rawValue(c.kind));
    }
}

TEST(ConnectionKind, RawValuesAndTitles) {
    EXPECT_EQ(ConnectionKinds::fromRawValue("wifi"), NetworkConnectionKind::wifi);
    EXPECT_EQ(ConnectionKinds::fromRawValue("offline"), NetworkConnectionKind::offline);
    // The stored form is not the displayed title, and an unknown string gives nothing rather than
    // a default kind.
    EXPECT_FALSE(ConnectionKinds::fromRawValue("Wi-Fi"));
    EXPECT_FALSE(ConnectionKinds::fromRawValue(""));
    EXPECT_EQ(ConnectionKinds::title(NetworkConnectionKind::wifi), "Wi-Fi");
    EXPECT_EQ(ConnectionKinds::title(NetworkConnectionKind::offline), "Not connected");
}

TEST(NetworkPathReading, DefaultRouteInterfaceDecides) {
    SystemTree tree;
    tree.interface("eth0", 0, 0);
    tree.interface("wlan0", 0, 0);
    // This folder is what sets a wireless interface apart from a wired one; the files written by
    // `interface` are the same for both.
    tree.folder("sys/class/net/wlan0/wireless");
    tree.interface("wwan0", 0, 0, true, "519");
    tree.write("sys/class/net/wwan0/uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    tree.interface("tun0", 0, 0, false, "65534");
    // Replaces the "up" that `interface` has just written. A tunnel reporting "unknown" must still
    // count as connected, unlike docker0 below, which is down.
    tree.write("sys/class/net/tun0/operstate", "unknown\n");
    tree.interface("docker0", 0, 0, false);
    tree.write("sys/class/net/docker0/operstate", "down\n");

    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // A default route has zeros for both destination and mask. The second row is a local route
    // through eth0 with a lower metric, 100 against 600: a reader that went by metric alone would
    // answer eth0 in each case.
    const auto route = [&](const std::string& iface) {
        tree.write("proc/net/route", header + iface + "\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
                                         "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    };
    struct Case {
        std::string iface;
        NetworkConnectionKind kind;
    };
    const Case cases[] = {
        {"wlan0", NetworkConnectionKind::wifi},      {"eth0", NetworkConnectionKind::ethernet},
        {"wwan0", NetworkConnectionKind::cellular},  {"tun0", NetworkConnectionKind::vpn},
        {"docker0", NetworkConnectionKind::offline},  // its interface is down
    };
    for (const auto& c : cases) {
        route(c.iface);
        EXPECT_EQ(ConnectionKinds::rawValue(ConnectionKinds::from(readNetworkPath(tree.roots))),
                  ConnectionKinds::rawValue(c.kind))
            << c.iface;
    }

    // Only a local route: offline. An IPv6 default route alone: connected.
    tree.write("proc/net/route", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    // Both kinds of route file count, and at this point the tree holds no IPv6 one.
    EXPECT_FALSE(readNetworkPath(tree.roots).satisfied);
    // Sixty-four zero bits twice over with prefix length 00 is the IPv6 default route. The IPv4
    // file still has just its local route, so the connection can come from this line alone.
    tree.write(
        "proc/net/ipv6_route",
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
        "00000400 00000001 00000000 00000003     eth0\n");
    EXPECT_EQ(readNetworkPath(tree.roots).usedType, InterfaceType::wiredEthernet);
}

TEST(NetworkPathWatch, ReportsAtOnceAndStopsWhenDropped) {
    SystemTree tree;
    tree.interface("wlan0", 0, 0);
    tree.folder("sys/class/net/wlan0/wireless");
    tree.write("proc/net/route",
               "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
               "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n");
    // Declared outside the block so that they outlive the watcher's thread, which uses them in the
    // callback.
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<NetworkConnectionKind> kinds;
    {
        NetworkPathWatcher watcher(tree.roots, [&](NetworkConnectionKind kind) {
            std::lock_guard lock(mutex);
            kinds.push_back(kind);
            reported.notify_all();
        });
        // Declared after the watcher, so the lock is released first when the block ends. Were it
        // still held while the watcher joins its thread, a callback waiting for the mutex could
        // never finish.
        std::unique_lock lock(mutex);
        // The condition is tested before waiting, so a report that came before this line is not
        // missed.
        reported.wait(lock, [&] { return !kinds.empty(); });
    }  // dropping the watcher wakes and joins its thread
    // Read without the lock, since the thread has ended. An unchanged path is reported once.
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], NetworkConnectionKind::wifi);
}

// Percentages from 0 to 100 are accepted, both ends included; one outside that range, or none,
// gives no entry at all. A missing or empty name gets a general one, which also serves as the id
// when there is no address.
TEST(AccessoryBatteries, MakeFromReportedValues) {
    EXPECT_EQ(BluetoothBatteries::make(100, "Mouse", "AA")->percent, 100);
    EXPECT_EQ(BluetoothBatteries::make(0, "Mouse", "AA")->percent, 0);
    EXPECT_FALSE(BluetoothBatteries::make(101, "Mouse", "AA"));
    EXPECT_FALSE(BluetoothBatteries::make(-1, "Mouse", "AA"));
    EXPECT_FALSE(BluetoothBatteries::make(std::nullopt, "Mouse", "AA"));
    const auto unnamed = BluetoothBatteries::make(50, std::nullopt, std::nullopt);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "Bluetooth Accessory");
    EXPECT_EQ(unnamed->id, "Bluetooth Accessory");
    EXPECT_EQ(BluetoothBatteries::make(50, "", "AA")->name, "Bluetooth Accessory");
}

TEST(AccessoryBatteries, SymbolByName) {
    // Case is ignored and the first match wins, in the order keyboard, trackpad, mouse. That is
    // why "Keyboard with Trackpad" gets the keyboard and "Trackpad Mouse" does not get the mouse.
    const std::pair<std::string, std::string> cases[] = {
        {"Wireless KEYBOARD", "keyboard"},
        {"Keyboard with Trackpad", "keyboard"},
        {"Trackpad Mouse", "rectangle.and.hand.point.up.left"},
        {"Gaming mouse", "magicmouse"},
        {"Headphones", "dot.radiowaves.left.and.right"},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ((BluetoothBattery{"id", name, 1}.symbol()), symbol) << name;
}

TEST(AccessoryBatteries, ReadFromPowerSupplies) {
    SystemTree tree;
    // An empty model or capacity leaves the file out, as for a device that does not report it.
    const auto accessory = [&](const std::string& folder, const std::string& model, const std::string& capacity) {
        const std::string base = "sys/class/power_supply/" + folder + "/";
        tree.write(base + "type", "Battery\n");
        tree.write(base + "scope", "Device\n");
        if (!model.empty()) tree.write(base + "model_name", model + "\n");
        if (!capacity.empty()) tree.write(base + "capacity", capacity + "\n");
    };
    accessory("hid-aa:bb:cc:dd:ee:01-battery", "Zeta Mouse", "19");
    accessory("hid-aa:bb:cc:dd:ee:02-battery", "Alpha Keyboard", "100");
    accessory("hid-aa:bb:cc:dd:ee:03-battery", "Broken", "101");
    accessory("hid-aa:bb:cc:dd:ee:04-battery", "No Level", "");
    accessory("wacom_battery_0", "", "40");                       // no address, no name
    accessory("wacom_battery_1", "", "60");                       // collapses into the same entry
    tree.write("sys/class/power_supply/BAT0/type", "Battery\n");  // the internal battery
    tree.write("sys/class/power_supply/BAT0/capacity", "50\n");

    const auto batteries = BluetoothBatteries::read(tree.roots);
    // Of seven supplies, "Broken" is over 100, "No Level" has no capacity and BAT0 has no device
    // scope. The four left become three because the two unnamed ones share an id.
    ASSERT_EQ(batteries.size(), 3u);
    // The address comes from the folder name and is put in capitals. Entries are sorted by name,
    // not by folder: Alpha, Bluetooth, Zeta.
    EXPECT_EQ(batteries[0], (BluetoothBattery{"AA:BB:CC:DD:EE:02", "Alpha Keyboard", 100}));
    EXPECT_EQ(batteries[1].name, "Bluetooth Accessory");
    EXPECT_EQ(batteries[1].percent, 60) << "the later one replaces the earlier";
    EXPECT_EQ(batteries[2], (BluetoothBattery{"AA:BB:CC:DD:EE:01", "Zeta Mouse", 19}));
}

TEST(InternalBattery, FromPowerSupplyFiles) {
    PowerSupply accessory;
    accessory.scope = "Device";
    accessory.capacity = 10;
    EXPECT_FALSE(SystemMonitor::batteryOf({accessory})) << "a machine without a battery";

    PowerSupply battery;
    battery.name = "BAT0";
    battery.capacity = 87;
    battery.status = "Charging";
    battery.cycleCount = 312;
    battery.energyFull = 5200;
    battery.energyFullDesign = 5000;
    battery.temperatureTenths = 301;
    battery.timeToEmptySeconds = 3600;
    // The accessory stands first, so its 10 percent would be returned if its scope were ignored.
    // From the battery, 301 tenths become 30.1 degrees and 3,600 seconds become 60 minutes; 5200 /
    // 5000 would be a health of 1.04 without the cap.
    const auto read = SystemMonitor::batteryOf({accessory, battery});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->percent, 87);
    EXPECT_TRUE(read->isCharging);
    EXPECT_EQ(read->cycleCount, 312);
    EXPECT_EQ(read->health, 1.0) << "capped at the design capacity";
    EXPECT_DOUBLE_EQ(*read->temperature, 30.1);
    EXPECT_EQ(read->timeRemaining, 60);

    // No capacity is given, so the percentage has to come from the energy values: 30 / 40 is 75.
    // The zeros stand for unknown: dividing by the design value is avoided, and a time of 0 is not
    // shown as no time left.
    PowerSupply sparse;
    sparse.energyNow = 30;
    sparse.energyFull = 40;
    sparse.energyFullDesign = 0;
    sparse.timeToEmptySeconds = 0;
    const auto partial = SystemMonitor::batteryOf({sparse});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->percent, 75);
    EXPECT_FALSE(partial->health) << "no design capacity";
    EXPECT_FALSE(partial->timeRemaining);
    EXPECT_FALSE(partial->temperature);
    EXPECT_FALSE(partial->isCharging);

    // Has every value of the working battery, so its absence alone must rule it out.
    PowerSupply absent = battery;
    absent.present = false;
    EXPECT_FALSE(SystemMonitor::batteryOf({absent})) << "an empty battery bay";
}

TEST(TrashSize, MissingTrashIsEmptyUnreadableIsUnknown) {
    SystemTree tree;
    // A Trash folder that was never created holds nothing, so its size is known to be 0; the plain
    // file below gives no size at all.
    EXPECT_EQ(SystemMonitor::trashSizeOf(tree.path() + "/never-made/Trash"), 0);
    tree.write("Trash/files/a", std::string(10000, 'x'));
    const auto size = SystemMonitor::trashSizeOf(tree.path() + "/Trash");
    ASSERT_TRUE(size);
    // A lower bound, since space counted in whole disk blocks comes to more than the file's
    // length.
    EXPECT_GE(*size, 10000);
    tree.write("plain-file", "x");
    EXPECT_FALSE(SystemMonitor::trashSizeOf(tree.path() + "/plain-file")) << "not a folder: cannot be listed";
}

TEST(TopProcesses, DeltasBetweenReadings) {
    // The folders do not exist because this test passes in the processes and the uptime itself,
    // both in ticks.
    SystemMonitor::ProcessSampler sampler({"/nonexistent", "/nonexistent"}, 100);
    const auto p = [](int pid, std::string name, std::uint64_t cpu, std::uint64_t start) {
        return ProcessTimes{pid, std::move(name), cpu, start};
    };
    // First reading: each process over its whole life (uptime 1000 ticks).
    auto top = sampler.top({p(1, "init", 100, 0), p(20, "Web Content", 450, 100), p(30, "idle", 0, 500)}, 1000);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].name, "Web Content");
    // 450 ticks used over the 1000 - 100 ticks since the process started. For init it is 100 of
    // 1000, or 10 percent.
    EXPECT_DOUBLE_EQ(top[0].cpu, 50.0);
    EXPECT_DOUBLE_EQ(top[1].cpu, 10.0);

    // Second reading 1000 ticks later: deltas; a pid reused by a new process is measured afresh;
    // a process using two cores shows above 100.
    top = sampler.top({p(1, "init", 100, 0), p(20, "Web Content", 2450, 100), p(30, "new", 100, 1900)}, 2000);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].pid, 20);
    // 2450 - 450 = 2000 ticks used in the 1000 between the readings.
    EXPECT_DOUBLE_EQ(top[0].cpu, 200.0);
    EXPECT_EQ(top[1].name, "new");
    // Pid 30 now has another start time, so the earlier reading is set aside: 100 ticks over the
    // 2000 - 1900 since it started. init used nothing in between and falls to 0.
    EXPECT_DOUBLE_EQ(top[1].cpu, 100.0);
    EXPECT_DOUBLE_EQ(top[2].cpu, 0.0);

    // Nine busy processes, of which at most five are returned.
    std::vector<ProcessTimes> many;
    for (int i = 1; i <= 9; ++i) many.push_back(p(100 + i, "p", static_cast<std::uint64_t>(i), 0));
    EXPECT_EQ(sampler.top(many, 3000).size(), 5u);
}

TEST(TopProcesses, ReadsTheLiveSystem) {
    SystemMonitor::ProcessSampler sampler(SystemRoots{});
    // Without arguments the sampler takes the processes and the uptime from the system. Being its
    // first reading, it measures each process over its whole life, so no waiting is needed.
    const auto top = sampler.top();
    ASSERT_FALSE(top.empty());
    EXPECT_LE(top.size(), 5u);
    for (const auto& process : top) {
        EXPECT_GT(process.pid, 0);
        EXPECT_GE(process.cpu, 0.0);
    }
}

TEST(LiveReadings, TheMachineReadsSanely) {
    const SystemRoots live;
    const auto ticks = readCpuTicks(live);
    ASSERT_TRUE(ticks);
    // The sum is checked, not each part, since a single counter may be zero on a quiet machine.
    EXPECT_GT(ticks->user + ticks->system + ticks->idle, 0u);
    const auto memory = readMemory(live);
    ASSERT_TRUE(memory);
    // 64 MiB, a bound low enough for any machine that can run the tests; a total left in kilobytes
    // would probably miss it.
    EXPECT_GT(memory->total, 64ull << 20);
    EXPECT_LE(memory->free, memory->total);
    EXPECT_LE(memory->active, memory->total);
    // The pressure level takes one of three values, and 3 is not among them.
    EXPECT_TRUE(memory->pressureLevel == 1 || memory->pressureLevel == 2 || memory->pressureLevel == 4);
    const auto boot = readBootTime(live);
    ASSERT_TRUE(boot);
    // Tells a moment in seconds since 1970 from a time counted since the machine started, which
    // would be far smaller.
    EXPECT_GT(*boot, 1'000'000'000);
}

}  // namespace network_accessory_tests
}  // namespace sorvanto::monitor
