// The main window as a user meets it: its QML loaded over a state driven by the test harness,
// shown on the display, and clicked.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/ShellLayout.h"
#include "app/tests/ShellHarness.h"
#include "permissions/PermissionCenter.h"
#include "kit/IconCache.h"
#include "kit/KitSetup.h"
#include "ui/flow/ActivityScreen.h"
#include "ui/manager/ManagerSession.h"

// The QML modules are linked statically, so each plugin has to be named once in the program, or
// its import fails when the QML is loaded. MainWindowMenuTests.cpp loads the same window and rests
// on these imports, so the two belong in one test program. The macro declares a function of the
// global namespace and so has to stand outside `sorvanto`.
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionModulePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)

namespace sorvanto::testsupport {
namespace {

using Phase = ModuleController::Phase;
namespace L = ShellLayout;

// Loads the real window over objects the test holds: SetUp makes the history, the engine and the
// permissions, show() the state and the window. A test that wants the window to start from its own
// definitions, defaults or recorded runs prepares them before it calls show().
class MainWindowViewTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // My Activity reads a history of the test's own, never the user's.
        activityStats = std::make_unique<StatsStore>(folder);
        // show() hands the window no history, so the activity screen made by the QML takes this
        // default source. The source holds a bare pointer to the store, which has to live until
        // TearDown clears the source.
        ActivityScreen::setDefaultSource({activityStats.get(), activityRuntime()});
        ensureGuiApplication();
        KitSetup::installApplication();
        engine = std::make_unique<QQmlEngine>();
        KitSetup::installEngine(*engine);
        ManagerSession::installEngine(*engine);
        // Written before the permission centre is made over the same defaults: with the
        // permissions granted as well, no setup is presented, which the first test checks.
        defaults->setBool(PermissionCenter::kSetupCompletedKey, true);
        // Work the centre posts for its main thread goes to permissionsMain, which no test here
        // runs, so none of it lands in the middle of a test.
        permissions = std::make_unique<PermissionCenter>(grantedPermissions(), *defaults,
                                                         PermissionCenter::Scheduling{.main = &permissionsMain}, false);
    }

    // The window goes before the engine that runs its QML, and the default source is cleared
    // before the store it points to is freed. The base class comes last, since the window was
    // loaded over its state.
    void TearDown() override {
        window.reset();
        engine.reset();
        ActivityScreen::setDefaultSource({});
        activityStats.reset();
        ShellTest::TearDown();
    }

