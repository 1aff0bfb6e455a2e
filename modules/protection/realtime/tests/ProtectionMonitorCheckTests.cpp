/*
 * Runs the batch check on real files laid out in the fixture's home and system folders, with the
 * fixture's engine. One test mixes applications, downloads and a launch item to pin the order, the
 * skipping and the effect of cancellation. The other covers autostart entries and units, where the
 * collector sees a whole folder but only the subject's finding may come back.
 */
#include "model/IgnoreList.h"
#include "modules/protection/collectors/tests/CollectorsFixture.h"
#include "modules/protection/realtime/ProtectionMonitorCheck.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"

namespace {

using collectors_fixture::CollectorsTest;
using sorvanto::IgnoreList;
using Subject = sorvanto::ProtectionMonitorEvents::Subject;
namespace Check = sorvanto::ProtectionMonitorCheck;

// Each subject that must stay silent has its own reason: no match, on the ignore list, or not on
// disk.
TEST_F(CollectorsTest, ABatchOfSubjectsIsCheckedByKindInAFixedOrder) {
    EXPECT_TRUE(Check::reports(std::set<Subject>{}, engine(), IgnoreList{}).empty());

    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string evilApp = mac.app(apps, {.name = "Evil", .bundleIdentifier = "com.evil.app"});
    const std::string fineApp = mac.app(apps, {.name = "Fine", .bundleIdentifier = "com.fine.app"});
    const std::string agents = mac.folder(mac.inHome("Library/LaunchAgents"));
    const std::string plist = launchPlist(agents + "/com.evil.agent.plist",
                                          "<key>Label</key><string>com.evil.agent</string>"
                                          "<key>Program</key><string>/nowhere/agent</string>");
    const std::string download = marked(mac.inHome("Downloads/tool.sh"));
    // Made the same way as the download that is reported, so only the ignore list can explain its
    // absence.
    const std::string ignored = marked(mac.inHome("Downloads/ignored.sh"));
    // "gone.sh" is never created and stands for a file deleted between its event and the check.
    const std::set<Subject> subjects = {
        Subject::launchItem(plist, agents), Subject::download(download),
        Subject::download(ignored),         Subject::download(mac.inHome("Downloads/gone.sh")),
        Subject::application(evilApp),      Subject::application(fineApp),
    };
    IgnoreList ignore;
    ignore.paths = {ignored};
    const auto reports = Check::reports(subjects, engine(), ignore);
    // Six subjects go in and three come out: the fine app, the ignored download and the missing
    // one drop away. The indexes below rely on the order application, download, launch item.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].finding.kind, sorvanto::ThreatFinding::Kind::application);
    EXPECT_EQ(reports[0].finding.name, "Evil");
    EXPECT_EQ(reports[0].finding.paths, (std::vector<std::string>{evilApp}));
    EXPECT_EQ(reports[0].item.id, "threat:" + evilApp);
    EXPECT_EQ(reports[1].finding.paths, (std::vector<std::string>{download}));
    // A launch item is recognised by its property list, not by `paths` as the two before it.
    EXPECT_EQ(reports[2].finding.plist, plist);
    for (const auto& report : reports) EXPECT_TRUE(report.item.threatEvidence) << report.item.id;

    // A cancelled task checks nothing more.
    std::stop_source stop;
    stop.request_stop();
    // The scope puts the stopped token in force for the calls that follow, so it must exist before
    // the check. The same subjects gave three reports above, so the empty result comes from the
    // cancellation.
    sorvanto::concurrency::TaskScope scope(sorvanto::concurrency::TaskContext{stop.get_token(), {}});
    EXPECT_TRUE(Check::reports(subjects, engine(), IgnoreList{}).empty());
}

// An autostart entry or a unit is checked as the scan checks its folder, and only the subject's
// own finding is reported.
TEST_F(CollectorsTest, AnAutostartEntryOrUnitIsCheckedAsTheScanChecksIt) {
    // One program serves both autostart entries and the unit, so each of the three has the same
    // reason to be found.
    const std::string agent = marked(mac.inHome(".local/share/.cache-helper/agent"));
    const std::string autostart = mac.folder(mac.inHome(".config/autostart"));
    const std::string units = mac.folder(mac.inHome(".config/systemd/user"));
    sorvanto::testsupport::DesktopEntrySpec spec;
    spec.id = "updater";
    spec.name = "Updater";
    spec.exec = agent + " --background";
    const std::string entry =
        mac.file(autostart + "/updater.desktop", sorvanto::testsupport::FakeLinux::desktopEntryText(spec));
    spec.id = "other";
    spec.exec = agent;
    // A neighbour that starts the same program but is not among the subjects. The collector reads
    // it with the folder, and the filter by path has to leave it out.
    mac.file(autostart + "/other.desktop", sorvanto::testsupport::FakeLinux::desktopEntryText(spec));
    const std::string unit =
        mac.file(units + "/sync.service",
                 sorvanto::testsupport::FakeLinux::userUnitText({"sync.service", "sync.service", agent}));
    // This unit is a subject too, but its command gives no finding, which shows that being named
    // by an event is not enough to be reported.
    const std::string harmless =
        mac.file(units + "/fine.service",
                 sorvanto::testsupport::FakeLinux::userUnitText({"fine.service", "fine.service", "/bin/true"}));

    const auto reports = Check::reports(
        std::set<Subject>{Subject::desktopLaunchItem(entry, autostart), Subject::desktopLaunchItem(unit, units),
                          Subject::desktopLaunchItem(harmless, units)},
        engine(), IgnoreList{});
    ASSERT_EQ(reports.size(), 2u);
    // Gathered in a set because this test pins which files are reported, not their order. With the
    // size of 2 checked above, neither can be missing or doubled.
    std::set<std::string> reported;
    for (const auto& report : reports) {
        EXPECT_EQ(report.finding.kind, sorvanto::ThreatFinding::Kind::launchItem);
        reported.insert(report.finding.paths.front());
    }
    EXPECT_EQ(reported, (std::set<std::string>{entry, unit}));
}

}  // namespace
