#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/concurrency/MainExecutor.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/TaskGroup.h"

using namespace sorvanto::concurrency;
using namespace std::chrono_literals;

namespace {

// Blocks a child until the test lets it go, or until its task is cancelled.
bool waitForCancellation(std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!isCancelled()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(TaskGroup, ReceivesResultsInCompletionOrder) {
    OnceResult<bool> releaseFirst;
    TaskGroup<int> group;
    group.add([&] {
        releaseFirst.wait();
        return 0;
    });
    group.add([] { return 1; });
    EXPECT_EQ(group.next(), 1);
    releaseFirst.set(true);
    EXPECT_EQ(group.next(), 0);
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroup, FirstErrorCancelsSiblingsAndIsRethrown) {
    std::atomic<bool> siblingSawCancel{false};
    auto run = [&] {
        TaskGroup<int> group;
        group.add([&] {
            siblingSawCancel = waitForCancellation();
            return 0;
        });
        group.add([]() -> int { throw std::runtime_error("boom"); });
        while (group.next()) {
        }
    };
    EXPECT_THROW(run(), std::runtime_error);
    // The group's destructor joined the sibling, so its verdict is final here.
    EXPECT_TRUE(siblingSawCancel);
}

TEST(TaskGroup, CancellingTheParentReachesRunningChildren) {
    std::atomic<bool> childSawCancel{false};
    OnceResult<bool> childStarted;
    Task parent = Task::detached([&] {
        TaskGroup<int> group;
        group.add([&] {
            childStarted.set(true);
            childSawCancel = waitForCancellation();
            return 0;
        });
        (void)group.next();
    });
    childStarted.wait(std::stop_token{});
    parent.cancel();
    parent.wait();
    EXPECT_TRUE(childSawCancel);
}

TEST(TaskGroup, ChildOfCancelledTaskStartsCancelled) {
    std::stop_source source;
    source.request_stop();
    TaskScope scope(TaskContext{source.get_token(), nullptr});
    TaskGroup<bool> group;
    group.add([] { return isCancelled(); });
    EXPECT_EQ(group.next(), true);
}

TEST(TaskGroup, ChildrenInheritTaskLocalValues) {
    static const TaskLocal<std::string> local;
    auto seen = local.withValue("bound", [] {
        TaskGroup<std::optional<std::string>> group;
        group.add([] { return local.get(); });
        return *group.next();
    });
    EXPECT_EQ(seen, "bound");
    EXPECT_EQ(local.get(), std::nullopt);
}

TEST(OnceResult, OnlyTheFirstDeliveryCounts) {
    OnceResult<int> result;
    EXPECT_TRUE(result.set(1));
    EXPECT_FALSE(result.set(2));
    EXPECT_FALSE(result.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(result.wait(), 1);
}

TEST(OnceResult, WaitEndsOnDeadlineOrCancellation) {
    OnceResult<int> result;
    EXPECT_EQ(result.waitUntil(std::chrono::steady_clock::now() + 10ms, std::stop_token{}), std::nullopt);
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(5ms);
        source.request_stop();
    });
    EXPECT_THROW(result.wait(source.get_token()), CancellationError);
}

TEST(OnceResult, DeliversAnErrorToTheWaiter) {
    OnceResult<int> result;
    result.fail(std::make_exception_ptr(std::runtime_error("failed")));
    EXPECT_THROW(result.wait(), std::runtime_error);
}

TEST(SerialQueue, RunsWorkOneAtATimeInOrder) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue("test.serial");
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        EXPECT_EQ(queue.sync([] { return 7; }), 7);
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(Sleep, StopsEarlyWhenCancelled) {
    std::stop_source source;
    source.request_stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleepFor(10s, source.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(sleepFor(1ms, std::stop_token{}));
}

TEST(ManualExecutor, RunsPostedWorkWhenDrivenIncludingWorkItPosts) {
    ManualExecutor executor;
    std::vector<int> ran;
    executor.post([&] {
        ran.push_back(1);
        executor.post([&] { ran.push_back(2); });
    });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(executor.runAll(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}