    // Makes the state first, so whatever a test put into `definitions` or `defaults` beforehand is
    // what the window starts from. The fixture keeps the window: the reference holds until
    // TearDown or another call of show().
    QQuickWindow& show() {
        makeState();
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/App/MainWindow.qml")));
        // Initial properties are set before the component completes, so the window's bindings find
        // the state, the permissions and the application on their first evaluation.
        QObject* object = component.createWithInitialProperties({
            {QStringLiteral("appState"), QVariant::fromValue(state.get())},
            {QStringLiteral("permissions"), QVariant::fromValue(static_cast<QObject*>(permissions.get()))},
            {QStringLiteral("application"), QVariant::fromValue(static_cast<QObject*>(&commands))},
        });
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        EXPECT_TRUE(window);
        // Clicks are aimed at places in the shown window, so nothing goes on before the display
        // has exposed it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // The centre of a sidebar row, in window coordinates.
    QPoint rowCentre(ModuleKind module) const {
        // Asked at each call, because collapsing changes the sidebar's width and with it x, which
        // is counted back from the window's right edge. The height depends on the module alone, so
        // a row keeps its y when the sidebar collapses.
        const bool collapsed = state->sidebarCollapsed();
        const double x = L::kWindowWidth - L::sidebarWidth(collapsed) + L::kSidebarLeadingPadding + 26;
        return QPoint(static_cast<int>(x), static_cast<int>(L::rowTop(module) + L::kRowHeight / 2));
    }

    // Follows the sidebar's present state, so a test asks again after a click that may have
    // collapsed it and does not keep the old point.
    QPoint buttonCentre() const { return L::buttonCenter(state->sidebarCollapsed()).toPoint(); }

    // Fixed answers in place of the machine's own, so the screen's texts are the same wherever the
    // tests run. The volume has 1000 bytes with 100 free, which the screen words as "900 bytes of
    // 1 KB used".
    static ActivitySnapshot::Runtime activityRuntime() {
        ActivitySnapshot::Runtime runtime;
        runtime.startupVolume = [] { return std::optional<VolumeInfo>(VolumeInfo{"/", "Data", 1000, 100, 100}); };
        runtime.deviceName = [] { return std::string("Mac mini"); };
        return runtime;
    }

    std::unique_ptr<StatsStore> activityStats;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<PermissionCenter> permissions;
    concurrency::ManualExecutor permissionsMain;
    // A bare object given to the window as its `application`. MainWindowMenuTests.cpp gives one
    // with functions that count their calls.
    QObject commands;
    // Declared last and so destroyed first, before the engine and the objects its QML is bound to.
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(MainWindowViewTest, TheWindowIsFixedAndShowsNoSetupOnceCompletedWithAccess) {
    QQuickWindow& shown = show();
    EXPECT_EQ(shown.size(), QSize(1200, 720));
    // Equal limits are what keep a user from resizing the window.
    EXPECT_EQ(shown.minimumSize(), shown.maximumSize());
    EXPECT_TRUE(shown.flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(shown.title(), "Sorvanto");
    EXPECT_FALSE(permissions->isSetupPresented());
    // Showing the window made the selected module's controller, and only that one.
    EXPECT_NE(state->existingController(ModuleKind::checkup), nullptr);
    // existingController() only looks and makes nothing, so null here proves that the module was
    // left alone until somebody selects it.
    EXPECT_EQ(state->existingController(ModuleKind::cleanup), nullptr);
}

TEST_F(MainWindowViewTest, ClickingARowSelectsItsModule) {
    QQuickWindow& shown = show();
    // QTest delivers the click and handles its events before it returns, so the selection can be
    // read on the next line without a wait.
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::spaceMap));
    EXPECT_EQ(state->selection(), ModuleKind::spaceMap);
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myActivity));
    EXPECT_EQ(state->selection(), ModuleKind::myActivity);
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::cleanup));
    EXPECT_EQ(state->selection(), ModuleKind::cleanup);
}

TEST_F(MainWindowViewTest, TheBigButtonScansAndTheSidebarCollapses) {
    // The scanner is held at this gate, which the test leaves shut. The scan therefore cannot end
    // by itself between the two clicks, and the second one surely meets a running scan.
    auto release = gate();
    definitions[ModuleKind::checkup] = definitionWith(
        ModuleKind::checkup, [&](const ScanContext&) { return ModuleDefinition::Scanners{heldScanner({}, release)}; });
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, buttonCentre());
    // Taken once and used for both clicks: the same controller goes from scanning back to the
    // intro.
    ModuleController* checkup = state->existingController(ModuleKind::checkup);
    ASSERT_NE(checkup, nullptr);
    EXPECT_EQ(checkup->phase(), Phase::scanning);
    EXPECT_TRUE(state->sidebarCollapsed());

    // The button now stops the scan (it moved with the collapsing sidebar).
    QTest::mouseClick(&shown, Qt::LeftButton, {}, buttonCentre());
    EXPECT_EQ(checkup->phase(), Phase::intro);
}

TEST_F(MainWindowViewTest, MyActivityShowsTheStoreAndItsCardsOnlySelectModules) {
    // Recorded before the window exists, so the first snapshot already holds the run and the
    // threat. Sizes count in powers of ten: 2'000'000'000 bytes read "2 GB".
    activityStats->recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 2'000'000'000, 3);
    activityStats->setPendingThreats(1);
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myActivity));
    ASSERT_EQ(state->selection(), ModuleKind::myActivity);

    auto* screen = shown.findChild<ActivityScreen*>();
    ASSERT_NE(screen, nullptr);
    QVariantMap snapshot = screen->snapshot();
    EXPECT_EQ(snapshot["gradeTitle"].toString().toStdString(), "Critical");
    EXPECT_EQ(snapshot["cleanedTotal"].toString().toStdString(), "2 GB");
    EXPECT_EQ(snapshot["deviceName"].toString().toStdString(), "Mac mini");
    EXPECT_EQ(snapshot["usage"].toString().toStdString(), "900 bytes of 1 KB used");
    // One more than the four that an empty history gives in the "View All" test below. The pending
    // threat stands at the front of the list.
    EXPECT_EQ(snapshot["recommendationCount"].toString().toStdString(), "5 Recommendations");
    EXPECT_EQ(snapshot["recommendations"].toList().front().toMap()["id"].toString(), "threats");

    // A run recorded while the screen is up shows without any refresh.
    activityStats->recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 1'000'000'000, 1);
    // 2 GB and 1 GB make 3 GB. The snapshot is asked for again, since the map read above is a copy
    // from before the second run.
    EXPECT_EQ(screen->snapshot()["cleanedTotal"].toString(), "3 GB");

    // The front card opens the first recommendation's module, and nothing else changes.
    auto* front = shown.findChild<QQuickItem*>(QStringLiteral("frontCard"));
    ASSERT_NE(front, nullptr);
    const QPointF centre = front->mapToScene(QPointF(front->width() / 2, front->height() / 2));
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(state->selection(), ModuleKind::protection);
    // The two runs recorded above and no third: the card selected the module without running
    // anything that the history would count.
    EXPECT_EQ(activityStats->events().size(), 2u);
}

