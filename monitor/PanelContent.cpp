/*
 * Turns readings into finished strings, tones and coordinates. The small formatters come first:
 * they bring out-of-range numbers into range, and both the tiles and the detail pages go through
 * them, so percentages and rates read the same in either place. The tile functions work from the
 * values handed to them, while the page builder queries the monitor itself and picks its branch by
 * page name. Nothing is kept between calls and no action is started here: a page only carries its
 * button's label and enabled state.
 */
#include "monitor/PanelContent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Localization.h"
#include "platform/LocalizedText.h"
#include "platform/SizeFormat.h"

namespace sorvanto::monitor::PanelContent {

namespace {

std::string bytes(std::int64_t count) { return SizeFormat::standard(std::max<std::int64_t>(count, 0)); }
// The cap comes before the cast, because a count above INT64_MAX would turn negative as a signed
// value.
std::string bytes(std::uint64_t count) {
    return SizeFormat::standard(static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX)));
}

// The format must hold exactly one conversion for a double. Output longer than 63 characters is
// cut short, not overrun.
std::string oneDecimal(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

constexpr const char* kDash = "\u2014";

}  // namespace

std::string toneName(Tone tone) {
    switch (tone) {
        case Tone::status:
            return "status";
        case Tone::warning:
            return "warning";
        case Tone::hot:
            return "hot";
        case Tone::white:
            return "white";
    }
    return "status";
}

std::string percent(double fraction) {
    // NaN has to go before the clamp, which would pass it through to lround. Infinity also becomes
    // 0%, not 100%. Halves round up: 0.875 gives 87.5 and so "88%".
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
}

std::string rate(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0) bytesPerSecond = 0;
    // The cap lies just below the largest 64-bit signed value, so the cast that follows stays in
    // range. The cast drops the fraction: 1023.9 counts as 1023 bytes.
    const double capped = std::min(bytesPerSecond, 9.0e18);
    return SizeFormat::standard(static_cast<std::int64_t>(capped)) + "/s";
}

std::string duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Part minutes are dropped, so 59 seconds give "0m". 3900 seconds are 65 minutes and give "1h
    // 5m"; from 1440 minutes on only days and hours remain, so 1499 minutes give "1d 0h". The cap
    // keeps the cast in range.
    const auto minutes = static_cast<long long>(std::min(seconds, 9.0e15) / 60);
    const std::string d = tr("d"), h = tr("h"), m = tr("m");
    if (minutes < 60) return std::to_string(minutes) + m;
    if (minutes < 1440) return std::to_string(minutes / 60) + h + " " + std::to_string(minutes % 60) + m;
    return std::to_string(minutes / 1440) + d + " " + std::to_string((minutes % 1440) / 60) + h;
}

Tile storage(const std::optional<VolumeInfo>& disk) {
    Tile tile;
    // Raising the total to 1 avoids dividing by zero. With no disk the share is 1.0, which keeps
    // the tile in its normal tone while the text shows zero bytes available.
    const double free = disk ? static_cast<double>(disk->availableForImportantUsage) /
                                   static_cast<double>(std::max<std::int64_t>(disk->total, 1))
                             : 1.0;
    // Both limits are exclusive: 9 of 100 free is hot, 10 of 100 is a warning and 25 of 100 is
    // normal.
    tile.tone = free < 0.1 ? Tone::hot : free < 0.25 ? Tone::warning : Tone::status;
    tile.title = disk ? disk->name : tr("Storage");
    tile.status = localizedText("Available: %@", {bytes(disk ? disk->availableForImportantUsage : 0)});
    return tile;
}

Tile memory(const SystemMonitor::Memory& memory, std::optional<double> pressureReading) {
    double fraction = 0;
    // A supplied reading takes precedence over the share worked out from active, wired and
    // compressed memory. Without either, as when the total is 0, the fraction stays 0.
    if (pressureReading) {
        fraction = *pressureReading;
    } else if (memory.total > 0) {
        fraction =
            static_cast<double>(memory.active + memory.wired + memory.compressed) / static_cast<double>(memory.total);
    }
    Tile tile;
    tile.title = tr("Memory");
    // The level and the fraction can each raise the tone alone, and hot is tested first. Level 2
    // with a fraction of 0.3 is a warning although the text says 30%; level 1 with 0.85 is hot.
    tile.tone = memory.pressureLevel > 3 || fraction >= 0.8   ? Tone::hot
                : memory.pressureLevel > 1 || fraction >= 0.5 ? Tone::warning
                                                              : Tone::status;
    tile.status = localizedText("Pressure: %@", {percent(fraction)});
    return tile;
}

Tile cpu(double load) { return Tile{tr("CPU"), localizedText("Load: %@", {percent(load)}), Tone::status}; }

