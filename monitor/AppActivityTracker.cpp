/*
 * Merges each batch into one sample per key, then judges every merged sample on three counts: its
 * run of unresponsive answers, the processor time gained since the previous tick, and its summed
 * footprint. Runs and interval histories are kept per key, cumulative CPU counters per pid, and
 * the last tick's time once for all, so ticks have to be fed in time order. Processor use is a
 * difference of counters, so the first tick only lays down the baseline. mergeByKey and group keep
 * no state and can be called apart from update.
 */
#include "monitor/AppActivityTracker.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

namespace sorvanto::monitor {

namespace {

// The test subtracts b from the maximum, which cannot underflow, before any sum is formed. A
// wrapped sum would turn a huge total into a small one.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The smaller of the ceiling and the share of physical memory, truncated to whole bytes.
std::uint64_t memoryLimit(const AppActivityTracker::Thresholds& thresholds, std::uint64_t physicalMemory) {
    // With a share of 0.25, 8 GiB of memory gives 2 GiB, below the default ceiling of 4 GiB, so
    // the share is the limit; 32 GiB gives 8 GiB and the ceiling wins.
    const double share = std::clamp(thresholds.memoryShare, 0.0, 1.0) * static_cast<double>(physicalMemory);
    if (share >= static_cast<double>(thresholds.memoryCeiling)) return thresholds.memoryCeiling;
    return static_cast<std::uint64_t>(share);
}

}  // namespace

AppActivityTracker::AppActivityTracker() : thresholds_(Thresholds{}) {}

std::vector<AppActivityTracker::AppSample> AppActivityTracker::mergeByKey(const std::vector<AppSample>& samples) {
    std::vector<AppSample> merged;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& sample : samples) {
        // An existing entry is left alone by emplace, so a key keeps the place of its first
        // sample. The size is taken before the push below, which makes it the index of the sample
        // about to be added.
        const auto [at, inserted] = index.emplace(sample.key, merged.size());
        if (inserted) {
            merged.push_back(sample);
            continue;
        }
        AppSample& into = merged[at->second];
        // Has to run before the state changes below: once the merged sample is marked
        // unresponsive, later hung instances no longer replace the pid.
        if (sample.unresponsive == true && into.unresponsive != true) into.pid = sample.pid;
        // True overrides everything, false only an unknown. The last test asks whether the
        // optional holds a value, not what that value is.
        if (sample.unresponsive == true || (sample.unresponsive == false && !into.unresponsive))
            into.unresponsive = sample.unresponsive;
        for (const auto& process : sample.processes) {
            // A pid listed by two instances would otherwise count its processor time and footprint
            // twice.
            const bool seen = std::any_of(into.processes.begin(), into.processes.end(),
                                          [&](const ProcessUsage::Reading& r) { return r.pid == process.pid; });
            if (!seen) into.processes.push_back(process);
        }
    }
    return merged;
}

std::vector<AppActivityTracker::Finding> AppActivityTracker::update(const std::vector<AppSample>& batch, Date at,
                                                                    std::uint64_t physicalMemory) {
    const std::vector<AppSample> samples = mergeByKey(batch);

    double interval = 0;
    // Stays 0 on the first tick and turns negative when the clock was set back. Both skip the CPU
    // history below, while the baseline still moves on for the next tick.
    if (lastTime_) interval = std::chrono::duration<double>(at - *lastTime_).count();
    lastTime_ = at;

    // Filled apart from lastCPU_ so that lookups in the loop still see the previous tick, and pids
    // gone from the batch drop out when it is swapped in at the end.
    std::map<pid_t, Baseline> baseline;

    std::set<std::string> present;
    for (const auto& sample : samples) present.insert(sample.key);
    std::erase_if(unresponsiveStreak_, [&](const auto& entry) { return !present.count(entry.first); });
    std::erase_if(cpuHistory_, [&](const auto& entry) { return !present.count(entry.first); });

    const std::uint64_t limit = memoryLimit(thresholds_, physicalMemory);
    std::vector<Finding> findings;
    for (const auto& sample : samples) {
        Finding finding;
        finding.key = sample.key;
        finding.pid = sample.pid;

        if (sample.unresponsive == true) {
            // An entry is created only at the first answer of a run, so its time stays that of the
            // first. With two samples required, answers at 10 s and 20 s give a finding at 20 s
            // dated 10 s.
            auto [entry, inserted] = unresponsiveStreak_.try_emplace(sample.key, Streak{0, at});
            Streak& streak = entry->second;
            if (streak.count < std::numeric_limits<int>::max()) ++streak.count;
            if (streak.count >= thresholds_.unresponsiveSamples) finding.notRespondingSince = streak.since;
        } else if (sample.unresponsive == false) {
            unresponsiveStreak_.erase(sample.key);
        }

        std::uint64_t used = 0;
        for (const auto& process : sample.processes) {
            const auto before = lastCPU_.find(process.pid);
            // Counts only the gain of the same process: a reused pid shows another start value,
            // and a smaller counter would wrap in the unsigned subtraction.
            if (before != lastCPU_.end() && before->second.started == process.started &&
                process.cpuNanoseconds >= before->second.nanoseconds) {
                used = saturatingAdd(used, process.cpuNanoseconds - before->second.nanoseconds);
            }
            baseline[process.pid] = Baseline{process.started, process.cpuNanoseconds};
        }

        if (interval > 0) {
            // 15 s of processor time gained over 10 s gives 1.5, one and a half cores kept busy.
            const double fraction = static_cast<double>(used) / 1e9 / interval;
            auto& history = cpuHistory_[sample.key];
            history.push_back(HistoryEntry{at, interval, fraction});
            std::erase_if(history, [&](const HistoryEntry& entry) {
                return std::chrono::duration<double>(at - entry.time).count() > thresholds_.cpuWindow;
            });
            double covered = 0, weighted = 0;
            for (const auto& entry : history) {
                // Weighted by length, 10 s at 1.0 and 30 s at 0.2 average 0.4, where a plain mean
                // would say 0.6.
                covered += entry.interval;
                weighted += entry.interval * entry.fraction;
            }
            // A 60 s window needs 54 s of history before it is judged, so a short burst after the
            // start gives no finding.
            if (covered >= 0.9 * thresholds_.cpuWindow && covered > 0) {
                const double average = weighted / covered;
                if (average >= thresholds_.cpuFraction) finding.cpuFraction = average;
            }
        }

        std::uint64_t total = 0;
        for (const auto& process : sample.processes) total = saturatingAdd(total, process.footprint);
        if (total > limit) finding.footprint = total;

        if (finding.notRespondingSince || finding.cpuFraction || finding.footprint)
            findings.push_back(std::move(finding));
    }
    lastCPU_ = std::move(baseline);
    return findings;
}

std::map<pid_t, std::vector<ProcessUsage::Reading>> AppActivityTracker::group(
    const std::vector<ProcessUsage::Reading>& readings, const std::set<pid_t>& appPIDs) {
    std::map<pid_t, std::vector<ProcessUsage::Reading>> grouped;
    for (const auto& reading : readings) {
        // The own pid is tried first, so an application that names another as responsible still
        // counts for itself. Applications without readings get no entry in the result.
        if (appPIDs.count(reading.pid)) {
            grouped[reading.pid].push_back(reading);
        } else if (reading.responsible && appPIDs.count(*reading.responsible)) {
            grouped[*reading.responsible].push_back(reading);
        }
    }
    return grouped;
}

}  // namespace sorvanto::monitor