// Every activity's time row shows in full inside its card: the rows together make the total.
TEST_F(MainWindowViewTest, MyActivityShowsEveryTimeRowThatCountsInTheTotal) {
    // One run for each of six modules, so six rows are expected, the most crowded card of these
    // tests.
    const std::pair<ModuleKind, const char*> runs[] = {
        {ModuleKind::cleanup, "junk"},
        {ModuleKind::spaceMap, "spaceMap"},
        {ModuleKind::clutter, "largeFiles"},
        {ModuleKind::protection, "malware"},
        {ModuleKind::performance, "maintenance"},
        {ModuleKind::applications, "uninstall"},
    };
    // No bytes and no storage kind: a row of time saved has to appear for the activity itself,
    // without any storage freed.
    for (const auto& [module, activity] : runs) activityStats->recordRun(module, activity, StorageKind::none, 0, 4);
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myActivity));
    ASSERT_EQ(state->selection(), ModuleKind::myActivity);
    auto* list = shown.findChild<QQuickItem*>(QStringLiteral("timeSavedRows"));
    ASSERT_NE(list, nullptr);
    QList<QQuickItem*> rows;
    for (auto* child : list->childItems()) {
        // The list can hold children that are not rows, such as the repeater that makes them, so
        // rows are told by their name.
        if (child->objectName() == QStringLiteral("timeSavedRow")) rows.append(child);
    }
    ASSERT_EQ(rows.size(), 6);
    // A row's y is counted from the top of the list, so its lower edge compares directly with the
    // list's height. A row that exists but is cut off would pass the count above and fail here.
    for (auto* row : rows) EXPECT_LE(row->y() + row->height(), list->height()) << row->y();
    // The same check one level up, since a list taller than its card would hide rows that fit the
    // list.
    EXPECT_LE(list->y() + list->height(), list->parentItem()->height());
}

// Every information mark of My Activity explains its card: a click keeps the explanation shown,
// and no card's mark is silent.
TEST_F(MainWindowViewTest, MyActivityInformationMarksExplainTheirCards) {
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myActivity));
    ASSERT_EQ(state->selection(), ModuleKind::myActivity);
    QList<QQuickItem*> marks;
    // A lambda cannot name itself, so it is held in a std::function that it captures by reference
    // and calls for each child.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        // The named item is the area that takes the pointer. Its parent is the mark, which carries
        // `text` and `showing`, so visibility is asked of the parent.
        if (item->objectName() == QStringLiteral("infoMarkArea") && item->parentItem()->isVisible()) marks.append(item);
        for (auto* child : item->childItems()) collect(child);
    };
    collect(shown.contentItem());
    ASSERT_GE(marks.size(), 3) << "the health grade, storage cleaned and time saved";
    QStringList texts;
    for (auto* area : marks) {
        QQuickItem* mark = area->parentItem();
        const QString text = mark->property("text").toString();
        EXPECT_FALSE(text.isEmpty());
        texts << text;
        // Read before the pointer arrives, also for the second mark and those after it: explaining
        // one card must not open the explanation of another.
        EXPECT_FALSE(mark->property("showing").toBool());
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseMove(&shown, centre.toPoint());
        QTest::mouseClick(&shown, Qt::LeftButton, {}, centre.toPoint());
        EXPECT_TRUE(mark->property("showing").toBool()) << text.toStdString();
    }
    // Marks that repeat one text would pass the checks in the loop, so the distinct texts are
    // counted too.
    texts.removeDuplicates();
    EXPECT_GE(texts.size(), 3) << "the grade, the storage and the time each say their own";
}

