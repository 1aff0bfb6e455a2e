#pragma once
// The readings of the system monitor, taken from the kernel's own files: /proc/stat (CPU time
// and boot time), /proc/meminfo and /proc/pressure/memory (memory and its pressure), the 64-bit
// byte counters under /sys/class/net, /sys/class/power_supply (the internal battery and
// accessory batteries) and /proc/<pid>/stat (the busiest processes). Every reader takes the
// roots it reads below, so tests point them at fixture trees; none throws, and each answers
// "not available" (nothing) when its file is missing or malformed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::monitor {

struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
};

// Cumulative CPU time over all processors, in clock ticks. iowait counts as idle; irq, softirq
// and steal count as system time.
struct CpuTicks {
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t nice = 0;
    bool operator==(const CpuTicks&) const = default;
};

// The growth of a cumulative 64-bit counter between two readings. The counters of this system
// are 64 bits wide, so a lower reading means the counter was reset (an interface went away, a
// processor went offline), not that it wrapped: the growth is then 0.
std::uint64_t counterDelta(std::uint64_t now, std::uint64_t before);

// Busy time (user, nice, system) over all time between two readings; 0 when no time passed.
double cpuLoad(const CpuTicks& before, const CpuTicks& now);

std::optional<CpuTicks> readCpuTicks(const SystemRoots& roots);

// Seconds since 1970 at which the system booted ("btime" of /proc/stat).
std::optional<std::int64_t> readBootTime(const SystemRoots& roots);

struct MemoryReading {
    std::uint64_t total = 0;       // MemTotal
    std::uint64_t active = 0;      // Active
    std::uint64_t wired = 0;       // memory that is never paged out: Unevictable, SUnreclaim,
                                   // KernelStack and PageTables
    std::uint64_t compressed = 0;  // Zswap (compressed swap held in memory), 0 without it
    std::uint64_t inactive = 0;    // Inactive
    std::uint64_t free = 0;        // MemFree
    std::uint64_t swapUsed = 0;    // SwapTotal - SwapFree
    int pressureLevel = 1;         // 1 normal, 2 warning, 4 critical
    bool operator==(const MemoryReading&) const = default;
};

// The memory figures; nothing when /proc/meminfo cannot be read (then only the caller's total
// is known). The pressure level comes from the memory stall figures (readPressureLevel).
std::optional<MemoryReading> readMemory(const SystemRoots& roots);

// The pressure level from /proc/pressure/memory: critical (4) when all non-idle tasks stalled on
// memory at least 10 % of the last 10 s ("full avg10") or some stalled at least 40 %; warning
// (2) when some stalled at least 10 %; normal (1) otherwise and when the file is missing.
int readPressureLevel(const SystemRoots& roots);
int pressureLevelOf(double someAvg10, double fullAvg10);

// The share of memory the kernel does not count as available (1 - MemAvailable / MemTotal), in
// 0...1; nothing without both figures.
std::optional<double> readMemoryPressure(const SystemRoots& roots);

struct NetworkCounters {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    bool operator==(const NetworkCounters&) const = default;
};

// Whether an interface carries the machine's own traffic: it has a hardware device (wired,
// wireless, cellular), so neither the loopback nor a virtual interface (bridge, tunnel,
// container pair) is counted twice.
bool isCountedInterface(const SystemRoots& roots, const std::string& name);

// The summed byte counters of the counted interfaces; nothing when no interface can be listed.
std::optional<NetworkCounters> readNetworkCounters(const SystemRoots& roots);

// One battery of /sys/class/power_supply, as its files give it.
struct PowerSupply {
    std::string name;             // the folder name
    std::string scope;            // "Device" for a peripheral's battery, else "" or "System"
    std::optional<int> capacity;  // percent
    std::string status;           // "Charging", "Discharging", "Full", ...
    std::optional<std::int64_t> cycleCount;
    std::optional<std::int64_t> energyNow, energyFull, energyFullDesign;  // or the charge_* values
    std::optional<std::int64_t> temperatureTenths;                        // tenths of a degree Celsius
    std::optional<std::int64_t> timeToEmptySeconds;
    std::string modelName;
    bool present = true;
};

// The batteries under /sys/class/power_supply ("type" Battery), in name order.
std::vector<PowerSupply> readBatteries(const SystemRoots& roots);

// One process's CPU time: /proc/<pid>/stat, with the name between the first "(" and the last
// ")" (a name may hold spaces and parentheses) and the numbers read after that last ")".
struct ProcessTimes {
    int pid = 0;
    std::string name;
    std::uint64_t cpuTicks = 0;    // utime + stime
    std::uint64_t startTicks = 0;  // starttime, in ticks after boot
    bool operator==(const ProcessTimes&) const = default;
};

std::optional<ProcessTimes> parseProcessStat(int pid, const std::string& text);

// Every process that can be read; a process that ends while it is read is skipped.
std::vector<ProcessTimes> readProcesses(const SystemRoots& roots);

}  // namespace sorvanto::monitor
