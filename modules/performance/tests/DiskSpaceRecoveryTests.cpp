// Freeing purgeable space: the request size and the race between the system's completion, the
// time limit and the task's cancellation, on a fake system whose timers run on a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/performance/DiskSpaceRecovery.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using namespace DiskSpaceRecovery;
using namespace std::chrono_literals;
constexpr std::int64_t GB = 1'000'000'000;

// A system whose recovery finishes only when the test says so, and whose timers fire when the
// test moves the manual clock past them.
class FakeSystem {
public:
    concurrency::ManualClock clock;
    std::vector<std::optional<Capacity>> capacities;  // answered in turn; the last one repeats
    std::int64_t estimate = 0;
    bool starts = true;
    bool completesAtOnce = false;  // the completion is called inside start
    std::function<void()> onFirstCapacity;

    System system() {
        System s;
        s.estimate = [this](const std::string&) { return estimate; };
        s.capacity = [this](const std::string& volume) {
            std::function<void()> hook;
            std::optional<Capacity> answer;
            {
                std::lock_guard lock(mutex_);
                volumes_.push_back(volume);
                answer = capacities.empty() ? std::nullopt : capacities[std::min(reads_, capacities.size() - 1)];
                if (reads_++ == 0) hook = onFirstCapacity;
            }
            if (hook) hook();
            return answer;
        };
        s.start = [this](const std::string&, std::uint64_t bytes, System::Completion completion) -> System::Cancel {
            {
                std::lock_guard lock(mutex_);
                requested_ = bytes;
                completion_ = completion;
                started_ = true;
            }
            changed_.notify_all();
            if (!starts) return nullptr;
            if (completesAtOnce) completion(true, std::nullopt);
            return [this] {
                std::lock_guard lock(mutex_);
                ++cancels_;
            };
        };
        s.after = [this](double seconds, std::function<void()> fire) {
            {
                std::lock_guard lock(mutex_);
                timers_.push_back({clock.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                     std::chrono::duration<double>(seconds)),
                                   std::move(fire)});
            }
            changed_.notify_all();
        };
        return s;
    }

    // Waits (without a time limit) until the recovery started and its timer was set, or start
    // answered that nothing started.
    void waitUntilWaiting() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ && (!starts || completesAtOnce || !timers_.empty()); });
    }

    void complete(bool succeeded, std::optional<std::string> message = std::nullopt) {
        System::Completion completion;
        {
            std::lock_guard lock(mutex_);
            completion = completion_;
        }
        completion(succeeded, message);
    }

    // Moves the clock and fires, outside the lock, every timer that is due.
    template <typename D>
    void advance(D by) {
        clock.advance(by);
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->first <= clock.now()) {
                    due.push_back(std::move(it->second));
                    it = timers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& fire : due) fire();
    }

    std::uint64_t requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    int cancels() const {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    std::size_t capacityReads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::size_t pendingTimers() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> volumes_;
    std::size_t reads_ = 0;
    std::uint64_t requested_ = 0;
    System::Completion completion_;
    bool started_ = false;
    int cancels_ = 0;
    std::vector<std::pair<concurrency::Clock::time_point, std::function<void()>>> timers_;
};

// One recover() on its own task, cancellable by the test.
struct Recovery {
    std::stop_source stop;
    std::optional<std::int64_t> freed;
    std::exception_ptr error;
    std::thread thread;