TEST_F(MainWindowViewTest, ViewAllListsEveryRecommendationAndARowClosesTheListFirst) {
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myActivity));
    auto* stack = shown.findChild<QQuickItem*>(QStringLiteral("recommendationsStack"));
    auto* viewAll = shown.findChild<QQuickItem*>(QStringLiteral("viewAll"));
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(viewAll, nullptr);
    EXPECT_FALSE(stack->property("showingAll").toBool());
    auto centreOf = [](QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(viewAll));
    EXPECT_TRUE(stack->property("showingAll").toBool());

    // An empty history on a volume a tenth free: space, maintenance, malware scan, clutter.
    // The list lies in the window's overlay: the rows are found through the item tree.
    QList<QQuickItem*> rows;
    // findChild() follows the ownership of objects, which need not lead to what an open pop-up
    // shows. Walking childItems() from the content item follows what is drawn in the window.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("recommendationRow")) rows.append(item);
        for (auto* child : item->childItems()) collect(child);
    };
    collect(shown.contentItem());
    ASSERT_EQ(rows.size(), 4);
    // The whole list shows inside the window, and "View All" stays in sight beside it.
    const QRectF button(viewAll->mapToScene(QPointF(0, 0)), viewAll->size());
    for (auto* row : rows) {
        const QRectF box(row->mapToScene(QPointF(0, 0)), row->size());
        EXPECT_GE(box.top(), 0);
        EXPECT_LE(box.bottom(), shown.height()) << "a row past the window's bottom edge";
        EXPECT_FALSE(box.intersects(button)) << "a row over the button";
    }
    QQuickItem* last = rows.back();
    // The order of the item tree need not be the order on screen, so the lowest row is found by
    // its y. It is the clutter recommendation, last of the four.
    for (auto* row : rows) {
        if (row->mapToScene(QPointF(0, 0)).y() > last->mapToScene(QPointF(0, 0)).y()) last = row;
    }
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(last));
    EXPECT_FALSE(stack->property("showingAll").toBool());
    EXPECT_EQ(state->selection(), ModuleKind::clutter);
}

// The first shown item of that object name in the window's item tree, the overlay's included.
QQuickItem* shownItem(QQuickWindow& window, const QString& name) {
    // isVisible() is false as well for an item under a hidden parent, so a hidden namesake is
    // passed over and the search goes on to its siblings.
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == name && item->isVisible()) return item;
        for (auto* child : item->childItems()) {
            if (auto* found = find(child)) return found;
        }
        return nullptr;
    };
    return find(window.contentItem());
}

// Scene coordinates are the window's own here, so the point can be handed to QTest as it is.
QPoint centreOf(const QQuickItem& item) {
    return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

// "Choose Folder…" of the Space Map and Clutter intros goes through the folder chooser, the
// desktop's file dialog with its path field.
TEST_F(MainWindowViewTest, TheIntroPickersChooseFoldersThroughTheFolderChooser) {
    QQuickWindow& shown = show();
    for (const auto& [module, name] :
         {std::pair{ModuleKind::spaceMap, "diskPicker"}, std::pair{ModuleKind::clutter, "folderPicker"}}) {
        QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(module));
        ASSERT_EQ(state->selection(), module);
        QQuickItem* picker = nullptr;
        // The condition assigns on every poll: `picker` stays null until the selected module's
        // pane shows its picker, and then keeps the item found.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (picker = shownItem(shown, QString::fromLatin1(name))); })) << name;
        auto* chooser = picker->property("folderChooser").value<QObject*>();
        ASSERT_NE(chooser, nullptr) << name;
        // Compared by class name through the meta-object, so the chooser's header is not needed.
        // The picker is not clicked, and no file dialog opens during the test.
        EXPECT_STREQ(chooser->metaObject()->className(), "sorvanto::FolderChooser") << name;
    }
}

