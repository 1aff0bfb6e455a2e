// The manager's list models and screen state over a real controller: model invariants, role
// updates without resets on selection changes, the reactions to category and group changes,
// bulk selections, and the failed threat exclusion shown on the screen.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <memory>

#include "modules/protection/evidence/ThreatEvidence.h"
#include "modules/protection/exceptions/ThreatExceptions.h"
#include "platform/SizeFormat.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/ManagerFilters.h"
#include "ui/manager/SelectionControl.h"
#include "ui/manager/ManagerScreen.h"
#include "ui/manager/host/DemoResults.h"
#include "ui/manager/tests/TestApplication.h"

namespace sorvanto {
namespace {

// Drives a ManagerScreen over the controller of a DemoResults::Controller and reads the outcome
// back from the screen's models, its labels and the controller. A test builds its categories,
// hands them to open(), and then acts through the screen as a user would; signal spies are
// attached after open(), so they count only what the action under test causes. Screen and
// controller share the selection, so a change on one side must show on the other. The thumbnail
// cache is tested at the end without this fixture, on a picture of its own.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        managerTestApplication();
        // mkdtemp writes the unique name over the X's in place, so the string afterwards holds the
        // real folder. A failed ASSERT here keeps the test body from running without one.
        std::string pattern = (std::filesystem::temp_directory_path() / "manager-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // The screen is built over the controller that demo holds, so it has to go first.
    void TearDown() override {
        screen.reset();
        demo.reset();
        // With an error code remove_all reports a failure instead of throwing, so leftovers on
        // disk do not fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // The categories are taken by value: a caller that passes a named vector keeps its own copy to
    // compare with later. The returned reference is good until `screen` is reset or open() is
    // called again.
    ManagerScreen& open(ModuleKind kind, std::vector<CleanCategory> categories,
                        std::optional<std::string> category = std::nullopt,
                        std::optional<std::string> group = std::nullopt) {
        demo = std::make_unique<DemoResults::Controller>(kind, std::move(categories), folder);
        // The manager is opened before the screen exists, so the screen has to take its starting
        // category and group from the controller's state rather than from a change signal.
        demo->controller().openManager(category, group);
        screen = std::make_unique<ManagerScreen>(demo->controller());
        screen->setNow([] { return now(); });
        // No file manager answers and the opener accepts, so a reveal in a test never reaches the
        // real desktop. Tests that look at the calls set their own pair.
        screen->setRevealRuntime({[](const std::string&) { return false; }, [](const std::string&) { return true; }});
        // The casts give the four different model classes one pointer type, which the braced list
        // needs.
        for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&screen->items()),
                                          static_cast<QAbstractItemModel*>(&screen->categoryRows()),
                                          static_cast<QAbstractItemModel*>(&screen->groupRows()),
                                          static_cast<QAbstractItemModel*>(&screen->filterRows())}) {
            // The testers check the model rules on each change a test makes. In Fatal mode a
            // broken rule ends the whole test program instead of failing one expectation.
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Fatal));
        }
        return *screen;
    }
    // One fixed moment serves both the screen and the demo data, so rules that depend on age give
    // the same rows on each run.
    static Date now() { return dateFromUnixSeconds(1'741'352'709); }
    ModuleController& controller() { return demo->controller(); }

    std::string folder;
    std::unique_ptr<DemoResults::Controller> demo;
    std::unique_ptr<ManagerScreen> screen;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(ScreenTest, SelectionChangesUpdateRolesWithoutAReset) {
    auto& s = open(ModuleKind::cleanup, DemoResults::cleanup(folder + "/home"));
    ASSERT_EQ(s.items().rowCount(), 5);
    QSignalSpy resets(&s.items(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&s.items(), &QAbstractItemModel::dataChanged);
    QSignalSpy groupResets(&s.groupRows(), &QAbstractItemModel::modelReset);
    s.applySelection("deselectAll");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(groupResets.count(), 0);
    ASSERT_EQ(changes.count(), 1);  // one range for the whole list
    // The arguments of dataChanged are the top left and bottom right index, so rows 0 to 4 cover
    // the five items in a single signal.
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changes[0][1].toModelIndex().row(), 4);
    EXPECT_FALSE(s.items().data(s.items().index(0), ItemListModel::CheckedRole).toBool());
    EXPECT_EQ(s.selectLabel(), "None");
    s.toggle(2);
    EXPECT_EQ(changes.count(), 2);
    // A single toggle announces its own row only, from row 2 to row 2. One ticked row of five is
    // neither none nor all of them, hence "Custom" below.
    EXPECT_EQ(changes[1][0].toModelIndex().row(), 2);
    EXPECT_EQ(changes[1][1].toModelIndex().row(), 2);
    EXPECT_EQ(s.selectLabel(), "Custom");
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(ScreenTest, SmartlyAndSelectAllChangeTheControllerInBulk) {
    auto& s = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()));
    s.chooseCategory("largeFiles");
    ASSERT_EQ(s.columnsKind(), "filtered");
    QSignalSpy revisions(&controller(), &ModuleController::selectionRevisionChanged);
    s.applySelection("selectAll");
    // One setSelected call: one selection write, then one per id for the resource choices.
    const int perCall = revisions.count();
    // This bounds the signals by one bulk call: with ten rows at most 11 revisions. A loop that
    // called setSelected row by row would go past it.
    EXPECT_LE(perCall, 1 + s.items().rowCount());
    EXPECT_EQ(s.selectLabel(), "All");
    revisions.clear();
    s.applySelection("smartly");
    EXPECT_LE(revisions.count(), 2 * perCall);  // at most two calls, whatever the list's length
    EXPECT_EQ(s.selectLabel(), "None");         // no large file is pre-selected
}

TEST_F(ScreenTest, SelectedFilterRowRemovesUntickedRowsWithoutAReset) {
    auto& s = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()), std::string("largeFiles"));
    s.applySelection("selectAll");
    s.setFilterID("selected");
    const int before = s.items().rowCount();
    // More than two rows make row 1 an inner row with neighbours on both sides, and leave rows in
    // the list after the removal.
    ASSERT_GT(before, 2);
    QSignalSpy resets(&s.items(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(&s.items(), &QAbstractItemModel::rowsRemoved);
    // Everything was ticked by selectAll, so this toggle unticks row 1. The row then no longer
    // passes the "selected" filter and has to leave through rowsRemoved, which lets a view keep
    // its place where a reset would not.
    s.toggle(1);
    EXPECT_EQ(s.items().rowCount(), before - 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    // The "Selected" row's value follows the selection (summed sizes in the large files).
    bool found = false;
    for (int i = 0; i < s.filterRows().rowCount(); ++i) {
        const auto row = s.filterRows().get(i);
        if (row["id"] == "selected") {
            found = true;
            EXPECT_TRUE(row["selected"].toBool());
        }
    }
    // The check inside the loop runs only if the row exists; the flag turns a missing "selected"
    // row into a failure.
    EXPECT_TRUE(found);
}

TEST_F(ScreenTest, CategoryChangeResetsScreenStateButKeepsTheQuery) {
    auto& s = open(ModuleKind::clutter, DemoResults::clutter(folder + "/home", now()));
    // Opened without a category or a group, the manager starts on the duplicates.
    EXPECT_EQ(s.categoryID(), "duplicates");
    EXPECT_EQ(s.columnsKind(), "grouped");
    s.setShowKind("video");
    EXPECT_EQ(s.groupRows().rowCount(), 1);
    EXPECT_EQ(s.showValue(), "Videos");
    s.setQuery("holiday");
    s.chooseSortKey("name");
    s.chooseCategory("largeFiles");
    EXPECT_EQ(s.showKind(), "");
    EXPECT_EQ(s.filterID(), "all");
    // The sort key was "name" before the change, so "size" shows that the new category starts from
    // its own default.
    EXPECT_EQ(s.sortKey(), "size");
    EXPECT_EQ(s.query(), "holiday");
    EXPECT_FALSE(controller().managerGroupID().has_value());
    // The kept query still filters: no large file matches "holiday", so the list is empty and the
    // text speaks of the search rather than of an empty category.
    EXPECT_EQ(s.items().rowCount(), 0);
    EXPECT_EQ(s.emptyText(), "No items match your search");
}

TEST_F(ScreenTest, UpdatesLayoutFocusAndScreenshotAddresses) {
    auto& s = open(ModuleKind::applications, DemoResults::applications(folder + "/home", now()));
    EXPECT_EQ(s.columnsKind(), "updates");
    EXPECT_EQ(s.categoryColumnWidth(), 258);
    EXPECT_EQ(s.firstColumnWidth(), 300);
    const auto first = s.focusedUpdate();
    // With nothing focused yet, the first visible update is the one shown.
    EXPECT_EQ(first["id"].toString().toStdString(), s.visible().front()->id);
    const QVariantList shots = s.focusedUpdate()["screenshots"].toList();
    for (const auto& shot : shots) {
        // Neither plain http nor a non-address is ever loaded.
        EXPECT_TRUE(shot.toMap()["url"].toString().isEmpty());
    }
    s.setFocusedItemID(QString::fromStdString(s.visible().back()->id));
    EXPECT_EQ(s.focusedUpdate()["id"].toString().toStdString(), s.visible().back()->id);
    s.setQuery("zzz-nothing");
    // A query that hides every update leaves none to show, and the result is an empty map. The
    // chosen id is kept meanwhile, so clearing the query brings back the last update and not the
    // first.
    EXPECT_TRUE(s.focusedUpdate().isEmpty());
    s.setQuery("");
    EXPECT_EQ(s.focusedUpdate()["id"].toString().toStdString(), s.visible().back()->id);  // focus returns
}

TEST_F(ScreenTest, ManagerOpenedOnAGroupStartsOnItsFilter) {
    auto categories = DemoResults::applications(folder + "/home", now());
    categories.erase(categories.begin());  // the uninstaller alone
    // The group gets the id that open() asks for below, so that the request finds it in the one
    // category that is left.
    categories.front().groups.front().id = "unusedApps";
    auto& s = open(ModuleKind::applications, categories, std::nullopt, std::string("unusedApps"));
    // The group id "unusedApps" becomes the filter id "unused", and the rows then shown are those
    // that carry the tag of that name.
    EXPECT_EQ(s.filterID(), "unused");
    for (const auto* item : s.visible()) EXPECT_TRUE(item->tags.count("unused"));
    EXPECT_EQ(s.categoryColumnWidth(), 258);  // a lone filtered category keeps its column
}

TEST_F(ScreenTest, FailedThreatExclusionIsShownOnTheScreenAndStartsNoScan) {
    auto categories = DemoResults::cleanup(folder + "/home");
    // Evidence without content is enough to give the item a threat row, as the exclusion itself is
    // replaced below and never looks at it.
    categories.front().groups.front().items.front().threatEvidence = ThreatFindingEvidence{};
    auto& s = open(ModuleKind::protection, categories);
    int calls = 0;
    // Stands in for the real exclusion and throws, so the test sees how the screen handles a
    // refusal without writing an exception anywhere.
    s.setExcludeFinding([&](const CleanItem&) {
        ++calls;
        throw std::runtime_error("The files changed since the scan.");
    });
    QSignalSpy errors(&s, &ManagerScreen::actionErrorChanged);
    int row = -1;
    for (int i = 0; i < s.items().rowCount(); ++i) {
        // The row is looked up by its role, because the list has an order of its own and the first
        // item of the category need not be row 0. A row left at -1 fails the ASSERT that follows.
        if (s.items().data(s.items().index(i), ItemListModel::HasThreatRole).toBool()) row = i;
    }
    ASSERT_GE(row, 0);
    ASSERT_TRUE(controller().result().has_value());
    // A copy, not a reference: it has to stay as it was for the comparison after the failed
    // exclusion.
    const auto categoriesBefore = controller().result()->categories;
    s.excludeFinding(row);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errors.count(), 1);
    // The exception must not leave excludeFinding; its text ends up in actionError, announced
    // once, and the phase and the results stay as they were.
    EXPECT_TRUE(s.actionError().contains("The files changed since the scan."));
    EXPECT_EQ(controller().phase(), ModuleController::Phase::manager);
    EXPECT_EQ(controller().result()->categories, categoriesBefore);
    s.dismissError();
    EXPECT_TRUE(s.actionError().isEmpty());
}

TEST_F(ScreenTest, ThreatExclusionStoresAnExceptionInTheScannedHomeAndScansAgain) {
    const std::string home = folder + "/home";
    std::filesystem::create_directories(home + "/Library/Agent");
    const std::string program = home + "/Library/Agent/agent";
    // The program has to be on disk before the evidence is captured from its path.
    std::ofstream(program) << "#!/bin/sh\n";
    auto categories = DemoResults::cleanup(home);
    // A reference into the local vector. open() receives a copy of that vector, so the reference
    // is still good when the stored entries are compared at the end.
    auto& flagged = categories.front().groups.front().items.front();
    flagged.paths = {program};
    flagged.threatEvidence = ThreatEvidence::capture({program}, "Hidden unsigned executable", {}, {});
    ASSERT_TRUE(flagged.threatEvidence);
    auto& s = open(ModuleKind::protection, categories);
    int row = -1;
    for (int i = 0; i < s.items().rowCount(); ++i) {
        if (s.items().data(s.items().index(i), ItemListModel::HasThreatRole).toBool()) row = i;
    }
    ASSERT_GE(row, 0);
    // No replacement is set with setExcludeFinding here, so the screen's own exclusion runs and
    // writes its entry.
    s.excludeFinding(row);
    EXPECT_TRUE(s.actionError().isEmpty()) << s.actionError().toStdString();
    // The entries are read back from the demo home, which holds that the exception went to the
    // home that was scanned and not to that of the user who runs the tests.
    const auto entries = ThreatExceptions::entries(home);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(ThreatExceptions::contains(*flagged.threatEvidence, entries));
    // Unlike the failed exclusion, a stored one starts a scan, and the phase has already changed
    // when excludeFinding returns.
    EXPECT_EQ(controller().phase(), ModuleController::Phase::scanning);
}

TEST_F(ScreenTest, RevealFallsBackToTheParentFolder) {
    auto& s = open(ModuleKind::cleanup, DemoResults::cleanup(folder + "/home"));
    std::vector<std::string> shown, opened;
    // Replaces the pair that open() set: both record the address, the first refuses and the second
    // accepts, so one reveal passes through both steps.
    s.setRevealRuntime({[&](const std::string& url) {
                            shown.push_back(url);
                            return false;
                        },
                        [&](const std::string& url) {
                            opened.push_back(url);
                            return true;
                        }});
    s.reveal("/tmp/some folder/file #1.txt");
    ASSERT_EQ(shown.size(), 1u);
    // The space becomes %20 and the number sign %23, while the slashes stay. Left as it is, a #
    // would begin the fragment and cut the file name short.
    EXPECT_EQ(shown[0], "file:///tmp/some%20folder/file%20%231.txt");
    ASSERT_EQ(opened.size(), 1u);
    // The fallback opens the parent folder, encoded in the same way and without the file's name.
    EXPECT_EQ(opened[0], "file:///tmp/some%20folder");
}

// What the screen shows from its index and the controller's slots equals what the plain rules
// compute from the items, after every kind of selection change, in every category.
TEST_F(ScreenTest, FastPathsAgreeWithThePlainRules) {
    struct Case {
        ModuleKind kind;
        std::vector<CleanCategory> categories;
    };
    const std::string home = folder + "/home";
    std::vector<Case> cases;
    cases.push_back({ModuleKind::applications, DemoResults::applications(home, now())});
    cases.push_back({ModuleKind::clutter, DemoResults::clutter(home, now())});
    cases.push_back({ModuleKind::cleanup, DemoResults::cleanup(home)});
    for (auto& c : cases) {
        // Taken down in the reverse order of building: the testers watch the screen's models, and
        // the screen works on the controller that demo holds. open() then builds a new set for the
        // next module.
        testers.clear();
        screen.reset();
        demo.reset();
        auto& s = open(c.kind, c.categories);
        // Computes the expected values anew from the items and the controller's selection at each
        // call, so a screen value that an earlier step left stale shows up under that step's name.
        auto expectAgreement = [&](const std::string& step) {
            SCOPED_TRACE(step + " in " + s.categoryID().toStdString());
            const CleanCategory* shown =
                DataManagerView::shownCategory(s.categories(), controller().managerCategoryID());
            const auto footer = ManagerFooter::make(controller().definition(), s.categories(), shown,
                                                    controller().selectionSnapshot().items, controller().selection());
            EXPECT_EQ(s.footerText().toStdString(), footer.text);
            EXPECT_EQ(s.footerSize().toStdString(), footer.sizeText);
            EXPECT_EQ(s.buttonTitle().toStdString(), footer.buttonTitle);
            EXPECT_EQ(s.buttonEnabled(), footer.buttonEnabled);

            // The controller's selectionState is given items by value here, while isSmart works on
            // the pointers that visible() returns.
            std::vector<CleanItem> visible;
            for (const auto* item : s.visible()) visible.push_back(*item);
            const bool smart = SelectionControl::isSmart(s.visible(), controller().selection());
            EXPECT_EQ(s.selectLabel().toStdString(),
                      SelectionControl::label(smart, controller().selectionState(visible)));
            for (int row = 0; row < s.items().rowCount(); ++row) {
                const auto state = controller().itemSelectionState(*s.items().at(row));
                // A mixed item counts as checked too: off gives false and false for the two roles,
                // mixed gives true and true, and a fully selected item true and false.
                EXPECT_EQ(s.items().data(s.items().index(row), ItemListModel::CheckedRole).toBool(),
                          state != SelectionState::off);
                EXPECT_EQ(s.items().data(s.items().index(row), ItemListModel::MixedRole).toBool(),
                          state == SelectionState::mixed);
            }
            if (shown && s.columnsKind() == "filtered") {
                // The filter rows are computed from all items of the category, not just the
                // visible ones, so their values do not depend on which filter is set.
                std::vector<const CleanItem*> all;
                for (const auto& group : shown->groups) {
                    for (const auto& item : group.items) all.push_back(&item);
                }
                const auto rows = ManagerFilters::rows(shown->id, all, now());
                ASSERT_EQ(s.filterRows().rowCount(), static_cast<int>(rows.size()));
                for (int i = 0; i < s.filterRows().rowCount(); ++i) {
                    const auto& row = rows[static_cast<std::size_t>(i)];
                    EXPECT_EQ(s.filterRows().get(i)["id"].toString().toStdString(), row.id);
                    // Headers take up a row and so count towards the index, but have no value to
                    // compare.
                    if (row.isHeader) continue;
                    EXPECT_EQ(s.filterRows().get(i)["value"].toString().toStdString(),
                              ManagerFilters::rowValue(row, shown->id, all, controller().selection()))
                        << row.id;
                }
            }
            for (int i = 0; i < s.groupRows().rowCount(); ++i) {
                const auto groupID = s.groupRows().get(i)["id"].toString().toStdString();
                for (const auto& group : shown->groups) {
                    if (group.id != groupID) continue;
                    // From one selected byte on, the pill shows the selected size, written as
                    // SizeFormat writes it. With nothing selected, pill kind 1 must not appear.
                    const std::int64_t selected = controller().selectedSize(group);
                    if (selected >= 1)
                        EXPECT_EQ(s.groupRows().get(i)["pillText"].toString().toStdString(),
                                  SizeFormat::standard(selected));
                    else
                        EXPECT_NE(s.groupRows().get(i)["pillKind"].toInt(), 1);
                }
            }
        };
        for (const auto& category : s.categories()) {
            s.chooseCategory(QString::fromStdString(category.id));
            expectAgreement("shown");
            // The steps build on each other: after "selectAll" the toggle of row 1 unticks it,
            // which leaves a partial selection for "smartly" to replace.
            s.applySelection("selectAll");
            expectAgreement("select all");
            if (s.items().rowCount() > 1) {
                s.toggle(1);
                expectAgreement("one unticked");
            }
            s.applySelection("smartly");
            expectAgreement("smartly");
            s.setFilterID("selected");
            expectAgreement("selected row");
            // The "selected" filter is still set at this point, so this step takes away the very
            // rows that the list is showing.
            s.applySelection("deselectAll");
            expectAgreement("deselect all");
            // Back to the full list, so that the next step has a visible item to select whenever
            // the category has any.
            s.setFilterID("all");
            // Changes made elsewhere reach the screen on the next turn of the loop.
            controller().setSelected({s.visible().empty() ? std::string("none") : s.visible().front()->id}, true);
            // Without this turn of the loop the comparison would run before the screen has taken
            // over the controller's change.
            QCoreApplication::processEvents();
            expectAgreement("selected elsewhere");
        }
    }
}

TEST(ThumbnailCache, DecodesOncePerKeyAndKeepsWithinItsByteLimit) {
    managerTestApplication();
    std::string pattern = (std::filesystem::temp_directory_path() / "thumbs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/wide.png";
    // At four bytes a pixel the whole picture takes 320 x 214 x 4 = 273,920 bytes, so the limit of
    // 409,600 bytes below has room for one such picture but not for two.
    QImage wide(320, 214, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString(path)));
    ImageThumbnails::Cache cache(400 * 1024);
    const QImage square = ImageThumbnails::load(path, 160, true, cache);
    // Fitted into 160 the picture would be 160 by 107; the square has the shorter side, 107.
    EXPECT_EQ(square.size(), QSize(107, 107));
    const QImage fitted = ImageThumbnails::load(path, 1200, false, cache);
    // The asked side of 1200 is larger than the picture, which keeps its own size and is not
    // enlarged.
    EXPECT_EQ(fitted.size(), QSize(320, 214));
    // The square takes 107 x 107 x 4 = 45,796 bytes; with the 273,920 of the fitted one that makes
    // 319,716, within the limit, so both stay.
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_LE(cache.bytes(), 400u * 1024u);
    // A third picture pushes out least recently used ones until it fits (here both).
    ImageThumbnails::load(path, 300, false, cache);
    // At 300 wide the third picture takes roughly 241,000 bytes. Dropping the square alone would
    // leave about 515,000, still over 409,600, so the fitted one has to go as well.
    EXPECT_EQ(cache.count(), 1u);
    QImage probe;
    // The key holds the side, the square flag and the path, so one file can have several entries.
    // Finding this one shows that the newest entry is the one that stayed.
    EXPECT_TRUE(cache.find(ImageThumbnails::cacheKey(300, false, path), probe));
    EXPECT_LE(cache.bytes(), 400u * 1024u);
    // A file that is not there gives a null image and no exception.
    EXPECT_TRUE(ImageThumbnails::load(pattern + "/missing.png", 160, true, cache).isNull());
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace sorvanto
