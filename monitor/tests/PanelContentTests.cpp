/*
 * Checks how the panel turns monitor readings into text, tones, tiles, device rows, sparkline
 * points and pages. Nearly all tests call the panel functions directly with hand-made values, many
 * of them sitting on a limit or outside the valid range. The pages test is different: it starts a
 * monitor whose environment is replaced by local functions, drains the main executor by hand, and
 * only then asks for pages, because pages are read from the monitor's state. The last test reads
 * memory pressure from an invented meminfo file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "monitor/PanelContent.h"
#include "monitor/tests/MonitorFixture.h"

namespace sorvanto::monitor {
namespace panel_content_tests {

namespace Panel = PanelContent;
using Tone = Panel::Tone;

TEST(PanelTexts, PercentRateDuration) {
    EXPECT_EQ(Panel::percent(0.873), "87%");
    EXPECT_EQ(Panel::percent(1.2), "100%");
    // Out-of-range shares are clamped to 0 and 1 before printing, and NaN counts as 0, so no odd
    // number reaches the panel.
    EXPECT_EQ(Panel::percent(-0.1), "0%");
    EXPECT_EQ(Panel::percent(std::nan("")), "0%");
    EXPECT_EQ(Panel::rate(-5), "0 KB/s");
    EXPECT_EQ(Panel::rate(std::numeric_limits<double>::infinity()), "0 KB/s");
    // 1500.9 / 1000 = 1.5009, which rounds to 2. With a unit of 1024 it would be 1.47 and round to
    // 1.
    EXPECT_EQ(Panel::rate(1500.9), "2 KB/s");
    // At most two units are shown and seconds are dropped: 59 gives 0m, and 90000 = 86400 + 3600
    // gives 1d 1h. The smaller unit stays even at zero, as in 1h 0m.
    const std::pair<double, std::string> durations[] = {{59, "0m"},          {3600, "1h 0m"}, {90000, "1d 1h"},
                                                        {3900, "1h 5m"},     {2700, "45m"},   {-1, "0m"},
                                                        {std::nan(""), "0m"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(Panel::duration(seconds), text) << seconds;
}

TEST(PanelTiles, StorageToneByFreeShare) {
    // One number fills both free fields, so these cases do not tell which of the two the tone goes
    // by.
    const auto disk = [](std::int64_t total, std::int64_t free) { return VolumeInfo{"/", "Root", total, free, free}; };
    // Each limit belongs to the milder tone: a free share of exactly 0.10 is still warning while
    // 0.09 is hot, and exactly 0.25 is already status.
    EXPECT_EQ(Panel::storage(disk(1000, 100)).tone, Tone::warning);
    EXPECT_EQ(Panel::storage(disk(1000, 250)).tone, Tone::status);
    EXPECT_EQ(Panel::storage(disk(1000, 90)).tone, Tone::hot);
    EXPECT_EQ(Panel::storage(disk(0, 0)).tone, Tone::hot) << "a total of 0 divides by 1";
    // Having no volume is not the same as having a full one: the tile shows 0 KB but keeps the
    // calm tone, where a volume with nothing free is hot.
    const auto none = Panel::storage(std::nullopt);
    EXPECT_EQ(none.title, "Storage");
    EXPECT_EQ(none.status, "Available: 0 KB");
    EXPECT_EQ(none.tone, Tone::status);
    EXPECT_EQ(Panel::storage(disk(1000, 500)).title, "Root");
}

TEST(PanelTiles, MemoryPressureAndTone) {
    SystemMonitor::Memory memory;
    // Only active is filled in, so the share worked out without a reading is 100 / 1000 = 10%.
    memory.total = 1000;
    memory.active = 100;
    struct Case {
        int level;
        std::optional<double> reading;
        std::string status;
        Tone tone;
    };
    // A reading, when there is one, replaces the computed share in the text. The tone can be
    // raised by the share or by the level: 10% alone is status, yet level 2 makes it warning and
    // level 4 hot.
    const Case cases[] = {
        {1, 0.62, "Pressure: 62%", Tone::warning},
        {1, 0.85, "Pressure: 85%", Tone::hot},
        {1, std::nullopt, "Pressure: 10%", Tone::status},  // (active + wired + compressed) / total
        {4, 0.10, "Pressure: 10%", Tone::hot},
        {2, 0.10, "Pressure: 10%", Tone::warning},
    };
    for (const auto& c : cases) {
        memory.pressureLevel = c.level;
        const auto tile = Panel::memory(memory, c.reading);
        EXPECT_EQ(tile.status, c.status);
        EXPECT_EQ(tile.tone, c.tone) << c.status;
    }
    EXPECT_EQ(Panel::memory(SystemMonitor::Memory{}, std::nullopt).status, "Pressure: 0%");
}

TEST(PanelTiles, CpuAndNetwork) {
    EXPECT_EQ(Panel::cpu(1.2).status, "Load: 100%");
    EXPECT_EQ(Panel::cpu(-0.1).status, "Load: 0%");
    // Processor load does not raise the tone, even at 99%.
    EXPECT_EQ(Panel::cpu(0.99).tone, Tone::status);
    // The upload rate comes before the download rate; the negative one prints as zero.
    const auto offline = Panel::network(NetworkConnectionKind::offline, -3, 2000);
    EXPECT_EQ(offline.connection, "Not connected");
    EXPECT_EQ(offline.connectionTone, Tone::warning);
    EXPECT_EQ(offline.upload, "0 KB/s");
    EXPECT_EQ(offline.download, "2 KB/s");
    EXPECT_EQ(Panel::network(NetworkConnectionKind::vpn, 0, 0).connectionTone, Tone::status);
    // An unknown connection gives no text at all, which keeps it apart from a known offline state.
    EXPECT_FALSE(Panel::network(std::nullopt, 0, 0).connection);
}

TEST(PanelDevices, AtMostThreeRowsBatteryFirst) {
    SystemMonitor::Battery battery{19, false};
    const std::vector<BluetoothBattery> four = {
        {"1", "Keyboard", 50}, {"2", "Mouse", 19}, {"3", "Pad", 80}, {"4", "Pen", 90}};
    const std::vector<VolumeInfo> volumes = {{"/media/a", "A", 10, 5, 5},
                                             {"/media/b", "B", 10, 5, 5},
                                             {"/media/c", "C", 10, 5, 5},
                                             {"/media/d", "D", 10, 5, 5},
                                             {"/media/e", "E", 10, 5, 5}};
    // Seven candidates compete for three rows. The battery takes the first and accessories fill
    // the rest in their given order, so neither volume gets a row.
    auto rows = Panel::deviceRows(battery, four, {volumes[0], volumes[1]});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Battery");
    EXPECT_EQ(rows[0].tone, Tone::warning);
    EXPECT_EQ(rows[0].symbol, "battery.75");
    EXPECT_EQ(rows[1].name, "Keyboard");
    EXPECT_EQ(rows[2].name, "Mouse");
    EXPECT_EQ(rows[2].tone, Tone::warning);

    // With one accessory and no battery, two rows are left for the first two of five volumes.
    rows = Panel::deviceRows(std::nullopt, {four[0]}, volumes);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].name, "A");
    EXPECT_EQ(rows[2].name, "B");
    // Rows are placed from y = 40 downwards; the third sits 2 * 26 = 52 lower, at 92.
    EXPECT_EQ(rows[2].y, 92);
    EXPECT_EQ(rows[0].y, 40);
    ASSERT_TRUE(rows[1].volume);
    EXPECT_EQ(rows[1].symbol, "externaldrive.fill");

    // The second field outranks a low level: 10 is below the 19 that gave a warning, yet the tone
    // is white.
    battery = {10, true};
    rows = Panel::deviceRows(battery, {}, {});
    EXPECT_EQ(rows[0].symbol, "battery.100.bolt");
    EXPECT_EQ(rows[0].tone, Tone::white);
    EXPECT_TRUE(Panel::deviceRows(std::nullopt, {}, {}).empty());
}

TEST(PanelSparkline, PointsAcrossTheBox) {
    // A line needs two points; with one sample the step width / (count - 1) would divide by zero.
    EXPECT_TRUE(Panel::sparkline({}, 100, 40).empty());
    EXPECT_TRUE(Panel::sparkline({0.5}, 100, 40).empty());
    // Four samples over a width of 90 are 90 / 3 = 30 apart. Values are clamped to 0 and 1 and y
    // grows downwards: 0.5 lands at 20, 1.5 at the top (0) and -0.2 at the bottom (40).
    auto points = Panel::sparkline({0.5, 1.5, -0.2, 0}, 90, 40);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], std::make_pair(0.0, 20.0));
    EXPECT_EQ(points[1], std::make_pair(30.0, 0.0));
    EXPECT_EQ(points[2], std::make_pair(60.0, 40.0));
    EXPECT_EQ(points[3], std::make_pair(90.0, 40.0));
}

TEST(PanelPages, RowsFollowTheReadings) {
    concurrency::ManualExecutor main;
    fixture::SystemTree tree;
    tree.stat("cpu  1 1 1 1", 0);
    SystemMonitor::Environment env;
    env.roots = tree.roots;
    const std::vector<BluetoothBattery> accessories = {{"1", "Mouse", 19}};
    // Runs the work inside the call, never cancelled, so the readings are finished when start
    // returns and no worker is needed.
    env.launch = [](std::function<void(const SystemMonitor::CancelTest&)> work) {
        work([] { return false; });
        return std::unique_ptr<SystemMonitor::Worker>();
    };
    SystemMonitor::Details details;
    details.disk = VolumeInfo{"/", "Root", 1000, 400, 300};
    details.externalVolumes = {VolumeInfo{"/media/u/Stick", "Stick", 1000, 1000, 1000}};
    details.processes = {{12, "Web Content", 123.45}};
    env.gatherDetails = [&](const SystemMonitor::CancelTest&) { return details; };
    // The timer never fires, so the pages rest on the first sample alone.
    env.startTimer = [](auto, auto) { return std::function<void()>([] {}); };
    SystemMonitor monitor(main, env);
    monitor.start();
    // Results are handed over on the main executor; without this the monitor would still be empty
    // below.
    main.runAll();

    const auto storage = Panel::page("storage", monitor);
    ASSERT_TRUE(storage);
    std::vector<std::string> labels;
    for (const auto& item : storage->items) labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Used", "Capacity", "Trash"})) << "no purgeable figure here";
    // Used is 1000 - 400 = 600, from the first free figure and not from the 300.
    EXPECT_EQ(storage->items[0].value, "600 bytes");
    EXPECT_EQ(storage->items[2].value, "Needs Full Disk Access") << "a Trash that could not be listed";
    EXPECT_EQ(storage->action, "Empty Trash");

    const auto devices = Panel::page("devices", monitor);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->items.size(), 1u) << "no battery, no accessory: no divider";
    EXPECT_EQ(devices->items[0].label, "Stick");
    // The stick is entirely free, so 1000 - 1000 leaves 0 used.
    EXPECT_EQ(devices->items[0].value, "0 KB");
    EXPECT_EQ(devices->action, "Eject All");

    const auto cpu = Panel::page("cpu", monitor);
    ASSERT_TRUE(cpu);
    // A process's share is not cut at 100%, unlike the total load, and keeps one decimal: 123.45
    // becomes 123.5.
    EXPECT_EQ(cpu->items.back().value, "123.5%");
    EXPECT_FALSE(Panel::page("apps-unknown", monitor));
}

TEST(PanelHeader, DeviceArtByFamily) {
    EXPECT_EQ(Panel::deviceArt(DeviceFamily::macBook).symbol, "laptopcomputer");
    EXPECT_EQ(Panel::deviceArt(DeviceFamily::generic).symbol, "desktopcomputer");
    EXPECT_EQ(Panel::deviceArt(DeviceFamily::macPro).symbol, "macpro.gen3.fill");
    const auto mini = Panel::deviceArt(DeviceFamily::macMini);
    // This family has no symbol name and is described by its measures instead.
    EXPECT_TRUE(mini.symbol.empty());
    EXPECT_EQ(mini.band, 8.5);
    EXPECT_EQ(mini.height, 17);
    EXPECT_EQ(Panel::deviceArt(DeviceFamily::macStudio).height, 24);
}

TEST(MemoryPressureReading, FromAvailableMemory) {
    fixture::SystemTree tree;
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 380 kB\n");
    // 1 - 380 / 1000 = 0.62.
    EXPECT_DOUBLE_EQ(*readMemoryPressure(tree.roots), 0.62);
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 1010 kB\n");
    // More available than total would give a negative pressure, so there is no reading rather than
    // a clamped one.
    EXPECT_FALSE(readMemoryPressure(tree.roots));
    tree.write("proc/meminfo", "MemTotal: 1000 kB\n");
    EXPECT_FALSE(readMemoryPressure(tree.roots));
}

}  // namespace panel_content_tests
}  // namespace sorvanto::monitor
