#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/SharedAppInventory.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using namespace std::chrono_literals;

InstalledApp named(const std::string& name) {
    InstalledApp app;
    app.name = name;
    app.path = "/Applications/" + name + ".app";
    app.bundleID = "com.example." + name;
    return app;
}

// A runtime whose folders and runs the test controls: the fingerprint is whatever `folders`
// holds, and each run returns the applications of its number, optionally waiting for a gate.
struct FakeInventory {
    std::shared_ptr<concurrency::ManualClock> clock = std::make_shared<concurrency::ManualClock>();
    std::mutex mutex;
    std::vector<std::string> folders{"a"};
    std::atomic<int> runs{0};
    std::atomic<int> fingerprints{0};
    std::atomic<bool> runSawCancellation{false};
    std::shared_ptr<concurrency::OnceResult<bool>> secondFingerprint =
        std::make_shared<concurrency::OnceResult<bool>>();
    std::shared_ptr<concurrency::OnceResult<bool>> gate;  // a run waits for it when set
    std::shared_ptr<concurrency::OnceResult<bool>> started = std::make_shared<concurrency::OnceResult<bool>>();
    std::vector<std::string> homes;

    SharedAppInventory::Runtime runtime() {
        return SharedAppInventory::Runtime{
            .fingerprint =
                [this](const std::string&) {
                    if (++fingerprints == 2) secondFingerprint->set(true);
                    std::lock_guard lock(mutex);
                    return folders;
                },
            .run =
                [this](const std::string& home) {
                    std::shared_ptr<concurrency::OnceResult<bool>> wait;
                    {
                        std::lock_guard lock(mutex);
                        homes.push_back(home);
                        wait = gate;
                    }
                    const int number = ++runs;
                    started->set(true);
                    if (wait) wait->wait(std::stop_token{});
                    if (concurrency::isCancelled()) runSawCancellation = true;
                    return SharedAppInventory::Apps{named("run" + std::to_string(number))};
                },
            .clock = clock,
        };
    }
};

TEST(SharedAppInventory, ReusesTheRunWithinMaxAgeAndRunsAgainAfter) {
    FakeInventory fake;
    SharedAppInventory inventory(fake.runtime());
    EXPECT_EQ(inventory.entry(), std::nullopt);

    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run1");
    fake.clock->advance(29s);
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run1");
    // Exactly maxAge old is too old.
    fake.clock->advance(1s);
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run2");
    // One remembered run can be fresh for one caller and stale for another.
    fake.clock->advance(6s);
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run2");
    EXPECT_EQ(inventory.apps("/Users/a", 5s).front().name, "run3");
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run3");
    EXPECT_EQ(fake.runs, 3);
    // The fingerprint is taken on every call.
    EXPECT_EQ(fake.fingerprints, 6);
}

TEST(SharedAppInventory, AnotherHomeOrChangedFoldersStartANewRun) {
    FakeInventory fake;
    SharedAppInventory inventory(fake.runtime());
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run1");
    EXPECT_EQ(inventory.apps("/Users/b", 30s).front().name, "run2");
    // The first home was forgotten.
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run3");
    EXPECT_EQ(inventory.entry()->home, "/Users/a");
    {
        std::lock_guard lock(fake.mutex);
        fake.folders = {"a", "b"};
    }
    EXPECT_EQ(inventory.apps("/Users/a", 30s).front().name, "run4");
    EXPECT_EQ(inventory.entry()->fingerprint, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fake.homes, (std::vector<std::string>{"/Users/a", "/Users/b", "/Users/a", "/Users/a"}));
}

TEST(SharedAppInventory, ConcurrentCallersShareOneRunningRun) {
    FakeInventory fake;
    fake.gate = std::make_shared<concurrency::OnceResult<bool>>();
    SharedAppInventory inventory(fake.runtime());

    SharedAppInventory::Apps first, second;
    std::thread a([&] { first = inventory.apps("/Users/a", 30s); });
    fake.started->wait(std::stop_token{});
    // The run is going and holds nothing: a second caller is not kept waiting for the
    // inventory itself, only for the run's result.
    std::thread b([&] { second = inventory.apps("/Users/a", 30s); });
    fake.secondFingerprint->wait(std::stop_token{});
    fake.gate->set(true);
    a.join();
    b.join();
    EXPECT_EQ(fake.runs, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.front().name, "run1");
}

