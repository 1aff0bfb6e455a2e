#pragma once
// What the controller tests drive a ModuleController with: a manual main executor that the test
// can wait on, virtual time (a manual clock and a sleeper that wakes only when the test moves the
// clock), fake scanners, a fake cleaning executor, a statistics store and user defaults in a
// temporary folder, and recorders for sounds and confirmations.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/StatsStore.h"
#include "orchestration/CleanLogWriter.h"
#include "orchestration/ModuleController.h"
#include "orchestration/RunConfirmationMemory.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::testsupport {

using namespace std::chrono_literals;

// A manual executor whose test can wait for workers: posting, or an explicit nudge, wakes it.
class TestExecutor final : public concurrency::MainExecutor {
public:
    void post(std::function<void()> work) override {
        manual_.post(std::move(work));
        nudge();
    }

    // Wakes a waiting runUntil without posting (a worker let go of something the test watches).
    void nudge() {
        {
            std::lock_guard lock(mutex_);
            ++events_;
        }
        changed_.notify_all();
    }

    std::size_t runAll() { return manual_.runAll(); }
    std::size_t pending() const { return manual_.pending(); }

    // Runs posted work until `done` holds, waiting for workers in between. False when it did not
    // come true within the limit (a hung worker fails the test rather than hanging it).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(mutex_);
                seen = events_;
            }
            runAll();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return events_ != seen; })) {
                lock.unlock();
                runAll();
                return done();
            }
        }
    }

private:
    concurrency::ManualExecutor manual_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t events_ = 0;
};

// Virtual time: the controller reads the manual clock, and its minimum-display wait blocks until
// the test has moved the clock past the wait's end (or the wait is stopped).
class VirtualTime {
public:
    // 2025-03-07T13:05:09Z.
    static Date start() { return dateFromUnixSeconds(1741352709.0); }

    concurrency::ManualClock clock{start()};

    ModuleController::Sleeper sleeper() {
        return [this](std::chrono::nanoseconds duration, std::stop_token stop) { sleep(duration, stop); };
    }

    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        const auto deadline = clock.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        requested_.push_back(duration);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return clock.now() >= deadline; });
        --waiting_;
        changed_.notify_all();
    }

    template <typename D>
    void advance(D by) {
        {
            std::lock_guard lock(mutex_);
            clock.advance(by);
        }
        changed_.notify_all();
    }

    // Waits until `count` sleepers are blocked; false after the limit.
    bool waitForSleepers(int count, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
    }

    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    std::vector<std::chrono::nanoseconds> requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int waiting_ = 0;
    std::vector<std::chrono::nanoseconds> requested_;
};

// A scanner whose behaviour the test writes. Its destruction nudges the executor, so a test can
// wait until every copy a worker held has been let go.
class FakeScanner : public ModuleScanner {
public:
    using Body = std::function<std::vector<CleanCategory>(const ScanContext&, const ProgressCallback&)>;

    FakeScanner(Body body, std::shared_ptr<TestExecutor> executor = nullptr)
        : body_(std::move(body)), executor_(std::move(executor)) {}
    ~FakeScanner() override {
        if (executor_) executor_->nudge();
    }

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override {
        return body_(context, progress);
    }

private:
    Body body_;
    std::shared_ptr<TestExecutor> executor_;
};

// A scanner of another type, for the scanner-type counters.
class FakeThreatScanner : public FakeScanner {
public:
    using FakeScanner::FakeScanner;
};

inline AppResource makeResource(const std::string& path, std::int64_t size,
                                std::set<std::string> owners = {"/Applications/A.app"},
                                std::optional<std::string> protection = std::nullopt) {
    AppResource r;
    r.path = path;
    r.size = size;
    r.owners = std::move(owners);
    r.protectionReason = std::move(protection);
    return r;
}

inline CleanItem makeItem(const std::string& id, std::int64_t size, bool selected = true,
                          std::set<std::string> tags = {}) {
    CleanItem item;
    item.id = id;
    item.name = "Item " + id;
    item.paths = {"/tmp/sorvanto-fake/" + id};
    item.size = size;
    item.selectedByDefault = selected;
    item.tags = std::move(tags);
    item.selectionReason = "Selected because the test says so.";
    return item;
}

inline CleanGroup makeGroup(const std::string& id, std::vector<CleanItem> items, const std::string& title = "") {
    CleanGroup group;
    group.id = id;
    group.title = title.empty() ? "Group " + id : title;
    group.items = std::move(items);
    return group;
}

inline CleanCategory makeCategory(const std::string& id, std::vector<CleanGroup> groups) {
    CleanCategory category;
    category.id = id;
    category.title = "Category " + id;
    category.groups = std::move(groups);
    return category;
}

// What the fake cleaning executor was given, and how it answers.
struct FakePerformer {
    struct Call {
        std::vector<CleanItem> items;
        PerformOptions options;
        bool hadCustomAction = false;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    ProgressCallback lastProgress;
    // Decides the report; the default processes every item and frees its size.
    std::function<CleanReport(const std::vector<CleanItem>&, const PerformOptions&, const ProgressCallback&)> answer;

    std::vector<Call> callsSoFar() {
        std::lock_guard lock(mutex);
        return calls;
    }

