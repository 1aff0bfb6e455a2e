/*
 * Checks the functions that turn kernel text files into figures, and the arithmetic on those
 * figures. The reader tests write files into a SystemTree, pass its roots to a reader and compare
 * the result, then often damage or remove a file to see the reading become unknown instead of
 * zero. The arithmetic tests run tables of cases placed at the borders: counters around 2^32,
 * counters that fall, and pressure shares just below and at a threshold.
 */
#include <gtest/gtest.h>

#include <limits>

#include "monitor/SystemReadings.h"
#include "monitor/tests/MonitorFixture.h"

namespace sorvanto::monitor {
namespace readings_tests {

using fixture::SystemTree;

TEST(CounterDelta, SixtyFourBitCountersKeepTheirWholeGrowth) {
    struct Case {
        std::uint64_t before, now, expected;
    };
    const std::uint64_t twoTo32 = 1ull << 32;
    const Case cases[] = {
        {100, 250, 150},
        // Past 2^32: a 32-bit delta would drop the high half.
        {twoTo32 - 10, twoTo32 + 30, 40},
        {1000, 1000 + 5 * twoTo32 + 7, 5 * twoTo32 + 7},
        {std::numeric_limits<std::uint64_t>::max() - 5, std::numeric_limits<std::uint64_t>::max(), 5},
        // A reset (lower reading) is no growth, not a wrap of 2^64.
        {500, 20, 0},
        {7, 7, 0},
    };
    for (const auto& c : cases) {
        // The table lists the earlier reading first, but counterDelta takes the later one first.
        EXPECT_EQ(counterDelta(c.now, c.before), c.expected) << c.before << " -> " << c.now;
    }
}

TEST(CpuLoad, BusyShareOfAllTicks) {
    struct Case {
        // The fields are user, system, idle and nice, in that order. The first case is busy for 30
        // + 10 + 10 of 100 ticks, which gives 0.5.
        CpuTicks before, now;
        double expected;
    };
    // The four counters start 100 below 2^32 and reach or pass it. They grow by 200, 100, 600 and
    // 100, so 400 of 1000 ticks are busy and the load is 0.4.
    const std::uint64_t big = (1ull << 32) - 100;
    const Case cases[] = {
        {{0, 0, 0, 0}, {30, 10, 50, 10}, 0.5},
        {{5, 5, 5, 5}, {5, 5, 5, 5}, 0.0},  // no time passed
        {{big, big, big, big}, {big + 200, big + 100, big + 600, big + 100}, 0.4},
        // A delta above 2^32 ticks (a long gap on a many-core machine) is not truncated.
        {{0, 0, 0, 0}, {3ull << 32, 0, 1ull << 32, 0}, 0.75},
        // A processor going offline lowers the sums: no negative or huge load.
        {{100, 100, 100, 100}, {50, 120, 90, 100}, 1.0},
    };
    for (const auto& c : cases) {
        // In the last case the three fields that fell count as no growth. Only the 20 system ticks
        // remain, so the load is 20 / 20 = 1.
        const double load = cpuLoad(c.before, c.now);
        EXPECT_DOUBLE_EQ(load, c.expected);
        EXPECT_GE(load, 0.0);
        EXPECT_LE(load, 1.0);
    }
}

TEST(ProcStat, CpuTicksAndBootTime) {
    SystemTree tree;
    tree.stat("cpu  100 20 30 400 50 6 7 8 9 10", 1'699'999'000);
    const auto ticks = readCpuTicks(tree.roots);
    ASSERT_TRUE(ticks);
    // Interrupt, soft interrupt and stolen time are added to system (30 + 6 + 7 + 8 = 51), and
    // waiting for I/O to idle (400 + 50). The last two columns are guest time, which the kernel
    // already includes in user and nice, so adding them would count it twice.
    EXPECT_EQ(*ticks, (CpuTicks{100, 30 + 6 + 7 + 8, 400 + 50, 20}));
    EXPECT_EQ(readBootTime(tree.roots), 1'699'999'000);

    // One field that is not a number spoils the whole reading, and without a btime line there is
    // no boot time.
    tree.write("proc/stat", "cpu  1 2 x 4\n");
    EXPECT_FALSE(readCpuTicks(tree.roots));
    EXPECT_FALSE(readBootTime(tree.roots));
    tree.remove("proc/stat");
    EXPECT_FALSE(readCpuTicks(tree.roots));
}

TEST(ProcMeminfo, FiguresInBytesWithPressure) {
    SystemTree tree;
    tree.write("proc/meminfo",
               "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nActive:          5000000 kB\n"
               "Inactive:        3000000 kB\nUnevictable:       10000 kB\nSUnreclaim:       200000 kB\n"
               "KernelStack:      20000 kB\nPageTables:        70000 kB\nSwapTotal:       2000000 kB\n"
               "SwapFree:        1500000 kB\nZswap:             40000 kB\nHugePages_Total:       0\n");
    tree.write("proc/pressure/memory",
               "some avg10=12.50 avg60=3.00 avg300=1.00 total=100\nfull avg10=2.00 avg60=0.50 avg300=0.10 total=50\n");
    const auto memory = readMemory(tree.roots);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total, 16000000ull * 1024);
    EXPECT_EQ(memory->free, 1000000ull * 1024);
    EXPECT_EQ(memory->active, 5000000ull * 1024);
    EXPECT_EQ(memory->inactive, 3000000ull * 1024);
    // Wired is a sum of four lines: Unevictable 10000, SUnreclaim 200000, KernelStack 20000 and
    // PageTables 70000 make 300000 kB.
    EXPECT_EQ(memory->wired, 300000ull * 1024);
    EXPECT_EQ(memory->compressed, 40000ull * 1024);
    // Used swap is not in the file: it is SwapTotal less SwapFree, 2000000 - 1500000 kB.
    EXPECT_EQ(memory->swapUsed, 500000ull * 1024);
    // The some share over ten seconds is 12.50, above 10 but below 40, which gives level 2.
    EXPECT_EQ(memory->pressureLevel, 2);

    tree.remove("proc/pressure");
    // Without pressure figures the level falls back to 1 and the other memory figures are still
    // delivered.
    EXPECT_EQ(readMemory(tree.roots)->pressureLevel, 1);
    tree.write("proc/meminfo", "MemFree: 1 kB\n");
    EXPECT_FALSE(readMemory(tree.roots)) << "without a total the figures are unknown";
}

TEST(MemoryPressure, LevelsFromStallShares) {
    struct Case {
        double some, full;
        int level;
    };
    // A some share of 10 raises the level to 2; a some share of 40 or a full share of 10 raises it
    // to 4. The limits belong to the higher level, and there is no level 3.
    const Case cases[] = {{0, 0, 1}, {9.99, 0, 1}, {10, 0, 2}, {39.9, 9.9, 2}, {40, 0, 4}, {15, 10, 4}};
    for (const auto& c : cases) EXPECT_EQ(pressureLevelOf(c.some, c.full), c.level) << c.some << "/" << c.full;
}

TEST(NetworkCounters, OnlyHardwareInterfacesAddUp) {
    SystemTree tree;
    const std::uint64_t large = (1ull << 32) + 12345;  // a 64-bit counter past 4 GiB
    tree.interface("eth0", large, 2000);
    tree.interface("wlan0", 100, 50);
    tree.interface("wwan0", 7, 3);
    tree.interface("lo", 999999, 999999, false, "772");
    tree.interface("docker0", 5000, 5000, false);
    tree.interface("veth1a2b", 5000, 5000, false);
    tree.interface("tun0", 4000, 4000, false, "65534");
    tree.interface("br-lan", 3000, 3000, false);
    const auto counters = readNetworkCounters(tree.roots);
    ASSERT_TRUE(counters);
    // The sum is made of eth0, wlan0 and wwan0 only. The interfaces written with false are
    // virtual, and their bytes would count the same traffic again or traffic that never left the
    // machine.
    EXPECT_EQ(counters->rx, large + 100 + 7);
    EXPECT_EQ(counters->tx, 2000u + 50 + 3);

    tree.remove("sys/class/net");
    EXPECT_FALSE(readNetworkCounters(tree.roots));
}

TEST(ProcessStat, NameIsBetweenFirstParenthesisAndLast) {
    // The text after the name: 250 and 50 are the user and system ticks, which add up to the 300
    // expected below, and 777 is the start time.
    const std::string rest = " S 1 2 3 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 777 100 10";
    struct Case {
        std::string name;
    };
    // Names may hold spaces and parentheses. For ") S 1 2 3" a search for the first closing
    // parenthesis would give an empty name and shift the fields after it.
    for (const std::string name : {"bash", "Web Content", "a) (b", "x)", "(sd-pam)", ") S 1 2 3"}) {
        const auto parsed = parseProcessStat(42, "42 (" + name + ")" + rest);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->name, name);
        EXPECT_EQ(parsed->cpuTicks, 300u) << name;
        EXPECT_EQ(parsed->startTicks, 777u) << name;
    }
    // A line that ends before the tick fields is refused, not filled up with zeros.
    EXPECT_FALSE(parseProcessStat(1, "1 (short) S 1 2"));
    EXPECT_FALSE(parseProcessStat(1, "no parentheses at all"));
}

TEST(ProcessStat, ReadsEveryNumericFolder) {
    SystemTree tree;
    const std::string rest = " R 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 50 0 0\n";
    tree.write("proc/12/stat", "12 (worker one)" + rest);
    tree.write("proc/300/stat", "300 (x)" + rest);
    // The content would parse, so only the folder name, which is not a number, keeps this entry
    // out.
    tree.write("proc/self/stat", "1 (not a pid folder)" + rest);
    tree.folder("proc/400");  // ended while listed: no stat file
    tree.write("proc/sys/stat", "junk");
    const auto processes = readProcesses(tree.roots);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].pid, 12);
    EXPECT_EQ(processes[0].name, "worker one");
    EXPECT_EQ(processes[1].pid, 300);
}