    Recovery(FakeSystem& fake, double timeout) {
        thread = std::thread([this, &fake, timeout, system = fake.system()] {
            concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
            try {
                freed = recover("/", timeout, system);
            } catch (...) {
                error = std::current_exception();
            }
        });
    }
    ~Recovery() {
        if (thread.joinable()) thread.join();
    }
    // "freed N", "cancelled", or the error's text.
    std::string outcome() {
        thread.join();
        if (freed) return "freed " + std::to_string(*freed);
        try {
            std::rethrow_exception(error);
        } catch (const concurrency::CancellationError&) {
            return "cancelled";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

const std::string kNothingNow = "The system did not free any purgeable space right now. Try again later.";
const std::string kTimedOut = "Freeing purgeable space took too long and was stopped.";
const std::string kUnavailable = "The system could not start freeing purgeable space on this disk.";

TEST(PurgeableSpace, TheRequestIsTheEstimateOrAtLeast100MBAboveWhatIsFreeCappedAtTheTotal) {
    EXPECT_EQ(bytesNeeded({10 * GB, 500 * GB}, 5 * GB), 15u * GB);
    EXPECT_EQ(bytesNeeded({10 * GB, 500 * GB}, 0), 10'100'000'000u);
    EXPECT_EQ(bytesNeeded({10 * GB, 500 * GB}, -7), 10'100'000'000u);
    EXPECT_EQ(bytesNeeded({10 * GB, 500 * GB}, 600 * GB), 500u * GB);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(bytesNeeded({kMax - 5, kMax}, kMax), static_cast<std::uint64_t>(kMax));

    FakeSystem fake;
    fake.capacities = {Capacity{10 * GB, 500 * GB}};
    fake.estimate = 5 * GB;
    Recovery run(fake, 600);
    fake.waitUntilWaiting();
    EXPECT_EQ(fake.requested(), 15u * GB);
    fake.complete(true);
    EXPECT_EQ(run.outcome(), "freed 0");  // a success with no growth is no error
}

TEST(PurgeableSpace, TheCompletionDecidesWithTheGrowthOfFreeSpace) {
    struct Case {
        const char* name;
        std::vector<std::optional<Capacity>> capacities;
        bool succeeded;
        std::optional<std::string> message;
        std::string expected;
    };
    const Capacity start{10 * GB, 500 * GB};
    const std::vector<Case> cases{
        {"success, 2 GB grown", {start, Capacity{12 * GB, 500 * GB}}, true, std::nullopt, "freed 2000000000"},
        {"success, shrunk", {start, Capacity{9 * GB, 500 * GB}}, true, std::nullopt, "freed 0"},
        {"failure, 1 byte grown", {start, Capacity{10 * GB + 1, 500 * GB}}, false, "busy", "freed 1"},
        {"failure, nothing grown, no message", {start}, false, std::nullopt, kNothingNow},
        {"failure, empty message", {start}, false, std::string(), kNothingNow},
        {"failure with the system's message",
         {start},
         false,
         "The disk is busy.",
         "The system did not free any purgeable space: The disk is busy."},
        {"second reading fails, success", {start, std::nullopt}, true, std::nullopt, "freed 0"},
        {"second reading fails, failure", {start, std::nullopt}, false, std::nullopt, kNothingNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fake;
        fake.capacities = c.capacities;
        Recovery run(fake, 600);
        fake.waitUntilWaiting();
        fake.complete(c.succeeded, c.message);
        EXPECT_EQ(run.outcome(), c.expected);
        EXPECT_EQ(fake.cancels(), 0);
        EXPECT_EQ(fake.capacityReads(), 2u);
    }
}

TEST(PurgeableSpace, TheTimeLimitStopsTheRecoveryAndKeepsWhatWasFreed) {
    for (const bool grew : {false, true}) {
        SCOPED_TRACE(grew);
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}, Capacity{grew ? 11 * GB : 10 * GB, 500 * GB}};
        Recovery run(fake, 600);
        fake.waitUntilWaiting();
        fake.advance(599s);
        EXPECT_EQ(fake.pendingTimers(), 1u);
        EXPECT_EQ(fake.cancels(), 0);
        fake.advance(1s);
        EXPECT_EQ(run.outcome(), grew ? "freed 1000000000" : kTimedOut);
        EXPECT_EQ(fake.cancels(), 1);  // the system's recovery was cancelled
        // A completion arriving after the time-out changes nothing.
        fake.complete(true);
    }
    // A limit of 0 (or less) sets the timer at once.
    FakeSystem fake;
    fake.capacities = {Capacity{10 * GB, 500 * GB}};
    Recovery run(fake, -3);
    fake.waitUntilWaiting();
    fake.advance(0s);
    EXPECT_EQ(run.outcome(), kTimedOut);
}

TEST(PurgeableSpace, TheFirstOfCompletionTimerAndCancellationWins) {
    // The completion first: the timer later finds the waiter done and cancels nothing.
    {
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}, Capacity{13 * GB, 500 * GB}};
        Recovery run(fake, 30);
        fake.waitUntilWaiting();
        fake.complete(true);
        EXPECT_EQ(run.outcome(), "freed 3000000000");
        fake.advance(30s);
        EXPECT_EQ(fake.cancels(), 0);
    }
    // The task's cancellation first: the system's recovery is cancelled and the cancellation is
    // thrown even though space was freed; the completion and the timer then change nothing.
    {
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}, Capacity{13 * GB, 500 * GB}};
        Recovery run(fake, 30);
        fake.waitUntilWaiting();
        run.stop.request_stop();
        EXPECT_EQ(run.outcome(), "cancelled");
        EXPECT_EQ(fake.cancels(), 1);
        fake.complete(true);
        fake.advance(30s);
        EXPECT_EQ(fake.cancels(), 1);
    }
    // A completion inside start, before the cancel closure was handed over: done at once; the
    // late cancel closure is called (a completed recovery ignores it) and the timer is harmless.
    {
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}, Capacity{10 * GB + 5, 500 * GB}};
        fake.completesAtOnce = true;
        Recovery run(fake, 30);
        EXPECT_EQ(run.outcome(), "freed 5");
        EXPECT_EQ(fake.cancels(), 1);
        fake.advance(30s);
        EXPECT_EQ(fake.cancels(), 1);
    }
}

