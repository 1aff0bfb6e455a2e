// The running-app monitor (the panel's concerns row, the memory and hung-application alerts) on a
// Linux-shaped desktop: an application known by its desktop entry is watched under the entry's
// id and name.

#include <gtest/gtest.h>

#include "monitor/tests/RunningAppsFixture.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::monitor::fixture {

TEST(RunningAppsMonitor, AnApplicationOfADesktopEntryIsWatchedUnderItsEntrysName) {
    testsupport::FakeLinux tree;
    testsupport::ScopedEnvironment environment(tree.environment());
    testsupport::BrowserStandIn::installAt(tree.system("/usr/lib/notes/notes"));
    const auto entry = tree.systemDesktopEntry(
        {.id = "org.example.Notes", .name = "Notes", .exec = tree.system("/usr/lib/notes/notes") + " %U"});
    testsupport::BrowserStandIn notes({.argv = testsupport::BrowserStandIn::commandOf(entry, tree.searchPath())});

    RunningAppsHarness h;
    const std::string root = tree.root() + "/";
    h.env.runningApplications = [root] {
        auto apps = RunningAppsMonitor::liveApplications();
        std::erase_if(apps, [&](const RunningAppsMonitor::RunningApplication& app) {
            return !app.bundlePath || app.bundlePath->rfind(root, 0) != 0;
        });
        return apps;
    };
    // Every footprint is above the limit of so small a memory.
    h.physicalMemory = 1;
    auto& monitor = h.make();
    monitor.start();
    h.runJob();
    ASSERT_EQ(monitor.concerns().size(), 1u);
    const auto& concern = monitor.concerns()[0];
    EXPECT_EQ(concern.id, "org.example.Notes");
    EXPECT_EQ(concern.name, "Notes");
    EXPECT_EQ(concern.pid, notes.pid());
    EXPECT_EQ(concern.bundlePath, entry);
    EXPECT_TRUE(concern.startTime);
    EXPECT_TRUE(concern.footprint);
    monitor.stop();
}

}  // namespace sorvanto::monitor::fixture
