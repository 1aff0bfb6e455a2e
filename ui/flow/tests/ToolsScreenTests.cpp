// The My Tools page's values: the cards of the two sections with their last-scan lines, the
// favourites written by the stars, and the scan times recorded as a tool's flow reaches its
// results.

#include <QVariantList>
#include <QVariantMap>

#include <unicode/locid.h>

#include "modules/tools/ToolScanHistory.h"
#include "orchestration/tests/ControllerHarness.h"
#include "ui/flow/ToolResultsRecorder.h"
#include "ui/flow/ToolsScreen.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
using Phase = ModuleController::Phase;

namespace {

class ToolsScreenTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }

    ToolsScreen::Source source() {
        ToolsScreen::Source s;
        s.defaults = defaults.get();
        s.now = [this] { return time.clock.now(); };
        s.home = "/Users/tester";
        s.timeZoneID = "UTC";
        return s;
    }

    static QStringList ids(const QVariant& cards) {
        QStringList list;
        for (const auto& card : cards.toList()) list << card.toMap().value("id").toString();
        return list;
    }
};

TEST_F(ToolsScreenTest, SectionsFollowFavouritesAndSearch) {
    defaults->setString("favoriteTools", "trashBins,,systemJunk,bogus,trashBins");
    ToolsScreen screen(source());
    auto sections = screen.sections();
    EXPECT_EQ(ids(sections.value("favorites")), (QStringList{"systemJunk", "trashBins"}));
    EXPECT_EQ(ids(sections.value("others")).size(), 15);
    EXPECT_TRUE(sections.value("showsTitles").toBool());

    screen.toggleFavorite("appLeftovers");
    EXPECT_EQ(defaults->stringValue("favoriteTools"), "appLeftovers,systemJunk,trashBins");
    EXPECT_EQ(ids(screen.sections().value("favorites")), (QStringList{"appLeftovers", "systemJunk", "trashBins"}));

    screen.setQuery("files old");
    EXPECT_EQ(ids(screen.sections().value("others")), QStringList{"largeFiles"});
    EXPECT_FALSE(screen.sections().value("showsTitles").toBool());
    screen.setQuery("zzz");
    EXPECT_TRUE(screen.sections().value("empty").toBool());

    for (const char* tool : {"appLeftovers", "systemJunk", "trashBins"}) screen.toggleFavorite(tool);
    EXPECT_EQ(defaults->stringValue("favoriteTools"), "");
}

TEST_F(ToolsScreenTest, CardsCarryTheirFolderAndLastScanLine) {
    ToolScanHistory::record(ToolKind::largeFiles, time.clock.now() - std::chrono::hours(24 * 3), *defaults);
    ToolsScreen screen(source());
    std::map<QString, QVariantMap> cards;
    for (const auto& card : screen.sections().value("others").toList())
        cards[card.toMap().value("id").toString()] = card.toMap();
    EXPECT_EQ(cards["largeFiles"].value("lastScan").toString(), "Last scan: 3 days ago");
    EXPECT_EQ(cards["systemJunk"].value("lastScan").toString(), "");
    EXPECT_EQ(cards["downloads"].value("folder").toString(), "/Users/tester/Downloads");
    EXPECT_EQ(cards["largeFiles"].value("folder").toString(), "/Users/tester");
    EXPECT_TRUE(cards["similarImages"].value("folderTool").toBool());
    EXPECT_FALSE(cards["systemJunk"].value("folderTool").toBool());
    EXPECT_EQ(cards["timeMachineSnapshots"].value("shape").toString(), "roundedSquare");
}

TEST_F(ToolsScreenTest, RecorderCountsEachArrivalAtResultsButNotThePhaseItFinds) {
    auto& c = make(definitionWith(ModuleKind::clutter, [this](const ScanContext&) {
        return ModuleDefinition::Scanners{instantScanner({makeCategory("c", {makeGroup("g", {makeItem("a", 1)})})})};
    }));
    c.startScan();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));

    ToolResultsRecorder recorder(ToolResultsRecorder::Source{defaults.get(), [this] { return time.clock.now(); }});
    recorder.setTool("largeFiles");
    recorder.setController(&c);
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::largeFiles, *defaults), std::nullopt);

    // Over to the results manager and back: a new arrival at the results.
    c.openManager(std::nullopt);
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::manager; }));
    time.advance(std::chrono::seconds(30));
    c.closeManager();
    ASSERT_TRUE(executor->runUntil([&] { return c.phase() == Phase::results; }));
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::largeFiles, *defaults), time.clock.now());
}

}  // namespace
