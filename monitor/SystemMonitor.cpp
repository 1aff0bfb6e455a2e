/*
 * Keeps the current state of the machine for observers and carries out a few actions on it.
 * sample() takes the quick readings on the main thread at each timer tick and, when due, starts a
 * slower details run on a worker, whose result is posted back to apply(). New values go through
 * assign(), which notes a real difference, and notify() then tells the observers once for the
 * whole batch. Freeing memory, emptying the Trash and ejecting share one pattern: set a busy flag,
 * work off the main thread, post back, clear the flag. Posted work holds only a weak pointer to
 * the monitor.
 */
#include "monitor/SystemMonitor.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "model/FileWalker.h"
#include "model/PerformOptions.h"
#include "modules/cleanup/TrashEmptier.h"
#include "monitor/MonitorLog.h"
#include "monitor/ThreadTimer.h"
#include "monitor/VolumeEjector.h"
#include "platform/MemoryCaches.h"
#include "platform/MountedVolumes.h"
#include "platform/Trash.h"
#include "platform/UserHome.h"
#include "platform/concurrency/Task.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::monitor {

namespace {

// Puts a detached task behind the Worker interface, so the monitor can hold and cancel work
// without knowing what runs it. Cancelling is a request: the work has to look at the CancelTest it
// was given.
class TaskWorker final : public SystemMonitor::Worker {
public:
    explicit TaskWorker(concurrency::Task task) : task_(std::move(task)) {}
    void cancel() override { task_.cancel(); }

private:
    concurrency::Task task_;
};

}  // namespace

// ---- readers of the slow run ----

std::optional<SystemMonitor::Battery> SystemMonitor::batteryOf(const std::vector<PowerSupply>& supplies) {
    // A supply with scope "Device" feeds a peripheral such as a mouse, not the computer. The first
    // remaining supply that is present wins; further batteries are not added up.
    const auto found = std::find_if(supplies.begin(), supplies.end(), [](const PowerSupply& supply) {
        return supply.scope != "Device" && supply.present;
    });
    if (found == supplies.end()) return std::nullopt;
    const PowerSupply& supply = *found;
    Battery battery;
    // The reported capacity is preferred, and the energy values serve only when it is missing.
    // With neither, percent keeps its default.
    if (supply.capacity) {
        battery.percent = *supply.capacity;
    } else if (supply.energyNow && supply.energyFull && *supply.energyFull > 0) {
        // Multiplied before dividing, so that an integer division does not lose the fraction: 45
        // of 60 gives 4500 / 60 = 75.
        battery.percent = static_cast<int>(*supply.energyNow * 100 / *supply.energyFull);
    }
    // Any other status, such as "Full", counts as not charging.
    battery.isCharging = supply.status == "Charging";
    // Given in whole minutes: 5400 seconds become 90, and less than a minute leaves the time unset
    // instead of showing 0.
    if (supply.timeToEmptySeconds && *supply.timeToEmptySeconds >= 60) {
        battery.timeRemaining = static_cast<int>(*supply.timeToEmptySeconds / 60);
    }
    if (supply.cycleCount) battery.cycleCount = static_cast<int>(*supply.cycleCount);
    // A full charge of 48 against a design of 60 gives 0.8. A new battery can hold more than its
    // design value, hence the cap at 1.0; the lower bound on the design value rules out a division
    // by zero.
    if (supply.energyFull && supply.energyFullDesign && *supply.energyFullDesign >= 1) {
        battery.health =
            std::min(1.0, static_cast<double>(*supply.energyFull) / static_cast<double>(*supply.energyFullDesign));
    }
    if (supply.temperatureTenths) battery.temperature = static_cast<double>(*supply.temperatureTenths) / 10.0;
    return battery;
}

std::optional<std::int64_t> SystemMonitor::trashSizeOf(const std::string& trashFolder) {
    // Opened only to learn whether the folder can be read, so that an unreadable Trash is not
    // reported as an empty one. errno has to be looked at before any other call can change it.
    DIR* dir = ::opendir(trashFolder.c_str());
    if (!dir) {
        // A Trash that was never made holds nothing; only a Trash that cannot be read is unknown.
        if (errno == ENOENT) return 0;
        return std::nullopt;
    }
    ::closedir(dir);
    return FileWalker::allocatedSize(trashFolder);
}

