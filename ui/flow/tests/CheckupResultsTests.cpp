// The Checkup results screen over a live controller: the six tiles' texts for an empty result,
// without Full Disk Access and with tasks switched off; the checkbox cycle; Review's scope.

#include <QVariantList>
#include <QVariantMap>

#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/checkup/CheckupModule.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/UserDefaults.h"
#include "ui/flow/CheckupResults.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace {

class CheckupResultsTest : public ControllerTest {
protected:
    void TearDown() override {
        platform::UserDefaults::standard().remove(CheckupTasks::kDisabledKey);
        ControllerTest::TearDown();
    }
    static std::vector<std::pair<std::string, std::string>> texts(const CheckupResults& screen) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& tile : screen.tiles()) {
            const auto map = tile.toMap();
            list.emplace_back(map["value"].toString().toStdString(), map["caption"].toString().toStdString());
        }
        return list;
    }
    static QVariantMap tile(const CheckupResults& screen, int index) { return screen.tiles()[index].toMap(); }
};

TEST_F(CheckupResultsTest, AnEmptyResultShowsSixTilesWithoutControls) {
    auto& c = makeWithResult(ModuleKind::checkup, {});
    CheckupResults screen;
    screen.setControllerObject(&c);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(texts(screen), (std::vector<P>{{"No junk", "to clean"},
                                             {"No threats", "to remove"},
                                             {"No tasks", "to run"},
                                             {"No updates", "to install"},
                                             {"No duplicates", "to remove"},
                                             {"No large files", "to review"}}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(tile(screen, i)["showsCheckbox"].toBool());
        EXPECT_FALSE(tile(screen, i)["hasItems"].toBool());
    }
    EXPECT_EQ(tile(screen, 5)["heroModule"].toString(), "spaceMap");

    // Without Full Disk Access the two file tiles were not checked.
    screen.setFullDiskAccess("denied");
    EXPECT_EQ(texts(screen)[4], (P{"Not checked", "Needs Full Disk Access"}));
    EXPECT_EQ(texts(screen)[5], (P{"Not checked", "Needs Full Disk Access"}));
    EXPECT_EQ(texts(screen)[0], (P{"No junk", "to clean"}));

    // Switched off after the scan: the tile reads off the next time it is drawn.
    CheckupTasks::setEnabled(CheckupTask::updates, false, platform::UserDefaults::standard());
    EXPECT_EQ(texts(screen)[3], (P{"Off", "Disabled in Settings"}));
    // Every Cleanup switch that Settings offers here is off: so is the tile, whatever is stored
    // for the switches that can never apply on this system.
    for (CheckupTask task : CheckupCards::tasks(CheckupCard::cleanup)) {
        if (CheckupTasks::canApply(task)) CheckupTasks::setEnabled(task, false, platform::UserDefaults::standard());
    }
    EXPECT_EQ(texts(screen)[0], (P{"Off", "Disabled in Settings"}));
    EXPECT_DOUBLE_EQ(CheckupResults::tileWidth(993), 300.0);
}

TEST_F(CheckupResultsTest, TheCheckboxClearsThenAppliesTheSmartSelection) {
    auto& c = makeWithResult(
        ModuleKind::checkup,
        {makeCategory("systemJunk", {makeGroup("g", {makeItem("a", 2'000'000), makeItem("b", 1'000'000, false)})}),
         makeCategory("updater", {makeGroup("u", {makeItem("u1", 1, true, {"update"})})}),
         makeCategory("largeFiles", {makeGroup("l", {makeItem("movie", 70'000'000, false)})})});
    CheckupResults screen;
    screen.setControllerObject(&c);
    c.setSelection({"a", "b"});
    EXPECT_TRUE(tile(screen, 0)["checked"].toBool());
    EXPECT_EQ(tile(screen, 0)["value"].toString(), "3 MB of junk");
    screen.toggle(0);
    EXPECT_TRUE(c.selection().empty());
    EXPECT_EQ(tile(screen, 0)["value"].toString(), "2 MB of junk");
    screen.toggle(0);
    EXPECT_EQ(c.selection(), (std::set<std::string>{"a"}));
    // Updates never enter the smart selection, so the box selects every update.
    screen.toggle(3);
    EXPECT_TRUE(c.selection().count("u1"));
    // The Large Files box shows only once something of it is selected elsewhere.
    EXPECT_FALSE(tile(screen, 5)["showsCheckbox"].toBool());
    c.setSelected({"movie"}, true);
    EXPECT_TRUE(tile(screen, 5)["showsCheckbox"].toBool());
    screen.toggle(5);
    EXPECT_FALSE(c.selection().count("movie"));
}

// An update check that could not run says so on its tile after the scan, and still after a run of
// the rest, Review Remaining Items and Done: the remaining result keeps the category that says it.
TEST_F(CheckupResultsTest, AnUpdateCheckThatCouldNotRunStaysNotCheckedThroughReviewRemaining) {
    const DesktopUpdates::Check::Problem noBus{"packages", "noSystemBus", "There is no system bus."};
    auto& c =
        makeWithResult(ModuleKind::checkup,
                       {makeCategory("systemJunk", {makeGroup("g", {makeItem("a", 10), makeItem("b", 5, false)})}),
                        UpdaterScanner::checkCategory({noBus})});
    CheckupResults screen;
    screen.setControllerObject(&c);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(texts(screen)[3], (P{"Not checked", "No system bus"}));

    ASSERT_TRUE(runToCompletion(c));
    c.reviewRemaining();
    ASSERT_EQ(c.phase(), ModuleController::Phase::manager);
    c.closeManager();
    EXPECT_EQ(texts(screen)[3], (P{"Not checked", "No system bus"}));
    EXPECT_EQ(texts(screen)[0], (P{"5 bytes of junk", "to clean"}));
}

TEST_F(CheckupResultsTest, ReviewOpensTheManagerOnTheCardsCategories) {
    auto& c = makeWithResult(ModuleKind::checkup,
                             {makeCategory("systemJunk", {makeGroup("g", {makeItem("a", 1)})}),
                              makeCategory("largeFiles", {makeGroup("l", {makeItem("movie", 1, false)})})});
    CheckupResults screen;
    screen.setControllerObject(&c);
    screen.review(5);
    ASSERT_TRUE(c.managerScope().has_value());
    EXPECT_EQ(c.managerScope()->categoryIDs, std::set<std::string>{"largeFiles"});
    EXPECT_EQ(c.managerScope()->title, ModuleDefinition::make(ModuleKind::clutter).managerTitle);
}

}  // namespace
