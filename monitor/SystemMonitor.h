#pragma once
// The single source of live readings of the machine for the menu-bar panel and the tray label.
//
// It samples only while someone subscribes (start/stop pairs, counted), on two cadences:
// - a fast sample every 2 s of CPU load, memory, network rates and uptime, on the main thread;
// - a slow details run, at most every 10 s and never two at once, of the startup disk, the
//   internal battery, external volumes, the Trash size, the busiest processes and accessory
//   batteries, gathered on a worker thread and applied on the main thread.
// The connection kind comes from a routing watcher while sampling.
//
// Every public member is called on the main thread (the executor's thread); readers are told of
// new readings through onChange, only when a published value actually changed.
//
// Quick actions: free up memory (the kernel drops its clean caches, as root), empty the Trash
// and eject external volumes. Each runs off the main thread, one run of each kind at a time
// (a second press while one runs does nothing), and reads its value again when done.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/VolumeInfo.h"
#include "monitor/NetworkConnectionKind.h"
#include "monitor/SystemReadings.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::monitor {

class SystemMonitor {
public:
    struct Memory {
        std::uint64_t total = 0;
        std::uint64_t active = 0;
        std::uint64_t wired = 0;
        std::uint64_t compressed = 0;
        std::uint64_t inactive = 0;
        std::uint64_t free = 0;
        std::uint64_t swapUsed = 0;
        int pressureLevel = 1;  // 1 normal, 2 warning, 4 critical
        bool operator==(const Memory&) const = default;
    };

    struct Battery {
        int percent = 0;
        bool isCharging = false;
        std::optional<int> cycleCount;
        std::optional<double> health;       // fraction of the design capacity, at most 1
        std::optional<double> temperature;  // degrees Celsius
        std::optional<int> timeRemaining;   // minutes
        bool operator==(const Battery&) const = default;
    };

    struct Process {
        int pid = 0;
        std::string name;
        double cpu = 0;  // percent of one core; can exceed 100
        bool operator==(const Process&) const = default;
    };

    struct Details {
        std::optional<VolumeInfo> disk;
        std::optional<Battery> battery;
        std::vector<VolumeInfo> externalVolumes;
        std::optional<std::int64_t> trashSize;
        std::vector<Process> processes;
        std::vector<BluetoothBattery> bluetooth;
    };

    // Work started off the main thread; cancel() asks it to stop early.
    class Worker {
    public:
        virtual ~Worker() = default;
        virtual void cancel() = 0;
    };
    using CancelTest = std::function<bool()>;

    // What the monitor needs of the system. live() reads the real machine.
    struct Environment {
        SystemRoots roots;
        std::string home;
        const concurrency::Clock* clock = nullptr;
        // Calls `tick` every `interval` on the main thread until the returned stopper is called.
        std::function<std::function<void()>(std::chrono::milliseconds interval, std::function<void()> tick)> startTimer;
        // Runs `work` off the main thread.
        std::function<std::unique_ptr<Worker>(std::function<void(const CancelTest&)> work)> launch;
        // Starts watching the network path; the callback may come on any thread. Dropping the
        // returned handle stops the watch.
        std::function<std::shared_ptr<void>(std::function<void(NetworkConnectionKind)>)> watchNetworkPath;
        // The slow readings (off the main thread).
        std::function<Details(const CancelTest&)> gatherDetails;
        std::function<std::vector<VolumeInfo>()> readExternalVolumes;
        std::function<std::optional<std::int64_t>()> readTrashSize;
        // The actions' system side (off the main thread).
        // Nothing when the memory was freed (or the attempt simply changed nothing), else what
        // the user is told: why it could not run.
        std::function<std::optional<std::string>()> purgeMemory;
        std::function<void()> emptyTrash;
        std::function<bool(const VolumeInfo&)> eject;

        static Environment live(concurrency::MainExecutor& main);
    };

    static constexpr std::size_t kHistoryLength = 40;
    static constexpr std::chrono::milliseconds kInterval{2000};
    static constexpr std::chrono::seconds kDetailsInterval{10};

    SystemMonitor(concurrency::MainExecutor& main, Environment environment);
    ~SystemMonitor();
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // The process-wide monitor, made on first use with the live environment.
    static SystemMonitor& shared(concurrency::MainExecutor& main);

    void start();
    void stop();
    // One fast sample; starts a details run when one is due (`full`: due at once).
    void sample(bool full = false);

    void freeUpMemory();
    void emptyTrash();
    void ejectAll();
    // Ejects one volume and then samples with a details run.
    void eject(const VolumeInfo& volume);