std::vector<VolumeInfo> SystemMonitor::externalVolumesNow() {
    std::vector<VolumeInfo> out;
    for (const auto& volume : platform::MountedVolumes::list()) {
        // Only a volume that is positively marked removable passes, and the root file system stays
        // out even if it carries that mark.
        if (volume.isRootFileSystem || !volume.isBrowsable || volume.isRemovable != true) continue;
        if (auto info = VolumeInfo::of(volume.path)) out.push_back(std::move(*info));
    }
    return out;
}

// ---- the busiest processes ----

SystemMonitor::ProcessSampler::ProcessSampler(SystemRoots roots, long ticksPerSecond)
    : roots_(std::move(roots)), ticksPerSecond_(ticksPerSecond > 0 ? ticksPerSecond : ::sysconf(_SC_CLK_TCK)) {
    // Last resort when neither the argument nor sysconf(), which returns -1 on failure, gives a
    // positive rate; the uptime conversion needs one.
    if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
}

std::vector<SystemMonitor::Process> SystemMonitor::ProcessSampler::top(std::size_t count) {
    // The first number in the file is the seconds since boot. If it cannot be read, the result is
    // empty and the history of the last reading stays as it was.
    std::ifstream in(roots_.proc + "/uptime");
    double seconds = 0;
    if (!(in >> seconds) || seconds < 0) return {};
    // Brought to the unit of the process times: 1234.5 seconds at 100 ticks a second are 123450
    // ticks.
    const auto uptimeTicks = static_cast<std::uint64_t>(seconds * static_cast<double>(ticksPerSecond_));
    return top(readProcesses(roots_), uptimeTicks, count);
}

std::vector<SystemMonitor::Process> SystemMonitor::ProcessSampler::top(const std::vector<ProcessTimes>& processes,
                                                                       std::uint64_t uptimeTicks, std::size_t count) {
    // Overlapping details runs can share this sampler, as a cancelled run may still be reading
    // when the next one begins. The lock keeps previous_ and previousUptime_ a matching pair.
    std::lock_guard lock(mutex_);
    std::map<std::pair<int, std::uint64_t>, std::uint64_t> current;
    std::vector<Process> out;
    for (const auto& times : processes) {
        // The start time is part of the key because pids are reused: a new process under an old
        // pid is not measured against its predecessor's ticks.
        const auto key = std::make_pair(times.pid, times.startTicks);
        current[key] = times.cpuTicks;
        std::uint64_t used = 0, elapsed = 0;
        const auto before = previous_.find(key);
        // Both readings are needed for a share over the last interval: going from 1000 to 1150
        // ticks while 500 elapse gives 30 percent.
        if (previousUptime_ && before != previous_.end()) {
            used = counterDelta(times.cpuTicks, before->second);
            elapsed = counterDelta(uptimeTicks, *previousUptime_);
        } else {
            // New since the last reading (or the first reading): its whole life so far.
            used = times.cpuTicks;
            elapsed = counterDelta(uptimeTicks, times.startTicks);
        }
        // The share is of one processor, so a process busy on several can pass 100: 750 ticks used
        // in 500 elapsed give 150. With no time elapsed the share is 0 rather than a division by
        // zero.
        const double cpu = elapsed == 0 ? 0 : 100.0 * static_cast<double>(used) / static_cast<double>(elapsed);
        out.push_back(Process{times.pid, times.name, cpu});
    }
    // Replaced as a whole, so processes that have exited drop out and the map does not grow with
    // each reading.
    previous_ = std::move(current);
    previousUptime_ = uptimeTicks;
    // Everything is ranked before the cut to count. Equal shares go by the lower pid, which keeps
    // the order steady between readings and spares observers needless changes.
    std::stable_sort(out.begin(), out.end(),
                     [](const Process& a, const Process& b) { return a.cpu != b.cpu ? a.cpu > b.cpu : a.pid < b.pid; });
    if (out.size() > count) out.resize(count);
    return out;
}

// ---- the live environment ----

