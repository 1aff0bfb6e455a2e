#pragma once
// Real-time protection while the application runs: one stream of file events over the watched
// roots (refreshed every 300 s), a check of new programs every 30 s, a debounced check (2 s) of
// what the events named, and a short list of the latest detections, each optionally announced.
// Nothing is kept on disk.
//
// Every member runs on the main thread. Heavy work (listing processes, building the engine, the
// checks) runs through `Runtime::background`; its results come back through
// `Runtime::main`. Each start that creates a stream begins a new generation: batches of an
// older stream and results of checks begun before a stop are dropped, so a quick stop and start
// never lets old work reach the new run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/IgnoreList.h"
#include "modules/protection/collectors/ThreatProcesses.h"
#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/exceptions/ThreatExceptions.h"
#include "modules/protection/realtime/ProtectionMonitorCheck.h"
#include "modules/protection/realtime/ProtectionMonitorEvents.h"
#include "platform/Dates.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

// What was already reported: one key per report (item id, NUL, the evidence's revisions joined
// with ",", its subject), cleared whole past 10,000 keys.
struct ProtectionMonitorLedger {
    std::set<std::string> reported;

    static std::string key(const ProtectionMonitorCheck::Report& report);
    // The reports not reported before and not covered by an exception, in order; remembers them.
    std::vector<ProtectionMonitorCheck::Report> fresh(const std::vector<ProtectionMonitorCheck::Report>& reports,
                                                      const std::vector<ThreatExceptions::Entry>& exceptions);
};

class ProtectionMonitor {
public:
    struct Detection {
        // The report item's id, "@" and a new UUID.
        std::string id;
        Date date;
        std::string name;
        std::string detail;
        ThreatSeverity severity = ThreatSeverity::suspicious;
        bool operator==(const Detection&) const = default;
    };

    // A running stream of file events; ends when destroyed.
    class Stream {
    public:
        virtual ~Stream() = default;
        // The watch limit was reached and the trees are rescanned instead.
        virtual bool limited() const = 0;
    };
    // A cancellable delayed or repeating call on the main thread.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    struct Runtime {
        std::shared_ptr<concurrency::MainExecutor> main;
        // Runs work off the main thread.
        std::function<void(std::function<void()>)> background;
        // Calls `work` on the main thread after `delay` (again every `delay` when repeating) until
        // the timer is destroyed.
        std::function<std::unique_ptr<Timer>(std::chrono::milliseconds delay, bool repeating, std::function<void()>)>
            timer;
        // A stream over the paths handing each batch to the handler (on any thread); nothing when
        // none could be started.
        std::function<std::unique_ptr<Stream>(const std::vector<std::string>& paths,
                                              std::function<void(std::vector<std::string>)> handler)>
            watch;
        std::function<std::string()> home;
        std::function<bool()> fullDiskAccess;
        // Throws when the list cannot be read.
        std::function<std::vector<ThreatProcesses::Process>()> processes;
        // A balanced engine for the home; called off the main thread.
        std::function<ThreatEngine(const std::string& home, bool fullDiskAccess)> engine;
        std::function<IgnoreList()> ignoreList;
        std::function<std::vector<ThreatExceptions::Entry>(const std::string& home)> exceptions;
        std::function<bool()> notify;
        std::function<void(const Detection&)> post;
        std::function<Date()> now;
        std::function<std::string()> uuid;
    };

    static constexpr std::size_t kDetectionLimit = 20;
    static constexpr auto kDebounce = std::chrono::milliseconds(2000);
    static constexpr auto kProgramInterval = std::chrono::milliseconds(30'000);
    static constexpr auto kRefreshInterval = std::chrono::milliseconds(300'000);

    explicit ProtectionMonitor(Runtime runtime);
    ~ProtectionMonitor();
    ProtectionMonitor(const ProtectionMonitor&) = delete;
    ProtectionMonitor& operator=(const ProtectionMonitor&) = delete;

    // Starts protection, or refreshes the roots when it runs. Does nothing under tests that set
    // `runningUnderTests` (the application's own test builds).
    void start();
    void stop();

    bool isRunning() const { return running_; }
    const ProtectionMonitorEvents::Roots& roots() const { return roots_; }
    std::optional<Date> lastEvent() const { return lastEvent_; }
    const std::vector<Detection>& detections() const { return detections_; }
    bool watchLimited() const { return stream_ && stream_->limited(); }
    // Observers hear of every change of the four fields above.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Set only by test code of the application, never from the environment.
    static bool& runningUnderTests();

    // Keys of the programs: the path alone in a privacy-protected place, else the path, NUL and
    // the engine's file identity.
    static std::set<std::string> programKeys(const std::vector<ThreatProcesses::Process>& processes,
                                             const std::string& home);

private:
    void receive(const std::vector<std::string>& paths, std::uint64_t generation);
    void scheduleEvaluation();
    void checkPrograms();
    void record(const std::vector<ProtectionMonitorCheck::Report>& reports);
    void changed();

    Runtime runtime_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    ProtectionMonitorEvents::Roots roots_;
    std::optional<Date> lastEvent_;
    std::vector<Detection> detections_;
    std::unique_ptr<Stream> stream_;
    std::set<ProtectionMonitorEvents::Subject> pending_;
    std::unique_ptr<Timer> evaluation_;
    bool evaluating_ = false;
    bool checkingPrograms_ = false;
    std::vector<std::unique_ptr<Timer>> timers_;
    std::set<std::string> knownPrograms_;
    ProtectionMonitorLedger ledger_;
    // A new run begins with every start from stopped and with every new stream.
    std::uint64_t generation_ = 0;
    std::uint64_t runGeneration_ = 0;
    std::function<void()> onChange_;
};

}  // namespace sorvanto