    // Called on the main thread after every change of a published value. Returns a token.
    int onChange(std::function<void()> observer);
    void removeObserver(int token);

    double cpuLoad() const { return cpuLoad_; }
    const std::vector<double>& cpuHistory() const { return cpuHistory_; }
    const Memory& memory() const { return memory_; }
    const std::optional<VolumeInfo>& disk() const { return disk_; }
    const std::optional<Battery>& battery() const { return battery_; }
    double downloadRate() const { return downloadRate_; }
    double uploadRate() const { return uploadRate_; }
    double uptime() const { return uptime_; }
    const std::vector<Process>& topProcesses() const { return topProcesses_; }
    const std::vector<VolumeInfo>& externalVolumes() const { return externalVolumes_; }
    const std::optional<std::int64_t>& trashSize() const { return trashSize_; }
    const std::vector<BluetoothBattery>& bluetooth() const { return bluetooth_; }
    const std::optional<NetworkConnectionKind>& connection() const { return connection_; }
    // Whether each action is running: its button stays disabled meanwhile.
    bool isFreeingMemory() const { return freeingMemory_; }
    // Why the last "Free Up" could not run (no password prompt could be shown); cleared by the
    // next one.
    const std::optional<std::string>& memoryProblem() const { return memoryProblem_; }
    bool isEmptyingTrash() const { return emptyingTrash_; }
    bool isEjecting() const { return ejecting_; }

    int subscribers() const { return subscribers_; }
    bool isSampling() const { return static_cast<bool>(stopTimer_); }
    bool isDetailsRunInFlight() const { return detailsInFlight_; }

    // The memory figures as the fast sample reads them.
    Memory readMemory() const;

    // The readers of the slow run, on their own (any thread).
    static std::optional<Battery> batteryOf(const std::vector<PowerSupply>& supplies);
    static std::optional<std::int64_t> trashSizeOf(const std::string& trashFolder);
    static std::vector<VolumeInfo> externalVolumesNow();

    // The busiest processes from two readings of /proc: CPU time per elapsed second, in percent
    // of one core. A process seen for the first time is measured over its whole life.
    class ProcessSampler {
    public:
        explicit ProcessSampler(SystemRoots roots, long ticksPerSecond = 0);
        std::vector<Process> top(std::size_t count = 5);
        // The same from readings given by hand: `uptimeTicks` is the time since boot in ticks.
        std::vector<Process> top(const std::vector<ProcessTimes>& processes, std::uint64_t uptimeTicks,
                                 std::size_t count = 5);

    private:
        SystemRoots roots_;
        long ticksPerSecond_;
        std::mutex mutex_;
        std::optional<std::uint64_t> previousUptime_;
        std::map<std::pair<int, std::uint64_t>, std::uint64_t> previous_;  // (pid, start) -> cpu ticks
    };

private:
    template <typename T>
    void assign(T& field, T value);
    void notify();
    void readCpu();
    void readNetwork();
    void startDetailsRun();
    void apply(Details details);

    concurrency::MainExecutor& main_;
    Environment env_;
    std::shared_ptr<SystemMonitor*> alive_;

    double cpuLoad_ = 0;
    std::vector<double> cpuHistory_;
    Memory memory_;
    std::optional<VolumeInfo> disk_;
    std::optional<Battery> battery_;
    double downloadRate_ = 0;
    double uploadRate_ = 0;
    double uptime_ = 0;
    std::vector<Process> topProcesses_;
    std::vector<VolumeInfo> externalVolumes_;
    std::optional<std::int64_t> trashSize_;
    std::vector<BluetoothBattery> bluetooth_;
    std::optional<NetworkConnectionKind> connection_;
    bool freeingMemory_ = false;
    std::optional<std::string> memoryProblem_;
    bool emptyingTrash_ = false;
    bool ejecting_ = false;

    std::optional<CpuTicks> previousTicks_;
    struct PreviousNet {
        NetworkCounters counters;
        concurrency::Clock::time_point time;
    };
    std::optional<PreviousNet> previousNet_;
    int subscribers_ = 0;
    std::optional<concurrency::Clock::time_point> lastFullSample_;
    bool detailsInFlight_ = false;
    std::uint64_t detailsGeneration_ = 0;
    std::function<void()> stopTimer_;
    std::shared_ptr<void> pathWatch_;
    std::unique_ptr<Worker> detailsWorker_;
    std::unique_ptr<Worker> memoryWorker_, trashWorker_, ejectWorker_;

    bool changed_ = false;
    int nextToken_ = 1;
    std::map<int, std::function<void()>> observers_;
};

}  // namespace sorvanto::monitor