SystemMonitor::Environment SystemMonitor::Environment::live(concurrency::MainExecutor& main) {
    Environment env;
    env.home = platform::currentUserHome().value_or("");
    env.clock = &concurrency::SystemClock::shared();
    env.startTimer = [&main](std::chrono::milliseconds interval, std::function<void()> tick) {
        return startThreadTimer(main, interval, std::move(tick));
    };
    env.launch = [](std::function<void(const CancelTest&)> work) -> std::unique_ptr<Worker> {
        // The work is handed a test for the cancellation of the task it runs in, the same one the
        // file walker offers.
        return std::make_unique<TaskWorker>(concurrency::Task::detached(
            [work = std::move(work)] { work([] { return FileWalker::currentTaskIsCancelled(); }); }));
    };
    const SystemRoots roots = env.roots;
    env.watchNetworkPath = [roots](std::function<void(NetworkConnectionKind)> changed) -> std::shared_ptr<void> {
        return std::make_shared<NetworkPathWatcher>(roots, std::move(changed));
    };
    const std::string trash = platform::Trash::homeTrash(env.home).folder;
    // One sampler is shared by all details runs, since it must remember the last reading; a new
    // one for each run would show lifetime averages every time.
    auto processes = std::make_shared<ProcessSampler>(roots);
    env.readTrashSize = [trash] { return trashSizeOf(trash); };
    env.readExternalVolumes = [] { return externalVolumesNow(); };
    env.gatherDetails = [roots, trash, processes](const CancelTest& isCancelled) {
        Details details;
        details.disk = VolumeInfo::of("/");
        details.battery = batteryOf(readBatteries(roots));
        details.externalVolumes = externalVolumesNow();
        // The two costly steps are skipped once the run is cancelled. The half-filled details do
        // no harm, as startDetailsRun() tests again and posts nothing for a cancelled run.
        if (!isCancelled()) details.trashSize = trashSizeOf(trash);
        if (!isCancelled()) details.processes = processes->top();
        details.bluetooth = BluetoothBatteries::read(roots);
        return details;
    };
    env.purgeMemory = []() -> std::optional<std::string> {
        // Written back first so that the dropped caches hold nothing dirty; then the kernel
        // drops its clean page cache, dentries and inodes.
        try {
            PrivilegedRunner::run({platform::MemoryCaches::writeBackCommand(), platform::MemoryCaches::dropCommand()},
                                  false);
        } catch (const PrivilegedRunner::RunError& error) {
            // Nobody could be asked for the password: the panel says so. A refused prompt or a
            // failed batch changes nothing the reading again does not show.
            if (error.kind() == PrivilegedRunner::RunError::Kind::noPasswordPrompt) return error.what();
            logging::debug(logging::monitor, "the memory was not purged: {}", error.what());
        } catch (const std::exception& error) {
            // A failed batch: the memory is read again all the same.
            logging::debug(logging::monitor, "the memory was not purged: {}", error.what());
        }
        // Nothing to show the user, which covers both success and the failures logged above.
        return std::nullopt;
    };
    const std::string home = env.home;
    env.emptyTrash = [home] {
        auto options = PerformOptions::current();
        // A home already set in the current options is kept; only an empty one takes the home
        // found when this environment was made.
        if (options.home.empty()) options.home = home;
        TrashEmptier::empty(options);
    };
    env.eject = [](const VolumeInfo& volume) { return VolumeEjector::eject(volume.url); };
    return env;
}

SystemMonitor& SystemMonitor::shared(concurrency::MainExecutor& main) {
    // Lives until the process ends, and stays bound to the executor given in the first call.
    static SystemMonitor* monitor = new SystemMonitor(main, Environment::live(main));
    return *monitor;
}

// ---- the monitor ----

SystemMonitor::SystemMonitor(concurrency::MainExecutor& main, Environment environment)
    : main_(main), env_(std::move(environment)), alive_(std::make_shared<SystemMonitor*>(this)) {
    if (!env_.clock) env_.clock = &concurrency::SystemClock::shared();
    // The total reads 0 until the first sample() fills it in.
    memory_.total = 0;
}

SystemMonitor::~SystemMonitor() {
    // Comes first, so that results already posted by the watcher or a worker find no monitor to
    // write to while the rest is taken down.
    alive_.reset();
    if (stopTimer_) stopTimer_();
    pathWatch_.reset();
    for (auto* worker : {&detailsWorker_, &memoryWorker_, &trashWorker_, &ejectWorker_}) {
        if (*worker) (*worker)->cancel();
        worker->reset();
    }
}

template <typename T>
void SystemMonitor::assign(T& field, T value) {
    // An equal value leaves changed_ alone, so a tick with the same readings tells nobody. A
    // difference is only noted here; the caller must end its batch with notify().
    if (field == value) return;
    field = std::move(value);
    changed_ = true;
}

