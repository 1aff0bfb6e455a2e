/*
 * Exercises ParallelWork::map and mapAsync, which run a transform over a vector with a bounded
 * number of elements at a time and return the results in input order. The transforms note what
 * happens in counters and containers captured by reference, which the tests read once the call is
 * over. Where elements must overlap or finish in a set order, one waits on a OnceResult that
 * another sets, so the outcome does not hang on timing. Failure and cancellation are expected as
 * exceptions out of the call itself.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "model/ParallelWork.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Sleep.h"

using namespace sorvanto;
using concurrency::OnceResult;

namespace {

// Counts how many transforms run at once.
struct Width {
    std::atomic<int> now{0}, peak{0};
    // Raises peak without a lock. A failed exchange loads the current peak into p, and the loop
    // ends once p is at least n: with n = 3 and p = 2, losing to a thread that stored 4 makes p =
    // 4, and nothing is written.
    void enter() {
        int n = ++now;
        int p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
    }
    void leave() { --now; }
};

std::vector<int> range(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

}  // namespace

TEST(ParallelWorkBlocking, KeepsInputOrderAndBoundsTheWidth) {
    Width width;
    auto results = ParallelWork::map(range(200), 4, [&](int i) {
        width.enter();
        std::this_thread::yield();
        width.leave();
        return i * 2;
    });
    ASSERT_EQ(results.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i], i * 2);
    EXPECT_LE(width.peak.load(), 4);
}

TEST(ParallelWorkBlocking, SmallInputsOrNarrowWidthsRunOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    for (int w : {-3, 0, 1}) {
        // A plain vector is enough, because at these widths the transforms all run one after
        // another on this thread.
        std::vector<int> seen;
        auto results = ParallelWork::map(range(5), w, [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            seen.push_back(i);
            return i;
        });
        EXPECT_EQ(seen, range(5)) << "width " << w;
        EXPECT_EQ(results, range(5));
    }
    // One element leaves nothing to share out, so it stays on the caller even at width 8.
    auto one = ParallelWork::map(range(1), 8, [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        return i;
    });
    EXPECT_EQ(one, range(1));
    EXPECT_TRUE(ParallelWork::map(std::vector<int>{}, 8, [](int i) { return i; }).empty());
}

TEST(ParallelWorkBlocking, WidthLargerThanTheInputUsesOneWorkerPerItem) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    OnceResult<bool> allIn;
    std::atomic<int> entered{0};
    ParallelWork::map(range(3), 16, [&](int) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        // The counter reaches 3 exactly once, so allIn is set once. With fewer than three workers
        // at a time the wait below would never end, and the test would hang instead of failing.
        if (++entered == 3) allIn.set(true);
        allIn.wait(std::stop_token{});  // only possible when three workers run at once
        return 0;
    });
    // A thread id may be reused after its thread ends, but none of the three can end before all
    // have entered, so three ids mean three threads.
    EXPECT_EQ(threads.size(), 3u);
}

TEST(ParallelWorkAsync, ResultsInInputOrderAndOnResultInCompletionOrder) {
    // The first element is the slowest: it finishes only after the other two were reported.
    OnceResult<bool> othersReported;
    std::vector<std::pair<std::size_t, int>> reported;
    auto results = ParallelWork::map(
        range(3), 3,
        [&](std::size_t count, const int& value) {
            // There is no lock here, so the test depends on reports never overlapping.
            reported.emplace_back(count, value);
            if (count == 2) othersReported.set(true);
        },
        [&](int i) {
            // A map that held its reports back until every element was done would wait here
            // forever.
            if (i == 0) othersReported.wait();
            return i * 10;
        });
    EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));
    ASSERT_EQ(reported.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(reported[k].first, k + 1);
    // Element 0 gives 0 * 10 = 0 and must come last. The order of 10 and 20 between themselves is
    // left open.
    EXPECT_EQ(reported.back().second, 0);
}

TEST(ParallelWorkAsync, StartsInInputOrderWithBoundedWidth) {
    for (int w : {-1, 0, 1, 3}) {
        Width width;
        std::mutex mutex;
        std::vector<int> started;
        auto results = ParallelWork::mapAsync(range(40), w, [&](int i) {
            {
                std::lock_guard lock(mutex);
                started.push_back(i);
            }
            width.enter();
            std::this_thread::yield();
            width.leave();
            return i;
        });
        EXPECT_EQ(results, range(40));
        EXPECT_LE(width.peak.load(), std::max(1, w)) << "width " << w;
        // At width 3 the transforms may reach the lock in another order than they were started in,
        // so the recorded order is compared only when one runs at a time.
        if (w <= 1) {
            EXPECT_EQ(started, range(40)) << "one at a time is strictly in order";
        }
    }
}

TEST(ParallelWorkAsync, OptionalResultsKeepTheirSlots) {
    auto results = ParallelWork::mapAsync(range(4), 2, [](int i) -> std::optional<int> {
        if (i % 2) return std::nullopt;
        return i;
    });
    // An empty optional is a result like the others: it is not dropped, and the later values do
    // not move up.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], std::nullopt);
    EXPECT_EQ(results[2], 2);
    EXPECT_EQ(results[3], std::nullopt);
}

TEST(ParallelWorkAsync, FirstFailureStopsTheMapAndNothingMoreStarts) {
    std::atomic<int> started{0};
    int reports = 0;
    OnceResult<bool> zeroRuns;
    std::atomic<bool> zeroCancelled{false};
    EXPECT_THROW(ParallelWork::map(
                     range(100), 2, [&](std::size_t, const int&) { ++reports; },
                     [&](int i) -> int {
                         ++started;
                         if (i == 1) {
                             // Fail only once element 0 is running too, so that both children
                             // of the fill reach the transform whatever order they start in.
                             if (!zeroRuns.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                                     std::stop_token{}))
                                 ADD_FAILURE() << "element 0 never started";
                             throw std::runtime_error("element 1");
                         }
                         if (i == 0) {
                             zeroRuns.set(true);
                             // Ends early at the map's cancellation.
                             zeroCancelled = !concurrency::sleepFor(std::chrono::seconds(30));
                         }
                         return i;
                     }),
                 std::runtime_error);
    EXPECT_EQ(started.load(), 2);  // only the fill ran
    // Element 0 still returns a value after its sleep is cut short, but a map that has failed must
    // not report it.
    EXPECT_EQ(reports, 0);
    // Element 0 writes this flag, which lives in the test's own frame, so the map has to wait for
    // it to finish before throwing.
    EXPECT_TRUE(zeroCancelled.load()) << "the running element was not cancelled";
}

TEST(ParallelWorkAsync, EmptyInputCallsNothing) {
    bool called = false;
    auto results = ParallelWork::map(
        std::vector<int>{}, 4, [&](std::size_t, const int&) { called = true; },
        [&](int i) {
            called = true;
            return i;
        });
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(called);
}

TEST(ParallelWorkAsync, CancelledCallerFailsWithoutCallingTheTransform) {
    std::stop_source stop;
    stop.request_stop();
    // mapAsync is given no stop token; the scope is what ties the token to it. The stop was
    // requested before, so the map meets it before the first element.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    std::atomic<int> called{0};
    EXPECT_THROW(ParallelWork::mapAsync(range(5), 3,
                                        [&](int i) {
                                            ++called;
                                            return i;
                                        }),
                 concurrency::CancellationError);
    EXPECT_EQ(called.load(), 0);
}
