// The two action helpers the module's scan and runs share: the optional startup snapshot and the
// quit request before an application is replaced.

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>

#include "cleaning/RunningAppsGate.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallValidation.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace action_helpers_tests {

// The snapshot is the inventory's capture; a capture that fails for any reason but cancellation
// gives none, and a cancelled caller is cancelled, during the capture as before it.
TEST(ActionHelpers, TheStartupSnapshotComesFromTheInventoryOrIsAbsentWhenItCannotBeRead) {
    struct Restore {
        ~Restore() { AppActions::installStartupCapture({}); }
    } restore;
    EXPECT_FALSE(AppActions::optionalStartupSnapshot()) << "no capture installed";

    BackgroundItemInventory::Snapshot snapshot;
    snapshot.records.push_back(BackgroundItemInventory::Record{});
    snapshot.records.back().identifier = "com.example.agent";
    int captures = 0;
    AppActions::installStartupCapture([&] {
        ++captures;
        return snapshot;
    });
    EXPECT_EQ(AppActions::optionalStartupSnapshot(), snapshot);
    EXPECT_EQ(captures, 1);

    AppActions::installStartupCapture(
        []() -> BackgroundItemInventory::Snapshot { throw std::runtime_error("administrator rights needed"); });
    EXPECT_FALSE(AppActions::optionalStartupSnapshot());

    std::stop_source cancel;
    AppActions::installStartupCapture([&]() -> BackgroundItemInventory::Snapshot {
        cancel.request_stop();
        concurrency::checkCancellation();
        return {};
    });
    {
        concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
        EXPECT_THROW(AppActions::optionalStartupSnapshot(), concurrency::CancellationError);
    }
    std::stop_source before;
    before.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{before.get_token(), nullptr});
    captures = 0;
    AppActions::installStartupCapture([&] {
        ++captures;
        return snapshot;
    });
    EXPECT_THROW(AppActions::optionalStartupSnapshot(), concurrency::CancellationError);
    EXPECT_EQ(captures, 0);
}

// An item without an application, narrowed to the application alone: only its bundle path is
// watched, and leaving it open is a failure that names it.
TEST(ActionHelpers, RequireQuitNarrowsToTheBundlePathAndFailsWhenTheUserLeavesItOpen) {
    const std::string appPath = "/Applications/Tool.app";
    CleanItem item;
    item.id = "update:" + appPath;
    item.name = "Tool";
    item.runningApplicationBundleIDs = {"com.example.tool.helper"};

    RunningProcess running;
    running.pid = 4242;
    running.startTime = 1;
    running.name = "Tool";
    running.bundleIdentifier = "com.example.tool";
    running.bundlePath = appPath;
    running.executablePath = appPath + "/Contents/MacOS/Tool";
    running.isApplication = true;
    running.isOwnedByUser = true;
    RunningAppsGate::Runtime runtime;
    runtime.applications = [&] { return std::vector<RunningProcess>{running}; };
    runtime.processes = [&] { return std::vector<RunningProcess>{running}; };
    runtime.isRunning = [](const RunningProcess&) { return true; };

    std::vector<RunningAppsGate::Request> shown;
    RunningAppsGate::Presenter leaveOpen;
    leaveOpen.present = [&](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime&) {
        shown.push_back(request);
        std::set<std::string> skipped;
        for (const auto& requirement : request.requirements) skipped.insert(requirement.id);
        return RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{skipped}};
    };
    try {
        AppActions::requireQuit(item, appPath, "Tool must be closed.", true, leaveOpen, runtime);
        FAIL() << "the application was left open";
    } catch (const RunningAppsGate::Failure& failure) {
        EXPECT_EQ(failure.kind(), RunningAppsGate::Failure::Kind::skipped);
        EXPECT_EQ(failure.name(), "Tool");
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].reason, "Tool must be closed.");
    ASSERT_EQ(shown[0].requirements.size(), 1u);
    const auto& requirement = shown[0].requirements[0];
    EXPECT_EQ(requirement.id, item.id);
    EXPECT_TRUE(requirement.bundleIdentifiers.empty());
    EXPECT_EQ(requirement.bundlePaths, std::set<std::string>{appPath});
    EXPECT_FALSE(requirement.includesNestedProcesses);
}

}  // namespace action_helpers_tests
}  // namespace sorvanto
