// The tiles over a live controller: what a scan ran decides the malware status tile, and the
// flow screen's tiles review and run through the controller.

#include <QVariantList>
#include <QVariantMap>

#include "orchestration/tests/ControllerHarness.h"
#include "ui/flow/FlowScreen.h"
#include "ui/flow/ResultHighlights.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
using Phase = ModuleController::Phase;

namespace {

class ResultTilesControllerTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        services.isMalwareScanner = [](const ModuleScanner& scanner) {
            return dynamic_cast<const FakeThreatScanner*>(&scanner) != nullptr;
        };
        FlowScreen::setHighlightBuilder(
            [](const ModuleController& c, const ScanResult& r) { return ResultHighlights::make(c, r); });
    }
    void TearDown() override {
        FlowScreen::setHighlightBuilder(nullptr);
        ControllerTest::TearDown();
    }

    static std::vector<std::string> tileIDs(const std::vector<ResultHighlight>& tiles) {
        std::vector<std::string> ids;
        for (const auto& tile : tiles) ids.push_back(tile.id);
        return ids;
    }
};

TEST_F(ResultTilesControllerTest, ASafeMacIsReportedOnlyWhenTheShownScanLookedForMalware) {
    // As the Protection module does, the malware scanner is part of a scan only while the
    // setting is on when the scan starts.
    bool scanMalware = false;
    auto threats = std::make_shared<FakeThreatScanner>(
        [&](const ScanContext&, const ProgressCallback&) { return std::vector<CleanCategory>{}; }, executor);
    auto privacy = instantScanner({makeCategory("privacy", {makeGroup("wifi", {makeItem("n", 0)})})});
    ModuleDefinition definition = definitionWith(ModuleKind::protection, [&, threats, privacy](const ScanContext&) {
        ModuleDefinition::Scanners scanners{privacy};
        if (scanMalware) scanners.push_back(threats);
        return scanners;
    });
    definition.actionTitle = "Remove";
    auto& c = make(definition);

    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(tileIDs(ResultHighlights::make(c, *c.result())), (std::vector<std::string>{"wifi"}));

    // Switching the setting on afterwards does not turn this scan into a malware scan.
    scanMalware = true;
    EXPECT_EQ(tileIDs(ResultHighlights::make(c, *c.result())), (std::vector<std::string>{"wifi"}));

    // A scan that did look, and found nothing, reports the safe Mac; switching the setting off
    // afterwards does not take that back.
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(tileIDs(ResultHighlights::make(c, *c.result())), (std::vector<std::string>{"malwareSafe", "wifi"}));
    scanMalware = false;
    const auto tiles = ResultHighlights::make(c, *c.result());
    ASSERT_EQ(tileIDs(tiles), (std::vector<std::string>{"malwareSafe", "wifi"}));
    EXPECT_TRUE(tiles[0].isStatus);
}

TEST_F(ResultTilesControllerTest, FlowScreenTilesFollowTheSelectionAndRunOnlyTheTilesSelectedItems) {
    auto& c = makeWithResult(
        ModuleKind::cleanup,
        {makeCategory("systemJunk", {makeGroup("userCaches", {makeItem("a", 2'000'000), makeItem("b", 3'000'000)}),
                                     makeGroup("xcodeJunk", {makeItem("x", 1'000'000, false)})}),
         makeCategory("trashBins", {makeGroup("t", {makeItem("t", 500'000)})})});
    FlowScreen screen;
    screen.setControllerObject(&c);

    auto tiles = screen.tiles();
    ASSERT_EQ(tiles.size(), 3);
    auto first = tiles[0].toMap();
    EXPECT_EQ(first["title"].toString(), QStringLiteral("5 MB of System Junk Found"));
    EXPECT_EQ(first["actionTitle"].toString(), QStringLiteral("Clean"));
    EXPECT_TRUE(first["tall"].toBool());
    EXPECT_TRUE(first["selected"].toBool());
    EXPECT_EQ(tiles[1].toMap()["id"].toString(), QStringLiteral("trashBins"));
    // The Xcode tile has nothing selected.
    EXPECT_EQ(tiles[2].toMap()["id"].toString(), QStringLiteral("xcodeJunk"));
    EXPECT_FALSE(tiles[2].toMap()["selected"].toBool());

    // The headline follows the selection.
    c.setSelected({"a"}, false);
    EXPECT_EQ(screen.tiles()[0].toMap()["title"].toString(), QStringLiteral("3 MB of System Junk Found"));

    // Review opens the manager on the tile's category and group.
    screen.reviewTile(2);
    EXPECT_EQ(c.phase(), Phase::manager);
    EXPECT_EQ(c.managerCategoryID(), std::optional<std::string>("systemJunk"));
    EXPECT_EQ(c.managerGroupID(), std::optional<std::string>("xcodeJunk"));
    c.closeManager();
    ASSERT_EQ(c.phase(), Phase::results);

    // The System Junk action runs its selected items only; the trash stays deselected.
    ASSERT_EQ(c.selection(), (std::set<std::string>{"b", "t"}));
    screen.runTile(0);
    EXPECT_EQ(c.selection(), (std::set<std::string>{"b"}));
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::complete; }));
    const auto calls = performer.callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].items.size(), 1u);
    EXPECT_EQ(calls[0].items[0].id, "b");
}

}  // namespace
