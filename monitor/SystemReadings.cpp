/*
 * Turns the kernel's text files under the given roots into typed readings. The helpers at the top
 * load a file whole, cut it into lines and words and parse numbers strictly; the readers below
 * them pick out the fields they need. Nothing is kept between calls: load and growth come from two
 * readings that the caller holds and hands to cpuLoad or counterDelta. Lines and words are views
 * into the loaded text, so a reader must keep that string alive until its last field is parsed.
 */
#include "monitor/SystemReadings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace sorvanto::monitor {

namespace {

// Streams to the end of the file instead of asking for its size first, because files under /proc
// report a size of 0. An empty file gives an empty string, while one that cannot be opened gives
// nothing.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return std::string(text.substr(first, last - first + 1));
}

// Accepts the text only when all of it, apart from surrounding blanks, is one number: "85\n" gives
// 85, while "85 kB", an empty text, a value too large for the type, or a minus sign with an
// unsigned type give nothing.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    const std::string clean = trimmed(text);
    Number value{};
    const auto [end, error] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (error != std::errc() || end != clean.data() + clean.size() || clean.empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInteger(const std::string& path) {
    const auto text = readText(path);
    if (!text) return std::nullopt;
    return parseNumber<std::int64_t>(*text);
}

// A missing file and an empty one both give an empty string, so callers can compare the result
// directly without testing for failure.
std::string readLine(const std::string& path) {
    const auto text = readText(path);
    return text ? trimmed(*text) : std::string();
}

// A folder that cannot be opened gives an empty list. The names are sorted because readdir
// promises no order; the sort is by text, so "BAT10" comes before "BAT2".
std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

// Empty lines are dropped. When the last line has no newline, end becomes the text size and at
// moves one past it, which ends the loop.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

std::uint64_t counterDelta(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : 0; }

// With user up 30, system up 10, nice unchanged and idle up 60, busy is 40 of 100 and the load
// 0.4.
double cpuLoad(const CpuTicks& before, const CpuTicks& now) {
    const std::uint64_t busy = counterDelta(now.user, before.user) + counterDelta(now.nice, before.nice) +
                               counterDelta(now.system, before.system);
    const std::uint64_t total = busy + counterDelta(now.idle, before.idle);
    // Two readings within the same tick have no growth at all; dividing would give NaN.
    if (total == 0) return 0;
    return static_cast<double>(busy) / static_cast<double>(total);
}

std::optional<CpuTicks> readCpuTicks(const SystemRoots& roots) {
    const auto text = readText(roots.proc + "/stat");
    if (!text) return std::nullopt;
    for (const auto line : lines(*text)) {
        const auto fields = words(line);
        // The exact match takes the line that sums all processors and passes over "cpu0", "cpu1"
        // and so on.
        if (fields.empty() || fields[0] != "cpu") continue;
        // cpu user nice system idle iowait irq softirq steal guest guest_nice
        if (fields.size() < 5) return std::nullopt;
        // Columns that the line lacks stay 0, so four figures are enough. The guest columns are
        // not read because the kernel already includes them in user and nice; adding them would
        // count that time twice.
        std::uint64_t value[8] = {};
        for (std::size_t i = 0; i < 8; ++i) {
            if (i + 1 >= fields.size()) break;
            const auto parsed = parseNumber<std::uint64_t>(fields[i + 1]);
            if (!parsed) return std::nullopt;
            value[i] = *parsed;
        }
        // For "cpu 100 5 40 800 20 3 2 0" this gives user 100, nice 5, system 40 + 3 + 2 + 0 = 45
        // and idle 800 + 20 = 820.
        CpuTicks ticks;
        ticks.user = value[0];
        ticks.nice = value[1];
        ticks.system = value[2] + value[5] + value[6] + value[7];
        ticks.idle = value[3] + value[4];
        return ticks;
    }
    return std::nullopt;
}

std::optional<std::int64_t> readBootTime(const SystemRoots& roots) {
    const auto text = readText(roots.proc + "/stat");
    if (!text) return std::nullopt;
    for (const auto line : lines(*text)) {
        const auto fields = words(line);
        if (fields.size() == 2 && fields[0] == "btime") return parseNumber<std::int64_t>(fields[1]);
    }
    return std::nullopt;
}

std::optional<MemoryReading> readMemory(const SystemRoots& roots) {
    const auto text = readText(roots.proc + "/meminfo");
    if (!text) return std::nullopt;
    // std::less<> lets the map be searched with a string_view without building a string for each
    // lookup.
    std::map<std::string, std::uint64_t, std::less<>> kib;
    for (const auto line : lines(*text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto fields = words(line.substr(colon + 1));
        if (fields.empty()) continue;
        if (const auto value = parseNumber<std::uint64_t>(fields[0])) kib[std::string(line.substr(0, colon))] = *value;
    }
    // Only the total is required; any other missing key reads as 0 through the lambda below.
    if (!kib.count("MemTotal")) return std::nullopt;
    const auto bytes = [&](std::string_view key) -> std::uint64_t {
        const auto found = kib.find(key);
        // The file gives its sizes in units of 1024 bytes, so 2048 becomes 2097152.
        return found == kib.end() ? 0 : found->second * 1024;
    };
    MemoryReading memory;
    memory.total = bytes("MemTotal");
    memory.active = bytes("Active");
    memory.wired = bytes("Unevictable") + bytes("SUnreclaim") + bytes("KernelStack") + bytes("PageTables");
    memory.compressed = bytes("Zswap");
    memory.inactive = bytes("Inactive");
    memory.free = bytes("MemFree");
    // counterDelta serves here as a subtraction that stops at 0, so a free figure above the total
    // cannot wrap round to a huge number.
    memory.swapUsed = counterDelta(bytes("SwapTotal"), bytes("SwapFree"));
    memory.pressureLevel = readPressureLevel(roots);
    return memory;
}

std::optional<double> readMemoryPressure(const SystemRoots& roots) {
    const auto text = readText(roots.proc + "/meminfo");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> total, available;
    for (const auto line : lines(*text)) {
        const auto fields = words(line);
        if (fields.size() < 2) continue;
        // Words are split at blanks only, so the colon stays part of the key.
        if (fields[0] == "MemTotal:") total = parseNumber<std::uint64_t>(fields[1]);
        if (fields[0] == "MemAvailable:") available = parseNumber<std::uint64_t>(fields[1]);
    }
    // Also refuses an available figure above the total, which would make the share negative. A
    // total of 16000 with 4000 available gives 0.75.
    if (!total || !available || *total == 0 || *available > *total) return std::nullopt;
    return 1.0 - static_cast<double>(*available) / static_cast<double>(*total);
}

int pressureLevelOf(double someAvg10, double fullAvg10) {
    // The critical test must come first: a some figure of 45 also passes the warning test. Some 12
    // with full 0 gives 2, but some 12 with full 10 gives 4.
    if (fullAvg10 >= 10 || someAvg10 >= 40) return 4;
    if (someAvg10 >= 10) return 2;
    return 1;
}

int readPressureLevel(const SystemRoots& roots) {
    const auto text = readText(roots.proc + "/pressure/memory");
    if (!text) return 1;
    double some = 0, full = 0;
    for (const auto line : lines(*text)) {
        const auto fields = words(line);
        if (fields.size() < 2) continue;
        for (const auto field : fields) {
            // substr shortens its count for a field of fewer than six characters, so short words
            // simply fail the comparison.
            if (field.substr(0, 6) != "avg10=") continue;
            double value = 0;
            const auto number = field.substr(6);
            // A figure that cannot be parsed is skipped and leaves its side at 0, which counts as
            // no stall.
            if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) continue;
            if (fields[0] == "some") some = value;
            if (fields[0] == "full") full = value;
        }
    }
    return pressureLevelOf(some, full);
}

// The type check also catches a loopback that has another name than "lo". The device entry exists
// only for interfaces backed by a device.
bool isCountedInterface(const SystemRoots& roots, const std::string& name) {
    const std::string folder = roots.sys + "/class/net/" + name;
    if (name == "lo" || readLine(folder + "/type") == "772") return false;  // the loopback
    return exists(folder + "/device");
}

std::optional<NetworkCounters> readNetworkCounters(const SystemRoots& roots) {
    const auto names = folderNames(roots.sys + "/class/net");
    // An empty listing gives nothing, whereas interfaces that are listed but not counted give sums
    // of 0.
    if (names.empty()) return std::nullopt;
    NetworkCounters sum;
    for (const auto& name : names) {
        if (!isCountedInterface(roots, name)) continue;
        const std::string statistics = roots.sys + "/class/net/" + name + "/statistics/";
        const auto rx = readInteger(statistics + "rx_bytes");
        const auto tx = readInteger(statistics + "tx_bytes");
        // Only positive values are added, so the cast to unsigned cannot turn a negative one into
        // a huge count. An unreadable counter adds nothing and the other interfaces still count.
        if (rx && *rx > 0) sum.rx += static_cast<std::uint64_t>(*rx);
        if (tx && *tx > 0) sum.tx += static_cast<std::uint64_t>(*tx);
    }
    return sum;
}

std::vector<PowerSupply> readBatteries(const SystemRoots& roots) {
    std::vector<PowerSupply> batteries;
    const std::string base = roots.sys + "/class/power_supply/";
    for (const auto& name : folderNames(base)) {
        const std::string folder = base + name + "/";
        if (readLine(folder + "type") != "Battery") continue;
        PowerSupply supply;
        supply.name = name;
        supply.scope = readLine(folder + "scope");
        // Without a present file the field keeps its default of true.
        if (const auto present = readInteger(folder + "present")) supply.present = *present != 0;
        if (const auto capacity = readInteger(folder + "capacity")) supply.capacity = static_cast<int>(*capacity);
        supply.status = readLine(folder + "status");
        supply.cycleCount = readInteger(folder + "cycle_count");
        supply.energyNow = readInteger(folder + "energy_now");
        supply.energyFull = readInteger(folder + "energy_full");
        supply.energyFullDesign = readInteger(folder + "energy_full_design");
        // Some batteries report charge instead of energy. Each figure falls back on its own, and
        // the result does not record which kind was read, so these fields carry no fixed unit.
        if (!supply.energyNow) supply.energyNow = readInteger(folder + "charge_now");
        if (!supply.energyFull) supply.energyFull = readInteger(folder + "charge_full");
        if (!supply.energyFullDesign) supply.energyFullDesign = readInteger(folder + "charge_full_design");
        supply.temperatureTenths = readInteger(folder + "temp");
        supply.timeToEmptySeconds = readInteger(folder + "time_to_empty_now");
        supply.modelName = readLine(folder + "model_name");
        batteries.push_back(std::move(supply));
    }
    return batteries;
}

std::optional<ProcessTimes> parseProcessStat(int pid, const std::string& text) {
    // Searching for the last ")" keeps names that contain one whole: "7 (a) b) S 1" gives the name
    // "a) b".
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessTimes times;
    times.pid = pid;
    times.name = text.substr(open + 1, close - open - 1);
    // After the name: state(3) ppid(4) ... utime(14) stime(15) ... starttime(22).
    const auto fields = words(std::string_view(text).substr(close + 1));
    // The first word here is field 3 of the file, so field n sits at index n - 3: utime at 11,
    // stime at 12 and starttime at 19, which is why 20 words are needed.
    if (fields.size() < 20) return std::nullopt;
    const auto utime = parseNumber<std::uint64_t>(fields[11]);
    const auto stime = parseNumber<std::uint64_t>(fields[12]);
    const auto start = parseNumber<std::uint64_t>(fields[19]);
    if (!utime || !stime || !start) return std::nullopt;
    times.cpuTicks = *utime + *stime;
    times.startTicks = *start;
    return times;
}

std::vector<ProcessTimes> readProcesses(const SystemRoots& roots) {
    std::vector<ProcessTimes> out;
    for (const auto& name : folderNames(roots.proc)) {
        // Only folders named by a whole positive number are processes; entries such as "self" or
        // "meminfo" fail to parse. The result follows the text order of the names, so process 10
        // comes before 9.
        const auto pid = parseNumber<int>(name);
        if (!pid || *pid <= 0) continue;
        const auto text = readText(roots.proc + "/" + name + "/stat");
        if (!text) continue;
        if (auto times = parseProcessStat(*pid, *text)) out.push_back(std::move(*times));
    }
    return out;
}

}  // namespace sorvanto::monitor