TEST(SharedAppInventory, ACancelledCallerStillReceivesTheWholeResult) {
    FakeInventory fake;
    fake.gate = std::make_shared<concurrency::OnceResult<bool>>();
    SharedAppInventory inventory(fake.runtime());

    std::stop_source stop;
    SharedAppInventory::Apps received;
    std::thread caller([&] {
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        received = inventory.apps("/Users/a", 30s);
    });
    fake.started->wait(std::stop_token{});
    stop.request_stop();
    fake.gate->set(true);
    caller.join();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().name, "run1");
    // The run is nobody's child: the caller's cancellation never reached it.
    EXPECT_FALSE(fake.runSawCancellation);
}

TEST(SharedAppInventory, TheRunKeepsTheCallersTaskLocalValues) {
    static const concurrency::TaskLocal<int> marker;
    FakeInventory fake;
    std::optional<int> seen;
    auto runtime = fake.runtime();
    runtime.run = [&](const std::string&) {
        seen = marker.get();
        return SharedAppInventory::Apps{};
    };
    SharedAppInventory inventory(runtime);
    marker.withValue(7, [&] { inventory.apps("/Users/a", 30s); });
    EXPECT_EQ(seen, 7);
}

TEST(SharedAppInventory, AReplacedRunIsNotCancelledAndItsCallersGetItsResult) {
    FakeInventory fake;
    const auto firstGate = std::make_shared<concurrency::OnceResult<bool>>();
    fake.gate = firstGate;
    SharedAppInventory inventory(fake.runtime());

    SharedAppInventory::Apps first;
    std::thread a([&] { first = inventory.apps("/Users/a", 30s); });
    fake.started->wait(std::stop_token{});
    {
        std::lock_guard lock(fake.mutex);
        fake.gate = nullptr;  // later runs do not wait
    }
    // Another home replaces the entry while the first run still waits.
    EXPECT_EQ(inventory.apps("/Users/b", 30s).front().name, "run2");
    EXPECT_EQ(inventory.entry()->home, "/Users/b");
    firstGate->set(true);
    a.join();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().name, "run1");
    EXPECT_FALSE(fake.runSawCancellation);
}

// The live fingerprint over a Mac-shaped tree, with runs counted.
class SharedInventoryOnATree : public testsupport::InventoryTest {};

TEST_F(SharedInventoryOnATree, InstallingABundleStartsANewRunWithinMaxAge) {
    app(applications(), "Alpha", "com.example.alpha");
    std::atomic<int> runs{0};
    SharedAppInventory inventory(SharedAppInventory::Runtime{
        .fingerprint = AppInventory::foldersFingerprint,
        .run =
            [&](const std::string& home) {
                ++runs;
                return AppInventory::scan(AppDiscovery::applicationPaths(home, true, {}), quietRuntime());
            },
        .clock = std::make_shared<concurrency::ManualClock>(),
    });
    auto names = [](const SharedAppInventory::Apps& apps) {
        std::vector<std::string> result;
        for (const auto& app : apps) result.push_back(app.name);
        return result;
    };
    EXPECT_EQ(names(inventory.apps(mac.home(), 30s)), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(names(inventory.apps(mac.home(), 30s)), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(runs, 1);

    app(mac.inHome("Applications"), "Beta", "com.example.beta");
    EXPECT_EQ(names(inventory.apps(mac.home(), 30s)), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(runs, 2);

    // A caller whose task is already cancelled takes a short fingerprint (its walk skips the
    // roots), which fits no earlier run: a new run, with the whole list.
    {
        std::stop_source stop;
        stop.request_stop();
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_EQ(names(inventory.apps(mac.home(), 30s)), (std::vector<std::string>{"Alpha", "Beta"}));
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(inventory.entry()->fingerprint.size(), 2u);
    // The next ordinary call takes the full fingerprint again and starts another run.
    inventory.apps(mac.home(), 30s);
    EXPECT_EQ(runs, 4);
    inventory.apps(mac.home(), 30s);
    EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace sorvanto