// Escape closes the scan configuration, as it closes the other sheets, also after one of its
// switches took the keyboard focus.
TEST_F(MainWindowViewTest, EscapeClosesTheScanConfiguration) {
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::protection));
    ASSERT_EQ(state->selection(), ModuleKind::protection);
    QQuickItem* button = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (button = shownItem(shown, QStringLiteral("configureScan"))); }));
    // A pop-up is an object but no item, so it is found through the button that owns it and not
    // with shownItem().
    auto* popover = button->findChild<QObject*>(QStringLiteral("configurePopover"));
    ASSERT_NE(popover, nullptr);

    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(*button));
    // `opened` turns true only when the opening transition is over, while `visible` stays true
    // until the closing one has ended. Waiting for each in turn keeps Escape from falling into an
    // animation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->property("opened").toBool(); }));
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->property("visible").toBool(); }));
    EXPECT_FALSE(button->property("showing").toBool());

    // Opened again, a switch clicked inside: Escape still closes it.
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(*button));
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->property("opened").toBool(); }));
    QQuickItem* toggle = shownItem(shown, QStringLiteral("privacySwitch"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(*toggle));
    QTest::mouseClick(&shown, Qt::LeftButton, {}, centreOf(*toggle));  // and back as it was
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->property("visible").toBool(); }));
}

// On a tool's results, the My Tools row of the sidebar leads back to the tools grid.
TEST_F(MainWindowViewTest, MyToolsRowLeadsFromAToolsResultsBackToTheGrid) {
    // Collapsed from the start, as a scan leaves it: the rows stay where they are.
    defaults->setBool(AppState::kCollapsedSidebarKey, true);
    QQuickWindow& shown = show();
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myTools));
    ASSERT_EQ(state->selection(), ModuleKind::myTools);
    // Started through the state and not by a click on a tool's card, since only the way back is
    // under test.
    state->startTool(ToolKind::trashBins, std::nullopt);
    ModuleController& tool = state->toolController(ToolKind::trashBins);
    ASSERT_TRUE(reach(tool, Phase::results));
    // Both loaders are shown items all the time; `active` tells which one has its content loaded.
    QQuickItem* flow = shownItem(shown, QStringLiteral("toolFlowLoader"));
    QQuickItem* grid = shownItem(shown, QStringLiteral("toolsGridLoader"));
    ASSERT_TRUE(flow && grid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->property("active").toBool(); }));
    EXPECT_FALSE(grid->property("active").toBool());

    // The row is already the selected one, so the selection does not change. What changes is that
    // the tool's flow is left and the grid loads again.
    QTest::mouseClick(&shown, Qt::LeftButton, {}, rowCentre(ModuleKind::myTools));
    EXPECT_EQ(state->currentFlowController(), nullptr);
    EXPECT_TRUE(grid->property("active").toBool());
    EXPECT_FALSE(flow->property("active").toBool());
}

// A result tile's file icon is the file-icon cache's picture of that very file: an application
// bundle shows the application glyph, not the icon of an unreadable path.
TEST_F(MainWindowViewTest, ATileFileIconShowsTheIconOfItsFile) {
    // A space, "&" and "#" are the characters that suffer in a URL. An unescaped "#" would begin
    // the fragment and leave only "Mail & Notes " of the name.
    const std::string app = folder + "/Applications/Mail & Notes #2.app";
    std::filesystem::create_directories(app + "/Contents");
    QQmlComponent component(engine.get());
    component.setData("import Sorvanto.Flow\nTileGroupIcon { theme: ({}) }", QUrl());
    std::unique_ptr<QObject> tile(component.createWithInitialProperties(
        {{QStringLiteral("icon"), QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")},
                                              {QStringLiteral("value"), QString::fromStdString(app)}}}}));
    ASSERT_TRUE(tile) << component.errorString().toStdString();
    auto* image = tile->findChild<QObject*>(QStringLiteral("tileFileIcon"));
    ASSERT_TRUE(image);
    // The text form of the URL keeps an escaped "#" escaped, so the remainder after the prefix
    // still carries the whole path.
    const QString source = image->property("source").toUrl().toString();
    const QString prefix = QStringLiteral("image://fileicon/");
    ASSERT_TRUE(source.startsWith(prefix)) << source.toStdString();
    FileIconProvider provider;
    QSize size;
    // Asks the provider as the QML engine does, with what follows the provider's name in the URL.
    const QImage shown = provider.requestImage(source.mid(prefix.size()), &size, QSize());
    EXPECT_EQ(shown, IconCache::icon(QString::fromStdString(app)));
    // Without this check the test could pass with both pictures being the fallback icon that a
    // lost path gives.
    EXPECT_NE(shown, IconCache::icon(QString())) << "the path was lost on the way";
}

}  // namespace
}  // namespace sorvanto::testsupport