NetworkTile network(const std::optional<NetworkConnectionKind>& connection, double uploadRate, double downloadRate) {
    NetworkTile tile;
    // An unknown connection leaves the text absent and the tone normal, which keeps it distinct
    // from a known offline state, the one kind that warns.
    if (connection) {
        tile.connection = ConnectionKinds::title(*connection);
        tile.connectionTone = *connection == NetworkConnectionKind::offline ? Tone::warning : Tone::status;
    }
    tile.upload = rate(uploadRate);
    tile.download = rate(downloadRate);
    return tile;
}

std::vector<DeviceRow> deviceRows(const std::optional<SystemMonitor::Battery>& battery,
                                  const std::vector<BluetoothBattery>& accessories,
                                  const std::vector<VolumeInfo>& volumes) {
    std::vector<DeviceRow> rows;
    if (battery) {
        // Charging suppresses the low-battery tone: 15% is a warning on battery power but white
        // while charging. Accessories below have no such exception.
        rows.push_back(DeviceRow{battery->isCharging ? "battery.100.bolt" : "battery.75", tr("Battery"),
                                 percent(battery->percent / 100.0),
                                 battery->percent >= 20 || battery->isCharging ? Tone::white : Tone::warning});
    }
    for (const auto& accessory : accessories) {
        // The limit counts the rows already placed, so a battery and two accessories leave no room
        // for a volume.
        if (rows.size() >= 3) break;
        rows.push_back(DeviceRow{accessory.symbol(), accessory.name, percent(accessory.percent / 100.0),
                                 accessory.percent >= 20 ? Tone::white : Tone::warning});
    }
    for (const auto& volume : volumes) {
        if (rows.size() >= 3) break;
        DeviceRow row{"externaldrive.fill", volume.name, "", Tone::white};
        // The row keeps its own copy of the volume, so it does not depend on the caller's list
        // staying alive.
        row.volume = volume;
        rows.push_back(std::move(row));
    }
    for (std::size_t n = 0; n < rows.size(); ++n) {
        rows[n].row = static_cast<int>(n);
        // Text lines are 26 apart, which puts the three possible rows at 40, 66 and 92.
        rows[n].y = 40 + 26 * static_cast<double>(n);
    }
    return rows;
}