void SystemMonitor::notify() {
    if (!changed_) return;
    // Cleared before the observers run: if one of them causes a further change, that change sets
    // the flag again and gets its own round.
    changed_ = false;
    // An observer may remove itself or others while being told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        // Checked against the live map, so an observer that was removed earlier in this round is
        // not called. One added during the round waits for the next change.
        if (observers_.count(token)) observer();
    }
}

int SystemMonitor::onChange(std::function<void()> observer) {
    const int token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void SystemMonitor::removeObserver(int token) { observers_.erase(token); }

void SystemMonitor::start() {
    ++subscribers_;
    if (stopTimer_) return;
    // Old baselines would turn the first load and network rates into averages over the whole
    // pause, so both are measured anew.
    previousTicks_.reset();
    previousNet_.reset();
    if (!pathWatch_ && env_.watchNetworkPath) {
        std::weak_ptr<SystemMonitor*> alive = alive_;
        concurrency::MainExecutor* main = &main_;
        pathWatch_ = env_.watchNetworkPath([alive, main](NetworkConnectionKind kind) {
            // Posted whatever thread the watcher calls from, so that fields and observers are
            // touched only on the main thread. The weak pointer is locked there, not here.
            main->post([alive, kind] {
                if (auto self = alive.lock()) {
                    (*self)->assign((*self)->connection_, std::optional<NetworkConnectionKind>(kind));
                    (*self)->notify();
                }
            });
        });
    }
    // A full sample fills the fields before the first timer tick and asks for a details run
    // without waiting for its interval.
    sample(true);
    std::weak_ptr<SystemMonitor*> alive = alive_;
    stopTimer_ = env_.startTimer(kInterval, [alive] {
        if (auto self = alive.lock()) {
            // A tick may already be queued when stop() is called; without this test it would
            // sample a stopped monitor.
            if ((*self)->stopTimer_) (*self)->sample(false);
        }
    });
}

void SystemMonitor::stop() {
    subscribers_ = std::max(subscribers_ - 1, 0);
    // While another client remains, the timer, the watcher and a running details worker all stay.
    if (subscribers_ > 0) return;
    if (stopTimer_) {
        auto stopper = std::move(stopTimer_);
        stopTimer_ = nullptr;
        stopper();
    }
    pathWatch_.reset();
    if (detailsWorker_) detailsWorker_->cancel();
    detailsWorker_.reset();
    detailsInFlight_ = false;
    // Cancelling does not recall a result that is already posted; the new number makes that result
    // fail its check. Workers for memory, Trash and ejecting are left to finish, and the last
    // readings stay visible.
    ++detailsGeneration_;
    // Without a time of the last full run, the next sample is due at once.
    lastFullSample_.reset();
}

SystemMonitor::Memory SystemMonitor::readMemory() const {
    Memory memory;
    // The namespace is spelled out because the member of the same name hides the free function.
    // The values below are set by position, so their order must match the fields of Memory.
    if (const auto reading = monitor::readMemory(env_.roots)) {
        memory = Memory{reading->total,    reading->active, reading->wired,    reading->compressed,
                        reading->inactive, reading->free,   reading->swapUsed, reading->pressureLevel};
    } else {
        // Without a reading, only the total is known; the other fields keep their defaults.
        memory.total = physicalMemorySize();
    }
    return memory;
}

void SystemMonitor::readCpu() {
    const auto ticks = readCpuTicks(env_.roots);
    if (!ticks) return;  // the load keeps its value
    double load = 0;
    // The load is the difference between two tick readings, so the first one after start() can
    // only give 0.
    if (previousTicks_) load = monitor::cpuLoad(*previousTicks_, *ticks);
    previousTicks_ = *ticks;
    assign(cpuLoad_, load);
}

void SystemMonitor::readNetwork() {
    const auto counters = readNetworkCounters(env_.roots);
    if (!counters) return;
    const auto now = env_.clock->now();
    if (previousNet_) {
        const double interval = std::chrono::duration<double>(now - previousNet_->time).count();
        // Two readings at the same instant, or a clock set back, allow no rate. The rates then
        // keep their values, and only the baseline moves on.
        if (interval > 0) {
            const auto rate = [&](std::uint64_t current, std::uint64_t before) {
                // A counter that fell, as when an interface was reset, gives 0 instead of a huge
                // jump. Otherwise 1,000,000 to 6,000,000 over 2 seconds gives 2,500,000 a second.
                return current < before ? 0.0 : static_cast<double>(counterDelta(current, before)) / interval;
            };
            assign(downloadRate_, rate(counters->rx, previousNet_->counters.rx));
            assign(uploadRate_, rate(counters->tx, previousNet_->counters.tx));
        }
    }
    // Stored even when no rate could be worked out, so the next interval starts from this reading.
    previousNet_ = PreviousNet{*counters, now};
}

void SystemMonitor::sample(bool full) {
    readCpu();
    auto history = cpuHistory_;
    // Takes the current load even if this reading failed, so the history gains one entry per
    // sample and repeats the last value over a gap. The work is done on a copy so that assign()
    // can see the difference.
    history.push_back(cpuLoad_);
    // Drops the oldest entries at the front and keeps the newest kHistoryLength.
    if (history.size() > kHistoryLength) history.erase(history.begin(), history.end() - kHistoryLength);
    assign(cpuHistory_, std::move(history));
    assign(memory_, readMemory());
    readNetwork();
    const auto boot = readBootTime(env_.roots);
    const double nowSeconds = std::chrono::duration<double>(env_.clock->now().time_since_epoch()).count();
    // The clock is cut to whole seconds first: 10,000.7 with a boot time of 9,000 gives 1,000. A
    // clock earlier than the boot time, or an unknown boot time, gives 0.
    assign(uptime_, boot ? std::max(0.0, std::floor(nowSeconds) - static_cast<double>(*boot)) : 0.0);

    const auto now = env_.clock->now();
    // A run in flight holds back even a full request, so two never compete. The last condition
    // covers a clock set back: without it the details would wait until the clock had caught up
    // with the old time.
    const bool due = !detailsInFlight_ &&
                     (full || !lastFullSample_ || now - *lastFullSample_ >= kDetailsInterval || now < *lastFullSample_);
    if (due) {
        // Noted at the start of the run, so the interval counts from start to start however long
        // the run takes.
        lastFullSample_ = now;
        startDetailsRun();
    }
    notify();
}

void SystemMonitor::startDetailsRun() {
    if (!env_.gatherDetails || !env_.launch) return;
    detailsInFlight_ = true;
    // A number of its own for each run, matched when the result arrives on the main thread.
    const std::uint64_t generation = ++detailsGeneration_;
    std::weak_ptr<SystemMonitor*> alive = alive_;
    concurrency::MainExecutor* main = &main_;
    auto gather = env_.gatherDetails;
    detailsWorker_ = env_.launch([alive, main, gather, generation](const CancelTest& isCancelled) {
        // Held by a shared pointer, so the posted closure can be copied cheaply and the details
        // still moved out at the end.
        auto details = std::make_shared<Details>(gather(isCancelled));
        // Nothing is posted after a cancel. detailsInFlight_ does not get stuck by this, as stop()
        // clears it itself.
        if (isCancelled()) return;
        main->post([alive, details, generation] {
            auto self = alive.lock();
            if (!self) return;
            SystemMonitor& monitor = **self;
            // A run that stop() cancelled, or that a later start replaced, publishes nothing.
            if (generation != monitor.detailsGeneration_ || !monitor.detailsInFlight_) return;
            monitor.apply(std::move(*details));
        });
    });
}

void SystemMonitor::apply(Details details) {
    assign(disk_, std::move(details.disk));
    assign(battery_, std::move(details.battery));
    assign(externalVolumes_, std::move(details.externalVolumes));
    assign(trashSize_, std::move(details.trashSize));
    assign(topProcesses_, std::move(details.processes));
    assign(bluetooth_, std::move(details.bluetooth));
    // Cleared before notify(), so an observer that asks for a full sample while being told can
    // start the next run.
    detailsInFlight_ = false;
    detailsWorker_.reset();
    notify();
}

// ---- actions ----

void SystemMonitor::freeUpMemory() {
    if (freeingMemory_ || !env_.launch) return;
    // Shown before the work begins, together with the removal of an earlier problem text. The flag
    // also turns away a second press until the result is back.
    assign(freeingMemory_, true);
    assign(memoryProblem_, std::optional<std::string>());
    notify();
    std::weak_ptr<SystemMonitor*> alive = alive_;
    concurrency::MainExecutor* main = &main_;
    auto purge = env_.purgeMemory;
    // The cancel test is not used: once begun, the purge runs to its end.
    memoryWorker_ = env_.launch([alive, main, purge](const CancelTest&) {
        std::optional<std::string> problem;
        if (purge) problem = purge();
        main->post([alive, problem] {
            auto self = alive.lock();
            if (!self) return;
            SystemMonitor& monitor = **self;
            monitor.assign(monitor.memoryProblem_, problem);
            // Read again whether or not the purge worked, and published in the same round as the
            // cleared flag, so observers see both together.
            monitor.assign(monitor.memory_, monitor.readMemory());
            monitor.assign(monitor.freeingMemory_, false);
            monitor.memoryWorker_.reset();
            monitor.notify();
        });
    });
}

void SystemMonitor::emptyTrash() {
    // One emptying at a time: a second press while the first runs would only start another
    // emptier over the same folders.
    if (emptyingTrash_ || !env_.launch) return;
    assign(emptyingTrash_, true);
    notify();
    std::weak_ptr<SystemMonitor*> alive = alive_;
    concurrency::MainExecutor* main = &main_;
    auto empty = env_.emptyTrash;
    auto measure = env_.readTrashSize;
    trashWorker_ = env_.launch([alive, main, empty, measure](const CancelTest&) {
        // Emptying and measuring run one after the other in the same worker, so the size shown is
        // what is left afterwards, including anything that could not be removed. Without a
        // measuring function the size becomes unknown.
        if (empty) empty();
        std::optional<std::int64_t> size;
        if (measure) size = measure();
        main->post([alive, size] {
            auto self = alive.lock();
            if (!self) return;
            SystemMonitor& monitor = **self;
            monitor.assign(monitor.trashSize_, size);
            monitor.assign(monitor.emptyingTrash_, false);
            monitor.trashWorker_.reset();
            monitor.notify();
        });
    });
}

void SystemMonitor::ejectAll() {
    // ejecting_ is shared with eject(), so ejecting one volume and ejecting all exclude each
    // other.
    if (ejecting_ || !env_.launch) return;
    assign(ejecting_, true);
    notify();
    // A copy made on the main thread: the worker must not read externalVolumes_, which a details
    // run may replace meanwhile.
    const std::vector<VolumeInfo> volumes = externalVolumes_;
    std::weak_ptr<SystemMonitor*> alive = alive_;
    concurrency::MainExecutor* main = &main_;
    auto ejectOne = env_.eject;
    auto reread = env_.readExternalVolumes;
    ejectWorker_ = env_.launch([alive, main, volumes, ejectOne, reread](const CancelTest&) {
        // A volume that is busy or cannot be ejected stays; the others are still tried.
        for (const auto& volume : volumes) {
            if (ejectOne) ejectOne(volume);
        }
        // Read afresh instead of struck off one by one, so a volume that stayed mounted remains in
        // the list.
        std::vector<VolumeInfo> now;
        if (reread) now = reread();
        main->post([alive, now] {
            auto self = alive.lock();
            if (!self) return;
            SystemMonitor& monitor = **self;
            monitor.assign(monitor.externalVolumes_, now);
            monitor.assign(monitor.ejecting_, false);
            monitor.ejectWorker_.reset();
            monitor.notify();
        });
    });
}

void SystemMonitor::eject(const VolumeInfo& volume) {
    if (ejecting_ || !env_.launch) return;
    assign(ejecting_, true);
    notify();
    std::weak_ptr<SystemMonitor*> alive = alive_;
    concurrency::MainExecutor* main = &main_;
    auto ejectOne = env_.eject;
    ejectWorker_ = env_.launch([alive, main, volume, ejectOne](const CancelTest&) {
        if (ejectOne) ejectOne(volume);
        main->post([alive] {
            auto self = alive.lock();
            if (!self) return;
            SystemMonitor& monitor = **self;
            monitor.assign(monitor.ejecting_, false);
            monitor.ejectWorker_.reset();
            // Brings the volumes up to date through a full sample rather than a reading of its
            // own. sample() ends in notify(), which also makes the cleared flag known.
            monitor.sample(true);
        });
    });
}

}  // namespace sorvanto::monitor
