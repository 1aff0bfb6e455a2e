// The local snapshot listings of snapper and Timeshift read through a stand-in of their command
// lines, the strict forms that may reach a root command, and the removal commands.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/LocalSnapshots.h"
#include "tests/support/SnapshotToolStandIn.h"

namespace sorvanto::platform {
namespace {

using LocalSnapshots::Snapshot;
using LocalSnapshots::Tool;

test::SnapshotToolStandIn twoSnapperConfigs() {
    test::SnapshotToolStandIn standIn;
    standIn.snapper["root"] = {{1, "2026-12-18 04:23:24", "before upgrade", std::nullopt},
                               {12, "2026-12-18 05:00:00", "after upgrade", 1048576}};
    standIn.snapper["home"] = {{3, "2026-11-30 23:59:59", "timeline", std::nullopt}};
    return standIn;
}

TEST(LocalSnapshots, SnapperAndTimeshiftListingsGiveEverySnapshotWithDateAndSize) {
    auto standIn = twoSnapperConfigs();
    standIn.timeshift = {"0    >  2026-12-01_10-15-00  O     before the kernel update",
                         "1    >  2026-12-02_10-15-00  D"};
    const auto listing = LocalSnapshots::list({Tool::snapper, Tool::timeshift}, standIn.runner(), true);
    EXPECT_TRUE(listing.failures.empty());
    ASSERT_EQ(listing.snapshots.size(), 5u);
    // Configurations in snapper's order; the current state (number 0) is no snapshot.
    EXPECT_EQ(listing.snapshots[0].config, "home");
    EXPECT_EQ(listing.snapshots[1],
              (Snapshot{Tool::snapper, "root", "1", dateFromUnixSeconds(1797567804), std::nullopt, "before upgrade"}));
    EXPECT_EQ(listing.snapshots[2].size, 1048576);
    EXPECT_EQ(listing.snapshots[3].id, "2026-12-01_10-15-00");
    EXPECT_EQ(listing.snapshots[3].description, "before the kernel update");
    EXPECT_TRUE(listing.snapshots[3].date.has_value());
    EXPECT_EQ(listing.snapshots[4].description, "");
    // Root reads snapper's configurations directly; dates are asked for in UTC.
    EXPECT_EQ(standIn.calls[0],
              (std::vector<std::string>{"/usr/bin/snapper", "--no-dbus", "--jsonout", "list-configs"}));
    EXPECT_EQ(standIn.calls[1],
              (std::vector<std::string>{"/usr/bin/snapper", "--no-dbus", "--utc", "--jsonout", "-c", "home", "list"}));
}

TEST(LocalSnapshots, AnAccountWithoutTheSnapshotServiceGetsTheToolsOwnWords) {
    auto standIn = twoSnapperConfigs();
    const auto listing = LocalSnapshots::list({Tool::snapper}, standIn.runner(), false);
    EXPECT_TRUE(listing.snapshots.empty());
    EXPECT_EQ(listing.failures, std::vector<std::string>{"snapper: Failure (dbus fatal exception)."});
    standIn.systemBus = true;
    EXPECT_EQ(LocalSnapshots::list({Tool::snapper}, standIn.runner(), false).snapshots.size(), 3u);
}

// Names reach a command run as root: a row of any other form is skipped.
TEST(LocalSnapshots, OnlyStrictNamesAndNumbersMakeSnapshots) {
    EXPECT_EQ(LocalSnapshots::parseSnapperConfigs(
                  R"({"configs":[{"config":"root"},{"config":"-c"},{"config":"a b"},{"config":"../x"},)"
                  R"({"config":7},{"nothing":1},{"config":"home_2.b"}]})"),
              (std::vector<std::string>{"root", "home_2.b"}));
    const auto rows = LocalSnapshots::parseSnapperList(
        R"({"root":[{"number":0},{"number":-4},{"number":"5"},{"number":1.5},{"number":9999999999},)"
        R"({"number":7,"date":"2026-02-30 10:00:00"},{"number":8,"date":"2026-02-03 10:00:00","used-space":"x"}]})",
        "root");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "7");
    EXPECT_EQ(rows[0].date, std::nullopt);
    EXPECT_TRUE(rows[1].date.has_value());
    EXPECT_EQ(rows[1].size, std::nullopt);
    EXPECT_TRUE(LocalSnapshots::parseSnapperList("{not json", "root").empty());
    EXPECT_TRUE(LocalSnapshots::parseSnapperList(R"({"-x":[{"number":3}]})", "-x").empty());

    const auto timeshift = LocalSnapshots::parseTimeshiftList(
        "Num  Name  Tags  Description\n"
        "0  >  2026-12-01_10-15-00;reboot  O\n"
        "1  >  $(id)\n"
        "x  >  2026-12-01_10-15-00\n"
        "2  >  2026-12-01_10-15-0\n"
        "3  >  2026-12-01_10-15-00  B\n");
    ASSERT_EQ(timeshift.size(), 1u);
    EXPECT_EQ(timeshift[0].id, "2026-12-01_10-15-00");
    {
        // The name is the local time of the snapshot: three hours ahead of UTC, 10:15 there is
        // 07:15 UTC.
        const char* previous = std::getenv("TZ");
        const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("TZ", "UTC-3", 1);
        ::tzset();
        const auto local = LocalSnapshots::parseTimeshiftList("0  >  2026-12-01_10-15-00  O\n");
        if (saved) {
            ::setenv("TZ", saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        ASSERT_EQ(local.size(), 1u);
        EXPECT_EQ(local[0].date, dateFromUnixSeconds(1796109300));  // 2026-12-01 07:15:00 UTC
    }

    struct Case {
        Snapshot snapshot;
        std::optional<std::vector<std::string>> command;
    };
    const Case cases[] = {
        {{Tool::snapper, "root", "12"},
         std::vector<std::string>{"/usr/bin/snapper", "--no-dbus", "-c", "root", "delete", "12"}},
        {{Tool::timeshift, "", "2026-12-01_10-15-00"},
         std::vector<std::string>{"/usr/bin/timeshift", "--delete", "--snapshot", "2026-12-01_10-15-00", "--scripted"}},
        {{Tool::snapper, "root", "0"}, std::nullopt},
        {{Tool::snapper, "root", "012"}, std::nullopt},
        {{Tool::snapper, "--no-dbus", "3"}, std::nullopt},
        {{Tool::snapper, "root", "3 4"}, std::nullopt},
        {{Tool::timeshift, "", "--all"}, std::nullopt},
        {{Tool::timeshift, "root", "2026-12-01_10-15-00"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalSnapshots::removeCommand(c.snapshot), c.command) << c.snapshot.id;
    EXPECT_EQ(LocalSnapshots::thinCommand({{Tool::snapper, "-x", "4"}, {Tool::timeshift, "", "2026-12-01_10-15-00"}}),
              std::nullopt);
}

}  // namespace
}  // namespace sorvanto::platform
