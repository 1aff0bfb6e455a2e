#include <QCoreApplication>
#include <QObject>

#include <thread>

#include <gtest/gtest.h>

#include "orchestration/QueuedMainExecutor.h"

using namespace sorvanto;

namespace {

TEST(QueuedMainExecutor, WorkPostedFromAWorkerRunsOnTheContextsThreadAndIsDroppedWithoutIt) {
    int argc = 1;
    char name[] = "orchestration_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto context = std::make_unique<QObject>();
    QueuedMainExecutor executor(context.get());

    const auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    int runs = 0;
    std::thread worker([&] {
        executor.post([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
    });
    worker.join();
    EXPECT_EQ(runs, 0);  // queued, not run on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, mainThread);

    std::thread late([&] { executor.post([&] { ++runs; }); });
    late.join();
    context.reset();
    executor.post([&] { ++runs; });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

}  // namespace
