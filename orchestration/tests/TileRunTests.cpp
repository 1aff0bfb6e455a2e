// A result tile's run (the selection narrowed to the tile's items, then the ordinary run) and
// the record of whether the last scan ran a malware scanner.

#include <QSignalSpy>

#include "orchestration/tests/ControllerHarness.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
using Phase = ModuleController::Phase;

namespace {

class TileRunTest : public ControllerTest {
protected:
    std::vector<std::string> performedIDs() {
        std::vector<std::string> ids;
        const auto calls = performer.callsSoFar();
        if (calls.empty()) return ids;
        for (const auto& item : calls.back().items) ids.push_back(item.id);
        return ids;
    }
};

TEST_F(TileRunTest, OnlyTheTilesSelectedItemsRunAndOthersStayDeselected) {
    // a and b are in the tile and selected, c is selected outside it, d is in the tile but not
    // selected, and x is an id the result does not hold.
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("systemJunk", {makeGroup("g", {makeItem("a", 10), makeItem("b", 20), makeItem("d", 40, false)})}),
         makeCategory("trashBins", {makeGroup("t", {makeItem("c", 30)})})});
    ASSERT_EQ(c.selection(), (std::set<std::string>{"a", "b", "c"}));
    const int revision = c.selectionRevision();
    QSignalSpy selectionChanges(&c, &ModuleController::selectionChanged);

    c.run(std::set<std::string>{"a", "b", "d", "x"});

    // One write of the selection, one new revision, then the run.
    EXPECT_EQ(selectionChanges.count(), 1);
    EXPECT_EQ(c.selectionRevision(), revision + 1);
    EXPECT_EQ(c.selection(), (std::set<std::string>{"a", "b"}));
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    EXPECT_EQ(performedIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(performer.callsSoFar().size(), 1u);
}

TEST_F(TileRunTest, ATileWithNothingSelectedStartsNoRun) {
    auto& c =
        makeWithResult(ModuleKind::cleanup,
                       {makeCategory("systemJunk", {makeGroup("g", {makeItem("a", 10), makeItem("b", 5, false)})})});
    c.run(std::set<std::string>{"b"});
    executor->runAll();
    EXPECT_EQ(c.phase(), Phase::results);
    EXPECT_TRUE(performer.callsSoFar().empty());
    EXPECT_TRUE(c.selection().empty());
}

TEST_F(TileRunTest, ATileRunAsksTheSameConfirmationsAsAnyRun) {
    CleanItem backup = makeItem("backup", 100, true, {"latest-backup", "device:Phone"});
    auto& c = makeWithResult(ModuleKind::cleanup,
                             {makeCategory("systemJunk", {makeGroup("iosBackups", {backup, makeItem("cache", 5)})})});
    c.setSelected({"backup"}, true);  // a latest backup is never pre-selected
    c.run(std::set<std::string>{"backup"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(performer.callsSoFar().empty());
    asked.front().answer(true);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    EXPECT_EQ(performedIDs(), (std::vector<std::string>{"backup"}));
}

TEST_F(TileRunTest, TheMalwareRecordFollowsTheScannersTheScanRanNotTheSettingSince) {
    services.isMalwareScanner = [](const ModuleScanner& scanner) {
        return dynamic_cast<const FakeThreatScanner*>(&scanner) != nullptr;
    };
    // The definition asks for the malware scanner only while the setting is on, as the
    // Protection module does.
    bool scanMalware = false;
    auto threats = std::make_shared<FakeThreatScanner>(
        [&](const ScanContext&, const ProgressCallback&) {
            time.advance(2s);
            return std::vector<CleanCategory>{};
        },
        executor);
    auto privacy = instantScanner({makeCategory("privacy", {makeGroup("safari", {makeItem("p", 10)})})});
    auto& c = make(definitionWith(ModuleKind::protection, [&, threats, privacy](const ScanContext&) {
        ModuleDefinition::Scanners scanners{privacy};
        if (scanMalware) scanners.push_back(threats);
        return scanners;
    }));
    EXPECT_FALSE(c.lastScanRanMalwareScanner());

    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_FALSE(c.lastScanRanMalwareScanner());
    scanMalware = true;  // switched on after the scan
    EXPECT_FALSE(c.lastScanRanMalwareScanner());

    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_TRUE(c.lastScanRanMalwareScanner());
    scanMalware = false;  // switched off after the scan
    EXPECT_TRUE(c.lastScanRanMalwareScanner());

    c.startOver();
    EXPECT_FALSE(c.lastScanRanMalwareScanner());
}

}  // namespace
