// The Protection module end to end on a compromised Mac-shaped home: its real record with the
// real malware scanner (paced on the injected clock) through the module controller, the review
// (nothing selected, the status tile's flag set), a run that quarantines a launch agent through
// the module's own actions and the live cleaning executor, and a second scan and run that
// restore it from the quarantine group.

#include <gtest/gtest.h>

#include "cleaning/CleaningServices.h"
#include "modules/protection/module/ProtectionModule.h"
#include "modules/protection/module/tests/ProtectionFixture.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/UserDefaults.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace {

using namespace std::chrono_literals;
using testsupport::present;

// The scan fixture outside of gtest's own lifecycle, so that the controller's harness can be the
// test.
struct World : protection_fixture::ProtectionTest {
    void TestBody() override {}
    void open() { SetUp(); }
    void close() { TearDown(); }
    using ProtectionTest::mac;
    using ProtectionTest::marked;
    using ProtectionTest::options;
    using ProtectionTest::pacing;
    using ProtectionTest::rulesWithHash;
    using ProtectionTest::seed;
    using ProtectionTest::sources;
};

const CleanItem* findItem(const ScanResult& result, const std::function<bool(const CleanItem&)>& test) {
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (test(item)) return &item;
            }
        }
    }
    return nullptr;
}

class ProtectionEndToEnd : public testsupport::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        world.open();
        // Only the malware scan: the privacy and permission scanners have their own tests.
        auto& standard = platform::UserDefaults::standard();
        standard.setBool(ProtectionScanOptions::kPrivacyKey, false);
        standard.setBool(ProtectionScanOptions::kPermissionsKey, false);
        CleaningServices::fill(services, {});
        services.isMalwareScanner = ProtectionModule::isMalwareScanner;
        services.currentOptions = [this] { return world.options; };
    }
    void TearDown() override {
        auto& standard = platform::UserDefaults::standard();
        standard.remove(ProtectionScanOptions::kPrivacyKey);
        standard.remove(ProtectionScanOptions::kPermissionsKey);
        ControllerTest::TearDown();
        world.close();
    }

    ModuleController& makeProtection(const std::string& rules) {
        ProtectionModule::Runtime module = ProtectionModule::Runtime::live(RunningAppsGate::Presenter{});
        auto made = world.sources(rules);
        module.scanners.malware = [made] {
            return std::make_shared<const MalwareScanner>(made, ScanDepth::deep, 1200ms, 60ms);
        };
        module.routes.removeThreat = [](const CleanItem& item, const std::optional<std::string>& plist,
                                        const PerformOptions& runOptions) {
            MalwareScanner::RemovalRuntime runtime;
            runtime.stopServices = [](const std::vector<AppBackgroundService>&) {};
            runtime.processes.list = [] { return std::vector<ThreatProcesses::Process>{}; };
            return MalwareScanner::remove(item, plist, runOptions, runtime);
        };
        auto env = environment();
        env.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        controller = std::make_unique<ModuleController>(ProtectionModule::definition(module), *stats, env);
        controller->setContextProvider([this] {
            ScanContext context;
            context.home = world.mac.home();
            context.depth = ScanDepth::quick;
            return context;
        });
        controller->setOptionsProvider([this] { return world.options; });
        return *controller;
    }

    World world;
};

