// The two action helpers the module's scan and runs share: the optional startup snapshot and the
// quit request before an application is replaced.

#include <gtest/gtest.h>

#include <stop_token>

#include "cleaning/RunningAppsGate.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallValidation.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace action_helpers_tests {

TEST(ActionHelpers, TheStartupSnapshotIsAbsentHereAndACancelledCallerIsCancelled) {
    EXPECT_FALSE(AppActions::optionalStartupSnapshot());
    std::stop_source cancel;
    cancel.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
    EXPECT_THROW(AppActions::optionalStartupSnapshot(), concurrency::CancellationError);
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