std::optional<Page> page(const std::string& kind, const SystemMonitor& monitor) {
    using Kind = PageItem::Kind;
    const auto row = [](std::string label, std::string value) {
        return PageItem{Kind::row, std::move(label), std::move(value)};
    };
    Page page;
    const auto& disk = monitor.disk();
    if (kind == "storage") {
        page.title = tr("Storage");
        // Used space is a difference and may come out negative if available exceeds the total;
        // that case and a missing disk both show as zero bytes.
        const auto positive = [&](std::int64_t value) { return bytes(disk && value >= 1 ? value : 0); };
        page.items.push_back(row(tr("Used"), positive(disk ? disk->total - disk->available : 0)));
        // No purgeable row: this platform's file systems keep no space the system would free on
        // demand, so the figure could only ever read zero.
        page.items.push_back(row(tr("Capacity"), bytes(disk ? disk->total : 0)));
        // The test is for presence, not for a non-zero size: an empty trash shows a zero byte
        // count, and only an absent size shows the access text.
        page.items.push_back(
            row(tr("Trash"), monitor.trashSize() ? bytes(*monitor.trashSize()) : tr("Needs Full Disk Access")));
        page.action = tr("Empty Trash");
        page.actionEnabled = !monitor.isEmptyingTrash();
    } else if (kind == "memory") {
        page.title = tr("Memory");
        const auto& memory = monitor.memory();
        page.items.push_back(row(tr("App Memory"), bytes(memory.active)));
        page.items.push_back(row(tr("Wired"), bytes(memory.wired)));
        page.items.push_back(row(tr("Compressed"), bytes(memory.compressed)));
        page.items.push_back(row(tr("Swap Used"), bytes(memory.swapUsed)));
        // For a note, the value slot holds the tone name, spelled as toneName gives it, rather
        // than text to show.
        if (const auto& problem = monitor.memoryProblem())
            page.items.push_back(PageItem{Kind::note, *problem, "warning"});
        page.action = tr("Free Up");
        page.actionEnabled = !monitor.isFreeingMemory();
    } else if (kind == "cpu") {
        page.title = tr("CPU");
        // This item only marks the graph's place in the list; the history values are not part of
        // the page.
        page.items.push_back(PageItem{Kind::sparkline, "", ""});
        page.items.push_back(row(tr("Uptime"), duration(monitor.uptime())));
        // The limit is seven days in seconds (7 × 86400), and exactly seven days does not yet
        // bring up the note.
        if (monitor.uptime() > 604800) {
            page.items.push_back(PageItem{
                Kind::note,
                tr("Your computer has been running for over a week. Restarting clears memory and finishes pending "
                   "updates."),
                "warning"});
        }
        for (const auto& process : monitor.topProcesses()) {
            // The process figure is already a percentage, so it skips percent(), which would
            // multiply by 100 and cap it. 12.34 shows as "12.3%", and a value above 100 is shown
            // as it is.
            page.items.push_back(row(process.name, oneDecimal("%.1f%%", process.cpu)));
        }
    } else if (kind == "network") {
        page.title = tr("Network");
        if (monitor.connection())
            page.items.push_back(row(tr("Connection"), ConnectionKinds::title(*monitor.connection())));
        page.items.push_back(row(tr("Download"), rate(monitor.downloadRate())));
        page.items.push_back(row(tr("Upload"), rate(monitor.uploadRate())));
    } else if (kind == "devices") {
        page.title = tr("Connected Devices");
        const auto& battery = monitor.battery();
        if (battery) {
            page.items.push_back(row(tr("Battery"), percent(battery->percent / 100.0)));
            // A figure the battery does not report keeps its row and shows a dash, so it cannot be
            // mistaken for a zero.
            page.items.push_back(row(tr("Health"), battery->health ? percent(*battery->health) : kDash));
            page.items.push_back(row(tr("Cycles"), battery->cycleCount ? std::to_string(*battery->cycleCount) : kDash));
            page.items.push_back(row(tr("Temperature"),
                                     battery->temperature ? oneDecimal("%.1f \u00b0C", *battery->temperature) : kDash));
        }
        const auto& accessories = monitor.bluetooth();
        for (const auto& accessory : accessories)
            page.items.push_back(row(accessory.name, percent(accessory.percent / 100.0)));
        // 19 and below matches the devices tile, where 20 is the first white value. One note
        // serves however many accessories are low.
        if (std::any_of(accessories.begin(), accessories.end(), [](const auto& a) { return a.percent <= 19; })) {
            page.items.push_back(PageItem{Kind::note, tr("Charge accessories marked low soon."), "warning"});
        }
        const auto& volumes = monitor.externalVolumes();
        // The divider needs rows on both sides, so it is left out when the volumes would open the
        // list.
        if (!volumes.empty() && (battery || !accessories.empty()))
            page.items.push_back(PageItem{Kind::divider, "", ""});
        for (const auto& volume : volumes) {
            const std::int64_t used = volume.total - volume.available;
            page.items.push_back(row(volume.name, bytes(used >= 1 ? used : 0)));
        }
        if (!battery && accessories.empty() && volumes.empty())
            page.items.push_back(PageItem{Kind::empty, tr("No devices"), ""});
        if (!volumes.empty()) {
            page.action = tr("Eject All");
            page.actionEnabled = !monitor.isEjecting();
        }
    } else if (kind == "apps") {
        // Its list is the running-app monitor's own (AppConcernText), drawn by the page; no button.
        page.title = tr("Apps Needing Attention");
    } else {
        return std::nullopt;
    }
    return page;
}

// The braces fill symbol, band, width and height in that order. The two slabs leave the symbol
// empty, and their band takes half the height: 8.5 of 17 and 12 of 24.
DeviceArt deviceArt(DeviceFamily family) {
    switch (family) {
        case DeviceFamily::macBook:
            return {"laptopcomputer"};
        case DeviceFamily::macMini:
            return {"", 8.5, 51, 17};
        case DeviceFamily::macStudio:
            return {"", 12, 51, 24};
        case DeviceFamily::macPro:
            return {"macpro.gen3.fill"};
        case DeviceFamily::iMac:
        case DeviceFamily::generic:
            return {"desktopcomputer"};
    }
    return {"desktopcomputer"};
}

std::vector<std::pair<double, double>> sparkline(const std::vector<double>& values, double width, double height) {
    std::vector<std::pair<double, double>> points;
    if (values.size() < 2) return points;
    // There is one gap fewer than there are values: 5 values over a width of 100 are 25 apart,
    // ending at 100. The size check above also prevents a division by zero for one value.
    const double step = width / static_cast<double>(values.size() - 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = values[i];
        // Heights grow downwards, so the value is inverted: 0.25 in a height of 40 lands at 30.
        // Writing the test as !(value > 0) also sends NaN to the bottom edge.
        const double f = !(value > 0) ? 1.0 : 1.0 - std::min(value, 1.0);
        points.emplace_back(static_cast<double>(i) * step, height * f);
    }
    return points;
}

}  // namespace sorvanto::monitor::PanelContent