    OrchestrationServices::Perform function() {
        return [this](const std::vector<CleanItem>& items, const PerformOptions& options,
                      const ModuleDefinition::CustomAction& custom, const ProgressCallback& progress) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(Call{items, options, static_cast<bool>(custom)});
                lastProgress = progress;
            }
            if (answer) return answer(items, options, progress);
            CleanReport report;
            report.dryRun = options.dryRun;
            for (const auto& item : items) {
                report.processedItemIDs.insert(item.id);
                report.freedBytes += item.size;
                ++report.processedItems;
                report.log.push_back("Deleted " + item.paths.front());
            }
            return report;
        };
    }
};

// One confirmation the controller asked, with the way to answer it.
struct AskedConfirmation {
    RunConfirmation confirmation;
    std::function<void(bool)> answer;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time one hour east of UTC, without depending on installed zone files.
        ::setenv("TZ", "CET-1", 1);
        ::tzset();
        std::string pattern = (std::filesystem::temp_directory_path() / "orchestration-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        defaults = std::make_unique<platform::UserDefaults>(folder + "/prefs.plist");
        memory = std::make_unique<RunConfirmationMemory>(*defaults);
        auto runtime = StatsStore::Runtime::live();
        runtime.clock = &time.clock;
        std::filesystem::create_directories(folder + "/Application Support/Sorvanto");
        stats = std::make_unique<StatsStore>(folder + "/Application Support/Sorvanto", runtime);
        services.perform = performer.function();
        services.presentRunConfirmation = [this](const RunConfirmation& confirmation,
                                                 std::function<void(bool)> completion) {
            asked.push_back(AskedConfirmation{confirmation, std::move(completion)});
        };
        services.playSound = [this](const std::string& name) { sounds.push_back(name); };
        services.currentOptions = [this] {
            PerformOptions options;
            options.home = folder + "/home";
            return options;
        };
    }

    void TearDown() override {
        for (auto& gate : gates) gate->set(true);
        controller.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    ModuleController::Environment environment() {
        ModuleController::Environment environment;
        environment.mainExecutor = executor;
        environment.clock = &time.clock;
        environment.sleep = time.sleeper();
        environment.services = services;
        environment.defaults = defaults.get();
        environment.confirmationMemory = memory.get();
        environment.writeCleanLog = [this](const CleanReport& report, ModuleKind module) {
            CleanLogWriter::write(report, module, logFolder(), time.clock.now());
        };
        return environment;
    }

    std::string logFolder() const { return folder + "/home/.local/state/sorvanto"; }

    // A definition of `kind` whose scanners are the given ones, in order, per scan.
    static ModuleDefinition definitionWith(ModuleKind kind,
                                           std::function<ModuleDefinition::Scanners(const ScanContext&)> factory) {
        ModuleDefinition definition = ModuleDefinition::placeholder(kind);
        definition.activity = "junk";
        definition.storage = StorageKind::systemJunk;
        definition.scanners = std::move(factory);
        return definition;
    }

    // A scanner that returns the categories at once, after the minimum display time has passed on
    // the virtual clock (so no wait is needed).
    std::shared_ptr<FakeScanner> instantScanner(std::vector<CleanCategory> categories) {
        return std::make_shared<FakeScanner>(
            [this, categories](const ScanContext&, const ProgressCallback&) {
                time.advance(2s);
                return categories;
            },
            executor);
    }

    ModuleController& make(ModuleDefinition definition) {
        controller = std::make_unique<ModuleController>(std::move(definition), *stats, environment());
        return *controller;
    }

    ModuleController& makeWithResult(ModuleKind kind, std::vector<CleanCategory> categories) {
        auto scanner = instantScanner(std::move(categories));
        auto& made =
            make(definitionWith(kind, [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; }));
        made.startScan();
        EXPECT_TRUE(executor->runUntil([&] { return made.phase() == ModuleController::Phase::results; }));
        return made;
    }

    // Starts a scan and waits for the results phase.
    bool scan(ModuleController& c) {
        c.startScan();
        return executor->runUntil([&] { return c.phase() == ModuleController::Phase::results; });
    }

    // Runs, answers every confirmation the run asks with yes as it comes, and waits for the
    // complete phase.
    bool runAccepting(ModuleController& c) {
        c.run();
        return executor->runUntil([&] {
            while (!asked.empty()) {
                auto next = std::move(asked.front());
                asked.erase(asked.begin());
                next.answer(true);
            }
            return c.phase() == ModuleController::Phase::complete;
        });
    }

    // Runs and answers every confirmation with yes, then waits for the complete phase.
    bool runToCompletion(ModuleController& c) {
        c.run();
        return executor->runUntil([&] { return c.phase() == ModuleController::Phase::complete; });
    }

    std::shared_ptr<concurrency::OnceResult<bool>> gate() {
        gates.push_back(std::make_shared<concurrency::OnceResult<bool>>());
        return gates.back();
    }

    std::string folder;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    VirtualTime time;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<RunConfirmationMemory> memory;
    std::unique_ptr<StatsStore> stats;
    FakePerformer performer;
    OrchestrationServices services;
    std::vector<AskedConfirmation> asked;
    std::vector<std::string> sounds;
    std::vector<std::shared_ptr<concurrency::OnceResult<bool>>> gates;
    std::unique_ptr<ModuleController> controller;
};

}  // namespace sorvanto::testsupport