TEST(PowerSupplies, BatteriesWithTheirFiles) {
    SystemTree tree;
    tree.write("sys/class/power_supply/AC/type", "Mains\n");
    tree.write("sys/class/power_supply/BAT0/type", "Battery\n");
    tree.write("sys/class/power_supply/BAT0/capacity", "87\n");
    tree.write("sys/class/power_supply/BAT0/status", "Charging\n");
    tree.write("sys/class/power_supply/BAT0/cycle_count", "312\n");
    tree.write("sys/class/power_supply/BAT0/charge_full", "4000000\n");
    tree.write("sys/class/power_supply/BAT0/charge_full_design", "5000000\n");
    // A battery without capacity or status files is still listed; its scope tells it apart from
    // the one of the machine.
    tree.write("sys/class/power_supply/hid-aa:bb-battery/type", "Battery\n");
    tree.write("sys/class/power_supply/hid-aa:bb-battery/scope", "Device\n");
    const auto batteries = readBatteries(tree.roots);
    ASSERT_EQ(batteries.size(), 2u);
    EXPECT_EQ(batteries[0].name, "BAT0");
    EXPECT_EQ(batteries[0].capacity, 87);
    EXPECT_EQ(batteries[0].status, "Charging");
    EXPECT_EQ(batteries[0].cycleCount, 312);
    EXPECT_EQ(batteries[0].energyFull, 4000000);
    EXPECT_EQ(batteries[0].energyFullDesign, 5000000);
    EXPECT_EQ(batteries[1].scope, "Device");
}

}  // namespace readings_tests
}  // namespace sorvanto::monitor