TEST_F(ProtectionEndToEnd, ScanQuarantineAndRestoreThroughTheController) {
    const auto bad = world.seed(false);
    ModuleController& c = makeProtection(world.rulesWithHash(bad.blocked));
    ASSERT_TRUE(scan(c));
    const ScanResult result = *c.result();
    ASSERT_EQ(result.categories.size(), 1u);
    EXPECT_EQ(result.categories[0].id, "malware");
    EXPECT_TRUE(c.lastScanRanMalwareScanner());
    EXPECT_TRUE(c.selection().empty()) << "nothing is selected after review";
    // The scan ran at depth deep although the context asked for quick: all ten reports, paced on
    // the scanner's clock, not the wall clock.
    EXPECT_GE(world.pacing.clock->now() - concurrency::Clock::time_point{}, 12s);
    for (const auto& path : {bad.blocked, bad.agent, bad.yara, bad.fetcher, bad.extension}) {
        EXPECT_TRUE(findItem(result, [&](const CleanItem& item) {
            return std::find(item.paths.begin(), item.paths.end(), path) != item.paths.end();
        })) << path;
    }
    const std::string headline = c.definition().headline(result);
    EXPECT_TRUE(headline.ends_with(" threats found on your computer.")) << headline;

    const CleanItem* agent =
        findItem(result, [&](const CleanItem& item) { return !item.paths.empty() && item.paths.front() == bad.agent; });
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(c.definition().runTitle({*agent}), "Quarantine");
    c.setSelected({agent->id}, true);
    ASSERT_TRUE(runAccepting(c));
    ASSERT_TRUE(c.report());
    EXPECT_TRUE(c.report()->failures.empty());
    EXPECT_FALSE(present(bad.agent));

    // A new scan lists the record in the quarantine group; restoring it puts the agent back.
    c.startOver();
    ASSERT_TRUE(scan(c));
    const CleanItem* record =
        findItem(*c.result(), [](const CleanItem& item) { return item.tags.count("quarantine") > 0; });
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(findItem(
        *c.result(), [&](const CleanItem& item) { return !item.paths.empty() && item.paths.front() == bad.agent; }));
    EXPECT_EQ(c.definition().runTitle({*record}), "Restore Files");
    c.setSelected({record->id}, true);
    ASSERT_TRUE(runAccepting(c));
    EXPECT_TRUE(c.report()->failures.empty());
    EXPECT_TRUE(present(bad.agent));
}

// This desktop's own place to start programs: an adware's autostart entry and its hidden
// program, found by the scan, quarantined together and put back together.
TEST_F(ProtectionEndToEnd, AnAutostartAdwareIsQuarantinedWithItsProgramAndRestored) {
    const std::string program = world.marked(world.mac.inHome(".local/share/.mediahelper/mediahelperd"));
    testsupport::DesktopEntrySpec spec;
    spec.id = "media-helper";
    spec.name = "Media Helper";
    spec.exec = program + " --tray";
    const std::string entry = world.mac.file(world.mac.inHome(".config/autostart/media-helper.desktop"),
                                             testsupport::FakeLinux::desktopEntryText(spec));
    const std::string bystander = world.mac.file(world.mac.inHome(".config/autostart/notes.desktop"),
                                                 "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/true\n");

    ModuleController& c = makeProtection(world.rulesWithHash(program));
    ASSERT_TRUE(scan(c));
    const CleanItem* item = findItem(
        *c.result(), [&](const CleanItem& made) { return !made.paths.empty() && made.paths.front() == entry; });
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->paths, (std::vector<std::string>{entry, program})) << "a known program goes with its entry";
    // The hidden program is one threat with its entry, not a second item of its own (the deep
    // walk of the data folder's hidden folders finds it too): selecting every threat fails nothing.
    std::vector<std::string> naming;
    std::vector<std::string> threats;
    for (const auto& category : c.result()->categories) {
        for (const auto& group : category.groups) {
            for (const auto& made : group.items) {
                if (made.tags.count("quarantine")) continue;
                threats.push_back(made.id);
                if (std::find(made.paths.begin(), made.paths.end(), program) != made.paths.end()) {
                    naming.push_back(made.id);
                }
            }
        }
    }
    EXPECT_EQ(naming, (std::vector<std::string>{item->id}));
    EXPECT_EQ(threats.size(), 1u);
    c.setSelected(threats, true);
    ASSERT_TRUE(runAccepting(c));
    ASSERT_TRUE(c.report());
    EXPECT_TRUE(c.report()->failures.empty()) << c.report()->failures.front().reason;
    EXPECT_FALSE(present(entry));
    EXPECT_FALSE(present(program));
    EXPECT_TRUE(present(bystander));

    c.startOver();
    ASSERT_TRUE(scan(c));
    const CleanItem* record =
        findItem(*c.result(), [](const CleanItem& made) { return made.tags.count("quarantine") > 0; });
    ASSERT_NE(record, nullptr);
    c.setSelected({record->id}, true);
    ASSERT_TRUE(runAccepting(c));
    EXPECT_TRUE(c.report()->failures.empty());
    EXPECT_TRUE(present(entry));
    EXPECT_TRUE(present(program));
}

}  // namespace
}  // namespace sorvanto
