// The QML-facing session of the manager: a fresh screen per controller, the row style in force,
// the group the column scrolls to, alternate actions by row, and the manager's colours.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include <filesystem>
#include <memory>

#include "ui/manager/ManagerPalette.h"
#include "ui/manager/ManagerSession.h"
#include "ui/manager/host/DemoResults.h"

namespace sorvanto {
namespace {

// Qt allows one application object per process, so a later test reuses the first one.
// QGuiApplication keeps references to argc and argv, hence the statics, and the object is left
// alive until the process ends.
void ensureApp() {
    static int argc = 1;
    static char name[] = "ui_manager_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

class SessionTest : public ::testing::Test {
protected:
    // mkdtemp writes the real name over the XXXXXX in place, so pattern holds the created folder
    // afterwards. If it fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        ensureApp();
        std::string pattern = (std::filesystem::temp_directory_path() / "session-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // The session is released before the controller it was given, and the folder last. The
    // error_code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        session.reset();
        demo.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Opens the manager on the controller before a new session receives it, so the session starts
    // from the requested category and group. A second call in the same test destroys the earlier
    // controller and session, which leaves references from the earlier call dangling.
    ManagerSession& open(ModuleKind kind, std::vector<CleanCategory> categories,
                         std::optional<std::string> category = std::nullopt,
                         std::optional<std::string> group = std::nullopt) {
        demo = std::make_unique<DemoResults::Controller>(kind, std::move(categories), folder);
        demo->controller().openManager(category, group);
        session = std::make_unique<ManagerSession>();
        session->setController(&demo->controller());
        return *session;
    }
    // A fixed instant, so the demo results do not depend on the clock.
    static Date now() { return dateFromUnixSeconds(1'741'352'709); }

    std::string folder;
    std::unique_ptr<DemoResults::Controller> demo;
    std::unique_ptr<ManagerSession> session;
};

// Each row gives a list and the style its rows must have. The uninstaller, for example, shows a
// date, reserves room for the disclosure and always carries the badge, but has no detail.
TEST_F(SessionTest, RowStyleFollowsTheShownList) {
    const struct {
        ModuleKind module;
        const char* category;
        const char* detail;
        bool showsDate;
        bool reservesDisclosure;
        const char* smartBadge;
    } cases[] = {
        {ModuleKind::clutter, "duplicates", "breadcrumb", true, false, "hidden"},
        {ModuleKind::clutter, "largeFiles", "breadcrumb", true, false, "hidden"},
        {ModuleKind::applications, "uninstaller", "none", true, true, "always"},
        {ModuleKind::cleanup, "systemJunk", "text", false, true, "recommended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        // Only the clutter and applications builders take a time. Any other module in the table
        // falls through to cleanup.
        auto categories = c.module == ModuleKind::clutter        ? DemoResults::clutter(folder + "/home", now())
                          : c.module == ModuleKind::applications ? DemoResults::applications(folder + "/home", now())
                                                                 : DemoResults::cleanup(folder + "/home");
        // Each pass replaces the fixture's controller and session, so this reference is good for
        // one pass only.
        auto& s = open(c.module, std::move(categories), std::string(c.category));
        const QVariantMap style = s.rowStyle();
        EXPECT_EQ(style.value("detail").toString(), c.detail);
        EXPECT_EQ(style.value("showsDate").toBool(), c.showsDate);
        EXPECT_EQ(style.value("reservesDisclosure").toBool(), c.reservesDisclosure);
        EXPECT_EQ(style.value("smartBadge").toString(), c.smartBadge);
    }
}

TEST_F(SessionTest, RowStyleChangesWithTheCategory) {
    auto& s = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("duplicates"));
    QSignalSpy layouts(&s, &ManagerSession::layoutChanged);
    s.screen()->chooseCategory("largeFiles");
    // A lower bound, because one category change may announce the layout more than once.
    EXPECT_GE(layouts.count(), 1);
    EXPECT_EQ(s.screen()->columnsKind(), "filtered");
    EXPECT_EQ(s.rowStyle().value("smartBadge").toString(), "hidden");
    EXPECT_FALSE(s.rowStyle().value("groupsAppFiles").toBool());
}

// A listed group gives its row, while no group and an unknown group both give -1. Each session is
// read before the next open call destroys it.
TEST_F(SessionTest, InitialGroupRowNamesOnlyAListedGroup) {
    auto& opened = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("duplicates"),
                        std::string("dup-4"));
    EXPECT_EQ(opened.initialGroupRow(), 4);
    auto& unnamed = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("duplicates"));
    EXPECT_EQ(unnamed.initialGroupRow(), -1);
    auto& unknown = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("duplicates"),
                         std::string("no-such-group"));
    EXPECT_EQ(unknown.initialGroupRow(), -1);
}

TEST_F(SessionTest, EachControllerGetsAFreshScreen) {
    auto& s = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("largeFiles"));
    s.screen()->setQuery("pan");
    // Makes sure the query really narrowed the list, or the full list of 7 rows below would prove
    // nothing.
    ASSERT_EQ(s.screen()->items().rowCount(), 1);
    s.setController(nullptr);
    EXPECT_EQ(s.screen(), nullptr);
    // The same controller comes back, yet the query is empty and all 7 rows show: the search
    // belongs to the screen and does not survive it.
    s.setController(&demo->controller());
    ASSERT_NE(s.screen(), nullptr);
    EXPECT_EQ(s.screen()->query(), "");
    EXPECT_EQ(s.screen()->items().rowCount(), 7);
}

TEST_F(SessionTest, ScreenGoesWithItsController) {
    auto& s = open(ModuleKind::cleanup, DemoResults::cleanup(folder + "/home"));
    ASSERT_NE(s.screen(), nullptr);
    QSignalSpy changes(&s, &ManagerSession::controllerChanged);
    // Destroys the controller while the session still holds it, without a setController(nullptr)
    // first. The session has to notice by itself, clear both pointers and announce the change.
    demo.reset();
    EXPECT_EQ(s.screen(), nullptr);
    EXPECT_EQ(s.controllerObject(), nullptr);
    EXPECT_GE(changes.count(), 1);
}

TEST_F(SessionTest, AlternateActionByRow) {
    auto categories = DemoResults::cleanup(folder + "/home");
    CleanItem& item = categories[0].groups[0].items[0];
    item.alternateAction = AlternateItemAction{.primaryTitle = "Remove", .title = "Trash", .explanation = "Moves it."};
    // Copied because the categories are moved into the controller below, and the row can only be
    // found again by id.
    const std::string id = item.id;
    auto& s = open(ModuleKind::cleanup, std::move(categories));
    // The row methods take positions in the sorted list, so the order is fixed first and the
    // item's row is then looked up in it. If the item is not listed, row stays -1 and the
    // assertion after the loop ends the test.
    s.screen()->chooseSortKey("name");
    s.screen()->chooseAscending(true);
    int row = -1;
    for (int i = 0; i < s.screen()->items().rowCount(); ++i) {
        if (s.screen()->items().at(i)->id == id) row = i;
    }
    ASSERT_GE(row, 0);
    // Picks some other row: row 1 when the item is at 0, otherwise row 0. Only the changed item
    // may offer an alternate.
    EXPECT_FALSE(s.alternate(row == 0 ? 1 : 0).value("present").toBool());
    QVariantMap alternate = s.alternate(row);
    EXPECT_TRUE(alternate.value("present").toBool());
    EXPECT_EQ(alternate.value("primaryTitle").toString(), "Remove");
    EXPECT_EQ(alternate.value("title").toString(), "Trash");
    EXPECT_FALSE(alternate.value("usingAlternate").toBool());

    QSignalSpy revisions(&s, &ManagerSession::revisionChanged);
    s.setAlternate(row, true);
    EXPECT_GE(revisions.count(), 1);
    EXPECT_TRUE(s.alternate(row).value("usingAlternate").toBool());
    EXPECT_TRUE(demo->controller().selection().count(id));  // choosing an alternate selects the item
    s.setAlternate(row, false);
    EXPECT_FALSE(s.alternate(row).value("usingAlternate").toBool());
    // A missing key reads as false too, so an empty map is as good an answer here as an explicit
    // false.
    EXPECT_FALSE(s.alternate(99).value("present").toBool());
}

TEST_F(SessionTest, GroupSizeIsAnnouncedAlsoWhenZero) {
    auto categories = DemoResults::cleanup(folder + "/home");
    // Zeroes the second group before the controller takes the categories. A known group of size
    // zero must still give a text, "0 KB", whereas an unknown id gives an empty one.
    for (auto& item : categories[0].groups[1].items) item.size = 0;
    auto& s = open(ModuleKind::cleanup, std::move(categories));
    EXPECT_EQ(s.groupSizeText("userCaches"), "15 MB");
    EXPECT_EQ(s.groupSizeText("userLogs"), "0 KB");
    EXPECT_EQ(s.groupSizeText("elsewhere"), "");
}

TEST_F(SessionTest, ThemeAndVersionText) {
    auto& s = open(ModuleKind::applications, DemoResults::applications(folder + "/home", now()));
    // Checks only that the theme is filled in with a shape and a usable colour, so its actual
    // values can change without touching this test.
    const QVariantMap theme = s.theme();
    EXPECT_FALSE(theme.value("shape").toString().isEmpty());
    EXPECT_TRUE(theme.value("iconTop").value<QColor>().isValid());
    EXPECT_EQ(s.versionText("4.2.1"), "Version 4.2.1");
    // An empty version keeps the prefix and its trailing space.
    EXPECT_EQ(s.versionText(""), "Version ");
}

TEST(ManagerPaletteTest, ColoursAsTheManagerDrawsThem) {
    EXPECT_EQ(ManagerPalette::secondaryText(), QColor(190, 200, 226));
    // These two must stay the same colour, so changing one means changing the other.
    EXPECT_EQ(ManagerPalette::footerDetail(), ManagerPalette::secondaryText());
    EXPECT_EQ(ManagerPalette::selectedRow(), QColor(64, 78, 128));
    EXPECT_EQ(ManagerPalette::hoverRow(), QColor(48, 59, 100));
    EXPECT_EQ(ManagerPalette::controlFill(), QColor(48, 58, 97));
    EXPECT_EQ(ManagerPalette::accent(), QColor(169, 187, 255));
    EXPECT_EQ(ManagerPalette::badge(), QColor(89, 111, 231));
    EXPECT_EQ(ManagerPalette::primaryBottom(), QColor(67, 86, 191));
    EXPECT_EQ(ManagerPalette::primaryDisabled(), QColor(53, 65, 107));
    EXPECT_EQ(ManagerPalette::footer(), QColor(28, 35, 66));
    const QColor top = ManagerPalette::sheetTop();
    // The mask compares only the 24 colour bits, as the opacity is checked separately.
    EXPECT_EQ(top.rgb() & 0xFFFFFF, QColor(36, 43, 80).rgb() & 0xFFFFFF);
    // The tolerance leaves room for an alpha rounded to eight bits: 0.97 * 255 is 247.35, and 247
    // / 255 is about 0.9686.
    EXPECT_NEAR(top.alphaF(), 0.97, 0.005);
    EXPECT_NEAR(ManagerPalette::splitter().alphaF(), 0.10, 0.005);
}

}  // namespace
}  // namespace sorvanto