TEST(PurgeableSpace, NothingStartsWithoutACapacityOrWhenCancelledEarly) {
    // Cancelled before the call: throws before the capacity is read.
    {
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}};
        std::stop_source stop;
        stop.request_stop();
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(recover("/", 600, fake.system()), concurrency::CancellationError);
        EXPECT_EQ(fake.capacityReads(), 0u);
        EXPECT_FALSE(fake.started());
    }
    // Cancelled between the first reading and the start: the pending cancellation resumes the
    // wait at once and nothing is started.
    {
        FakeSystem fake;
        fake.capacities = {Capacity{10 * GB, 500 * GB}};
        std::stop_source stop;
        fake.onFirstCapacity = [&] { stop.request_stop(); };
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(recover("/", 600, fake.system()), concurrency::CancellationError);
        EXPECT_FALSE(fake.started());
        EXPECT_EQ(fake.cancels(), 0);
    }
    for (const auto& capacity : {std::optional<Capacity>(), std::optional<Capacity>(Capacity{10, 0})}) {
        FakeSystem fake;
        fake.capacities = {capacity};
        try {
            recover("/", 600, fake.system());
            ADD_FAILURE() << "no error";
        } catch (const RecoveryError& error) {
            EXPECT_EQ(error, RecoveryError::unavailable());
            EXPECT_EQ(error.what(), kUnavailable);
        }
        EXPECT_FALSE(fake.started());
    }
    // The system does not start a recovery.
    FakeSystem fake;
    fake.capacities = {Capacity{10 * GB, 500 * GB}};
    fake.starts = false;
    Recovery run(fake, 600);
    EXPECT_EQ(run.outcome(), kUnavailable);
    EXPECT_EQ(fake.pendingTimers(), 0u);
}

TEST(PurgeableSpace, ThisSystemStartsNoRecovery) {
    try {
        recover("/", 600, System::live());
        ADD_FAILURE() << "no error";
    } catch (const RecoveryError& error) {
        EXPECT_EQ(error.kind(), RecoveryError::Kind::unavailable);
    }
}

}  // namespace
}  // namespace sorvanto
