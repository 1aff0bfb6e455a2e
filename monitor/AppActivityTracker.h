#pragma once
// Turns periodic samples of running applications into findings: an application that has not
// responded for several samples in a row, one whose processes together kept the processor busy
// over a sliding window, and one whose processes together hold too much memory. A plain value
// with no clock or system access of its own: its owner feeds it one batch per tick.
//
// One application is one key. Several instances of one application (several processes with the
// same key in a batch) are merged into one sample before they are judged, so that a run of
// unresponsive answers advances once per tick and one key gives at most one finding.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/ProcessUsage.h"
#include "platform/Dates.h"

namespace sorvanto::monitor {

class AppActivityTracker {
public:
    struct Thresholds {
        // Unresponsive answers in a row (unknown answers neither count nor break the run).
        int unresponsiveSamples = 2;
        // Time-weighted CPU seconds per second over the window, summed over the processes.
        double cpuFraction = 0.8;
        double cpuWindow = 60.0;  // seconds
        // Share of physical memory (0...1) and absolute ceiling; the smaller one is the limit.
        double memoryShare = 0.25;
        std::uint64_t memoryCeiling = 4'294'967'296;

        bool operator==(const Thresholds&) const = default;
    };

    struct AppSample {
        std::string key;
        pid_t pid = 0;
        std::optional<bool> unresponsive;  // nothing: unknown
        std::vector<ProcessUsage::Reading> processes;

        bool operator==(const AppSample&) const = default;
    };

    struct Finding {
        std::string key;
        pid_t pid = 0;
        std::optional<Date> notRespondingSince;
        std::optional<double> cpuFraction;
        std::optional<std::uint64_t> footprint;

        bool operator==(const Finding&) const = default;
    };

    AppActivityTracker();  // the default thresholds
    explicit AppActivityTracker(Thresholds thresholds) : thresholds_(thresholds) {}

    const Thresholds& thresholds() const { return thresholds_; }

    // One tick: the samples of every watched application, the time of the tick and the
    // machine's physical memory. Returns the findings in the order of the (merged) samples.
    // Applications missing from the batch lose their runs and histories.
    std::vector<Finding> update(const std::vector<AppSample>& samples, Date at, std::uint64_t physicalMemory);

    // The samples with one entry per key, at the place of the key's first sample: the processes
    // of all instances (each pid once); unresponsive when any instance is, else responsive when
    // any is, else unknown; the pid of the first unresponsive instance when there is one (the
    // one a force quit must reach), else of the first.
    static std::vector<AppSample> mergeByKey(const std::vector<AppSample>& samples);

    // The readings by application pid, in input order: a reading whose own pid is an
    // application's goes to it; else one whose responsible pid is an application's goes there;
    // others are dropped.
    static std::map<pid_t, std::vector<ProcessUsage::Reading>> group(const std::vector<ProcessUsage::Reading>& readings,
                                                                     const std::set<pid_t>& appPIDs);

private:
    struct Streak {
        int count = 0;
        Date since;
    };
    struct Baseline {
        std::uint64_t started = 0;
        std::uint64_t nanoseconds = 0;
    };
    struct HistoryEntry {
        Date time;
        double interval = 0;
        double fraction = 0;
    };

    Thresholds thresholds_;
    std::map<std::string, Streak> unresponsiveStreak_;
    std::map<pid_t, Baseline> lastCPU_;
    std::optional<Date> lastTime_;
    std::map<std::string, std::vector<HistoryEntry>> cpuHistory_;
};

}  // namespace sorvanto::monitor
