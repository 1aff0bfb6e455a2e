#pragma once
// What the menu-bar panel's tiles and detail pages show, computed from the monitor's readings:
// texts, colour tones, device rows and page rows. The views only draw these.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/MacModel.h"
#include "monitor/SystemMonitor.h"

namespace sorvanto::monitor::PanelContent {

// The panel's status colours: the normal status grey, the warning yellow, the hot red, and
// plain white for values.
enum class Tone { status, warning, hot, white };
std::string toneName(Tone tone);

// A fraction clamped to 0...1 as a whole percentage ("87%"); a value that is not a number is 0.
std::string percent(double fraction);
// Whole bytes per second as a byte count followed by "/s"; negative or non-finite rates are 0.
std::string rate(double bytesPerSecond);
// A duration in seconds: "45m", "1h 5m", "2d 3h"; negative or non-finite durations are 0.
std::string duration(double seconds);

struct Tile {
    std::string title;
    std::string status;
    Tone tone = Tone::status;
};

Tile storage(const std::optional<VolumeInfo>& disk);
// `pressureReading`: the share of memory the kernel does not count as available, when known.
Tile memory(const SystemMonitor::Memory& memory, std::optional<double> pressureReading);
Tile cpu(double load);

struct NetworkTile {
    std::optional<std::string> connection;
    Tone connectionTone = Tone::status;
    std::string upload;
    std::string download;
};
NetworkTile network(const std::optional<NetworkConnectionKind>& connection, double uploadRate, double downloadRate);

// One row of the devices tile: at most three, the battery first, then accessories, then volumes.
struct DeviceRow {
    std::string symbol;
    std::string name;
    std::string value;  // empty for a volume, which shows its eject button instead
    Tone tone = Tone::white;
    int row = 0;
    double y = 0;  // of the text line, from the tile's top
    std::optional<VolumeInfo> volume;
};
std::vector<DeviceRow> deviceRows(const std::optional<SystemMonitor::Battery>& battery,
                                  const std::vector<BluetoothBattery>& accessories,
                                  const std::vector<VolumeInfo>& volumes);

// One entry of a detail page's scrolling list.
struct PageItem {
    enum class Kind { row, note, divider, sparkline, empty };
    Kind kind = Kind::row;
    std::string label;  // a row's label, a note's text
    std::string value;
};

struct Page {
    std::string title;
    std::vector<PageItem> items;
    std::optional<std::string> action;  // the page's one button
    bool actionEnabled = true;
};

// The pages: "storage", "memory", "cpu", "network", "devices", and "apps" (its title only);
// nothing for any other name.
std::optional<Page> page(const std::string& kind, const SystemMonitor& monitor);

// The picture of the machine in the panel header: a symbol, or a drawn box ("slab") with a
// coloured band of `band` points at its foot in a width x height frame.
struct DeviceArt {
    std::string symbol;  // empty for a slab
    double band = 0;
    double width = 0;
    double height = 0;
};
DeviceArt deviceArt(DeviceFamily family);

// The points of the CPU history's line in a width x height box: the first on the left edge, the
// last on the right; 1 or more on the top edge, 0 or less on the bottom. Fewer than 2 values
// draw nothing.
std::vector<std::pair<double, double>> sparkline(const std::vector<double>& values, double width, double height);

}  // namespace sorvanto::monitor::PanelContent
