// The Settings panes over a private store: every control bound to its key both ways, the
// dependent toggles of the Menu page, the window's seven tabs, and the ignore list's edits as
// they reach a real clean.

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "cleaning/CleanupPerformer.h"
#include "platform/UserHome.h"
#include "model/PerformOptions.h"
#include "modules/checkup/CheckupTask.h"
#include "platform/SoundPlayer.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "settings/pane/IgnoreListChooser.h"
#include "settings/pane/IgnoreListModel.h"
#include "settings/pane/SettingsSupport.h"
#include "settings/pane/SettingsValue.h"
#include "settings/pane/SystemTray.h"
#include "permissions/Permissions.h"
#include "tests/support/FakeMac.h"
#include "kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_HealthAlertsPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_CheckupPanePlugin)

namespace sorvanto {
namespace settings_pane_tests {

using platform::UserDefaults;

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "settings_pane_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    KitSetup::installApplication();
}

// The desktop's tray as the test says, for the life of the scope.
struct TrayScope {
    explicit TrayScope(bool available) : saved(SystemTray::probe()) {
        SystemTray::probe() = [available] { return available; };
    }
    ~TrayScope() { SystemTray::probe() = saved; }
    std::function<bool()> saved;
};

// The permissions layer with its privacy controls on or off, for the life of the scope.
struct PrivacyScope {
    explicit PrivacyScope(bool on) : saved(Permissions::runtime()) {
        auto runtime = saved;
        runtime.privacyControls = on;
        Permissions::setRuntime(runtime);
    }
    ~PrivacyScope() { Permissions::setRuntime(saved); }
    Permissions::Runtime saved;
};

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        SettingsValue::setStore(&defaults);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        KitSetup::installEngine(*engine);
    }
    void TearDown() override {
        view.reset();
        engine.reset();
        SettingsValue::setStore(nullptr);
    }

    QObject* load(const QString& type) {
        QQmlComponent component(engine.get());
        component.setData(("import Sorvanto.Settings\n" + type + " {}").toUtf8(), QUrl());
        view.reset(component.create());
        EXPECT_TRUE(view) << component.errorString().toStdString();
        return view.get();
    }
    QObject* child(const QString& name) {
        auto* found = view ? view->findChild<QObject*>(name) : nullptr;
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // What a click does: the next state, then the user's signal.
    static void click(QObject* control) {
        QMetaObject::invokeMethod(control, "toggle");
        QMetaObject::invokeMethod(control, "toggled");
    }

    testsupport::TemporaryFolder folder{"settings-panes"};
    UserDefaults defaults{folder / "prefs.plist"};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> view;
};

struct ToggleCase {
    const char* pane;
    const char* control;
    const char* key;
    bool fallback;  // what shows with the key absent
};

TEST_F(PaneTest, EveryToggleIsBoundToItsKeyBothWays) {
    const ToggleCase cases[] = {
        {"GeneralSettings", "playSounds", "playSounds", true},
        {"ScanningSettings", "alwaysTrash", "alwaysTrash", false},
        {"ScanningSettings", "dryRun", "dryRun", false},
        {"MenuSettings", "showMenuBarIcon", "showMenuBarIcon", true},
        {"MenuSettings", "showCPU", "menu.showCPU", false},
        {"MenuSettings", "showRecommendations", "menu.showRecommendations", true},
        {"ProtectionSettings", "scanMalware", "protection.scanMalware", true},
        {"ProtectionSettings", "scanPrivacy", "protection.scanPrivacy", true},
        {"ProtectionSettings", "scanPermissions", "protection.scanPermissions", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pane) + " " + c.control);
        defaults.remove(c.key);
        defaults.setBool("showMenuBarIcon", true);  // keeps the Menu page's toggles enabled
        if (std::string(c.key) == "showMenuBarIcon") defaults.remove(c.key);
        load(c.pane);
        QObject* control = child(c.control);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->property("checked").toBool(), c.fallback) << "absent key";
        // Pane -> store.
        click(control);
        EXPECT_EQ(defaults.boolValue(c.key), !c.fallback);
        click(control);
        EXPECT_EQ(defaults.boolValue(c.key), c.fallback);
        // Store -> pane, written elsewhere while the pane is open.
        defaults.setBool(c.key, !c.fallback);
        EXPECT_EQ(control->property("checked").toBool(), !c.fallback);
        defaults.setBool(c.key, c.fallback);
        EXPECT_EQ(control->property("checked").toBool(), c.fallback);
    }
}

// The line under the sound switch says so where no sound server answers, and is gone where one
// does (asked again each time the page shows).
TEST_F(PaneTest, GeneralPaneSaysWhenNoSoundServerAnswers) {
    bool answers = false;
    platform::SoundPlayer::Player player;
    player.serverStatus = [&]() -> platform::SoundPlayer::Outcome {
        if (answers) return std::nullopt;
        return "no sound server answers: Not available";
    };
    platform::SoundPlayer::install(player);
    const struct Restore {
        ~Restore() { platform::SoundPlayer::install(std::nullopt); }
    } restore;
    load("GeneralSettings");
    auto* page = qobject_cast<QQuickItem*>(view.get());
    auto* note = qobject_cast<QQuickItem*>(child("noSoundNote"));
    ASSERT_TRUE(page && note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("text").toString(), "No sound server answers on this computer, so no sound plays.");
    answers = true;
    page->setVisible(false);
    page->setVisible(true);
    EXPECT_FALSE(note->isVisible());
}

struct PopUpCase {
    const char* control;
    const char* key;
    const char* fallback;
    const char* other;
};

TEST_F(PaneTest, EveryPopUpIsBoundToItsKeyBothWays) {
    const PopUpCase cases[] = {
        {"scanMode", "scanDepth", "balanced", "deep"},
        {"preserve", "similarImages.preservationPreference", "quality", "edited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        defaults.remove(c.key);
        load("ScanningSettings");
        QObject* row = child(c.control);
        ASSERT_TRUE(row);
        QObject* popUp = row->findChild<QObject*>("popUp");
        ASSERT_TRUE(popUp);
        const QStringList options = row->property("options").toStringList();
        EXPECT_EQ(popUp->property("currentIndex").toInt(), options.indexOf(c.fallback));
        QMetaObject::invokeMethod(row, "picked", Q_ARG(QVariant, QString(c.other)));
        EXPECT_EQ(defaults.stringValue(c.key), c.other);
        EXPECT_EQ(popUp->property("currentIndex").toInt(), options.indexOf(c.other));
        defaults.setString(c.key, c.fallback);
        EXPECT_EQ(popUp->property("currentIndex").toInt(), options.indexOf(c.fallback));
        // A stored value outside the options selects nothing and is not rewritten.
        defaults.setString(c.key, "Deep");
        EXPECT_EQ(popUp->property("currentIndex").toInt(), -1);
        EXPECT_EQ(defaults.stringValue(c.key), "Deep");
    }
}

TEST_F(PaneTest, MenuTogglesFollowTheMasterSwitchAndKeepTheirValues) {
    defaults.setBool("menu.showCPU", true);
    load("MenuSettings");
    auto* cpu = qobject_cast<QQuickItem*>(child("showCPU"));
    auto* recommendations = qobject_cast<QQuickItem*>(child("showRecommendations"));
    ASSERT_TRUE(cpu && recommendations);
    EXPECT_TRUE(cpu->isEnabled());
    click(child("showMenuBarIcon"));
    EXPECT_EQ(defaults.boolValue("showMenuBarIcon"), false);
    EXPECT_FALSE(cpu->isEnabled());
    EXPECT_FALSE(recommendations->isEnabled());
    EXPECT_DOUBLE_EQ(cpu->opacity(), 0.45);
    EXPECT_EQ(defaults.boolValue("menu.showCPU"), true);
    click(child("showMenuBarIcon"));
    EXPECT_TRUE(cpu->isEnabled());
    EXPECT_DOUBLE_EQ(cpu->opacity(), 1.0);
    EXPECT_TRUE(cpu->property("checked").toBool());
}

// Where the desktop has no system tray, the Menu page says that the menu's icon cannot appear
// and where the menu is found instead, and the window grows to hold the line; with a tray it
// says nothing of the kind. The answer is asked again when the page shows.
TEST_F(PaneTest, MenuPageSaysWhenTheDesktopHasNoTray) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available ? "a tray" : "no tray");
        const TrayScope tray(available);
        load("SettingsView");
        view->setProperty("currentIndex", 4);
        auto* note = qobject_cast<QQuickItem*>(child("noTrayNote"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->isVisible(), !available);
        EXPECT_TRUE(note->property("text").toString().contains("no system tray"));
        const int height = view->property("pageHeight").toInt();
        if (available) {
            EXPECT_EQ(height, 410);
        } else {
            auto* pages = qobject_cast<QQuickItem*>(child("settingsPages"));
            ASSERT_TRUE(pages);
            // The page's last line still lies inside the page.
            const double bottom = note->mapToItem(pages, QPointF(0, note->height())).y();
            EXPECT_LT(bottom, height);
            EXPECT_GE(height, 410);
        }
    }
    // The tray goes while the window stays open: the page says so when it shows again.
    TrayScope tray(true);
    load("MenuSettings");
    auto* page = qobject_cast<QQuickItem*>(view.get());
    auto* note = qobject_cast<QQuickItem*>(child("noTrayNote"));
    ASSERT_TRUE(page && note);
    EXPECT_FALSE(note->isVisible());
    SystemTray::probe() = [] { return false; };
    page->setVisible(false);
    page->setVisible(true);
    EXPECT_TRUE(note->isVisible());
}

// Full Disk Access is a section of the General page only where the system has such a
// permission: with the permissions layer's privacy controls off (this platform's live system)
// the page names no such access; switched on (as tests do) the section is back.
TEST_F(PaneTest, GeneralPaneShowsFullDiskAccessOnlyWhereTheSystemHasIt) {
    for (const bool privacy : {false, true}) {
        SCOPED_TRACE(privacy ? "privacy controls" : "none");
        const PrivacyScope scope(privacy);
        QQmlComponent component(engine.get());
        component.setData(R"(
            import QtQuick
            import Sorvanto.Settings
            Item {
                QtObject {
                    id: permissions
                    property string openAtLogin: "notDetermined"
                    property string systemHelper: "notDetermined"
                    property string fullDiskAccess: "granted"
                    property string loginError: ""
                    property string helperError: ""
                    function refresh() {}
                    function canOpenSettingsPane(pane) { return false }
                    function settingsPaneNote(pane) { return "" }
                }
                GeneralSettings { objectName: "general"; permissions: permissions }
            })",
                          QUrl());
        view.reset(component.create());
        ASSERT_TRUE(view) << component.errorString().toStdString();
        auto* section = qobject_cast<QQuickItem*>(child("fullDiskAccessSection"));
        auto* setup = child("setupDescription");
        ASSERT_TRUE(section && setup);
        EXPECT_EQ(section->isVisible(), privacy);
        EXPECT_EQ(setup->property("text").toString().contains("Full Disk Access"), privacy);
        std::function<bool(QQuickItem*)> namesAccess = [&](QQuickItem* item) {
            if (!item->isVisible()) return false;
            if (item->property("text").toString().contains("Full Disk Access")) return true;
            for (auto* below : item->childItems()) {
                if (namesAccess(below)) return true;
            }
            return false;
        };
        EXPECT_EQ(namesAccess(qobject_cast<QQuickItem*>(child("general"))), privacy);
    }
}

TEST_F(PaneTest, DepthFactsFollowTheChosenDepth) {
    load("ScanningSettings");
    auto* purpose = child("depthPurpose");
    auto* sizes = child("depthSizes");
    ASSERT_TRUE(purpose && sizes);
    EXPECT_EQ(purpose->property("text").toString(), "Recommended for everyday use.");
    EXPECT_EQ(sizes->property("text").toString(), "Large files over 52.4 MB, duplicates over 102 KB");
    defaults.setString("scanDepth", "deep");
    EXPECT_TRUE(purpose->property("text").toString().startsWith("Deep scans"));
}

TEST_F(PaneTest, WindowHasSevenTabsAndEachPageItsHeight) {
    // A desktop with a tray: the Menu page has no word on a missing one.
    const TrayScope tray(true);
    load("SettingsView");
    const QStringList names{"general", "scanning", "notifications", "checkup", "menu", "protection", "ignoreList"};
    const QStringList titles{"General", "Scanning", "Notifications", "Checkup", "Menu", "Protection", "Ignore List"};
    const int heights[] = {550, 480, 430, 520, 410, 610, 630};
    QObject* tabs = child("settingsTabs");
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->property("count").toInt(), 7);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        QQuickItem* tab = nullptr;
        QMetaObject::invokeMethod(tabs, "itemAt", Q_RETURN_ARG(QQuickItem*, tab), Q_ARG(int, i));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->objectName(), "tab-" + names[i]);
        EXPECT_EQ(tab->property("text").toString(), titles[i]);
        view->setProperty("currentIndex", i);
        EXPECT_EQ(view->property("pageHeight").toInt(), heights[i]);
    }
    view->setProperty("currentIndex", 0);
    EXPECT_EQ(view->property("pageHeight").toInt(), 550);
}

// The General pane reads every permission again, the notification authorisation included, each
// time it is shown: a grant made in the system's settings meanwhile shows on return.
TEST_F(PaneTest, GeneralPaneRefreshesThePermissionsEachTimeItIsShown) {
    QQmlComponent component(engine.get());
    component.setData(R"(
        import QtQuick
        import Sorvanto.Settings
        Item {
            property alias pane: pane
            property int refreshed: 0
            QtObject {
                id: permissions
                property string openAtLogin: "notDetermined"
                property string systemHelper: "notDetermined"
                property string fullDiskAccess: "granted"
                property string loginError: ""
                property string helperError: ""
                function refresh() { ++refreshed }
                function canOpenSettingsPane(pane) { return false }
                function settingsPaneNote(pane) { return "" }
            }
            GeneralSettings { id: pane; objectName: "general"; permissions: permissions }
        })",
                      QUrl());
    view.reset(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    auto* pane = qobject_cast<QQuickItem*>(child("general"));
    ASSERT_TRUE(pane);
    EXPECT_EQ(view->property("refreshed").toInt(), 1) << "made and shown";
    pane->setVisible(false);
    EXPECT_EQ(view->property("refreshed").toInt(), 1) << "hiding reads nothing";
    pane->setVisible(true);
    EXPECT_EQ(view->property("refreshed").toInt(), 2) << "shown again";
}

// The logs are shown only by the desktop's file manager service: without one the link says so and
// where the logs are, and nothing else is asked to open the folder. A temporary home keeps the
// folder it makes away from the runner's.
TEST_F(PaneTest, CleanupLogsAreShownOnlyByAFileManager) {
    QTemporaryDir home;
    const QByteArray previousState = qgetenv("XDG_STATE_HOME");
    const platform::CurrentUserHomeScope homeScope(home.path().toStdString());
    qunsetenv("XDG_STATE_HOME");
    auto& shower = SettingsSupport::folderShower();
    const auto live = shower;
    QStringList asked;
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "a file manager answers" : "none answers");
        asked.clear();
        shower = [&](const QString& url) {
            asked << url;
            return answers;
        };
        const QString problem = SettingsSupport::showCleanupLogs();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].startsWith(QUrl::fromLocalFile(home.path()).toString() + "/")) << asked[0].toStdString();
        EXPECT_TRUE(QDir(QUrl(asked[0]).toLocalFile()).exists());
        if (answers) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.startsWith("No file manager answered")) << problem.toStdString();
            EXPECT_TRUE(problem.endsWith(QUrl(asked[0]).toLocalFile())) << problem.toStdString();
        }
    }
    shower = live;
    if (previousState.isNull()) {
        qunsetenv("XDG_STATE_HOME");
    } else {
        qputenv("XDG_STATE_HOME", previousState);
    }
}

// With the error lines a desktop without a polkit agent shows, the page grows to hold its last
// section instead of cutting it off (with every section it can show: Full Disk Access too).
TEST_F(PaneTest, GeneralPaneGrowsWithItsErrorLines) {
    const PrivacyScope privacy(true);
    QQmlComponent component(engine.get());
    component.setData(R"(
        import QtQuick
        import Sorvanto.Settings
        Item {
            property alias pane: pane
            QtObject {
                id: permissions
                property string openAtLogin: "notDetermined"
                property string systemHelper: "notDetermined"
                property string fullDiskAccess: "granted"
                property string loginError: "Open at login could not be changed: no authentication agent answers on this desktop, so the change was not made."
                property string helperError: "The helper could not be allowed: no authentication agent answers on this desktop, so no password can be asked for."
                function refresh() {}
                function canOpenSettingsPane(pane) { return false }
                function settingsPaneNote(pane) { return "This desktop has no such setting; allow it where your system keeps its privacy settings." }
            }
            GeneralSettings { id: pane; objectName: "general"; permissions: permissions }
        })",
                      QUrl());
    view.reset(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    auto* pane = qobject_cast<QQuickItem*>(child("general"));
    auto* language = qobject_cast<QQuickItem*>(child("languageNote"));
    ASSERT_TRUE(pane && language);
    const double bottom = language->mapToItem(pane, QPointF(0, language->height())).y();
    EXPECT_GT(pane->implicitHeight(), 550);
    EXPECT_LE(bottom, pane->implicitHeight());
}

// Every tab's page is built and shows its controls: a page that failed to build would show
// nothing, as the Checkup page once did. Checkup shows a switch for each of its tasks.
TEST_F(PaneTest, EveryTabShowsItsControls) {
    load("SettingsView");
    auto* pages = qobject_cast<QQuickItem*>(child("settingsPages"));
    ASSERT_TRUE(pages);
    const QStringList names{"general", "scanning", "notifications", "checkup", "menu", "protection", "ignoreList"};
    ASSERT_EQ(pages->childItems().size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        view->setProperty("currentIndex", i);
        QCoreApplication::processEvents();
        QQuickItem* page = pages->childItems().at(i);
        ASSERT_TRUE(page->isVisible());
        int controls = 0;
        int taskSwitches = 0;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox");
            if (control && item->width() > 0 && item->height() > 0) {
                ++controls;
                if (item->objectName().startsWith("task_")) ++taskSwitches;
            }
            for (auto* below : item->childItems()) visit(below);
        };
        visit(page);
        EXPECT_GT(controls, 0);
        if (names[i] == "checkup") {
            // A task that can never apply on this system is not offered.
            const auto applicable = std::count_if(CheckupTasks::all().begin(), CheckupTasks::all().end(),
                                                  [](CheckupTask task) { return CheckupTasks::canApply(task); });
            EXPECT_EQ(taskSwitches, static_cast<int>(applicable));
        }
    }
}

// ---- ignore list ----

// The "+" panel: opens on the home folder in the dark appearance, and takes a file and a folder
// chosen together.
TEST_F(PaneTest, IgnoreListPanelTakesFilesAndFoldersSeveralAtOnce) {
    {
        IgnoreListChooser fromHome;
        EXPECT_EQ(fromHome.directory().absolutePath(), QDir::homePath());
        EXPECT_LT(fromHome.palette().color(QPalette::Window).lightness(), 80);
        EXPECT_GT(fromHome.palette().color(QPalette::WindowText).lightness(), 180);
        EXPECT_TRUE(fromHome.testOption(QFileDialog::DontUseNativeDialog));
    }
    const std::string place = folder / "place";
    ::mkdir(place.c_str(), 0755);
    ::mkdir((place + "/Projects").c_str(), 0755);
    ::close(::open((place + "/notes.txt").c_str(), O_WRONLY | O_CREAT, 0644));
    ::close(::open((place + "/other.txt").c_str(), O_WRONLY | O_CREAT, 0644));

    IgnoreListChooser chooser(QString::fromStdString(place));
    QAbstractItemView* list = nullptr;
    QFileSystemModel* model = nullptr;
    for (auto* view : chooser.findChildren<QAbstractItemView*>()) {
        if (auto* files = qobject_cast<QFileSystemModel*>(view->model())) {
            list = view;
            model = files;
            break;
        }
    }
    ASSERT_TRUE(list && model);
    // The model reads the folder on its own thread: wait for it, within an outer limit.
    // It may load other folders first (the home it opened on): wait until this one has its rows.
    const QModelIndex parent = model->index(QString::fromStdString(place));
    QElapsedTimer waited;
    waited.start();
    while (model->rowCount(parent) < 3 && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_EQ(model->rowCount(parent), 3);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    for (const char* name : {"Projects", "notes.txt"}) {
        const QModelIndex index = model->index(QString::fromStdString(place + "/" + name));
        list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    chooser.accept();
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    QStringList chosen = chooser.chosenPaths();
    chosen.sort();
    EXPECT_EQ(chosen,
              (QStringList{QString::fromStdString(place + "/Projects"), QString::fromStdString(place + "/notes.txt")}));
}

TEST_F(PaneTest, IgnoreListMergesWhatWasStoredElsewhereBeforeWriting) {
    defaults.setStringArray("ignoreList", {"/srv/b"});
    IgnoreListModel model;
    EXPECT_EQ(model.paths(), QStringList{"/srv/b"});
    // Another window (another store on the same file) changes the list while the pane is open.
    UserDefaults elsewhere{folder / "prefs.plist"};
    elsewhere.setStringArray("ignoreList", {"/srv/b", "/srv/z"});
    model.addPaths({"/srv/a"});
    EXPECT_EQ(defaults.stringArray("ignoreList"), (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/z"}));
    EXPECT_EQ(model.paths(), (QStringList{"/srv/a", "/srv/b", "/srv/z"}));

    elsewhere.setStringArray("ignoreList", {"/srv/a", "/srv/b", "/srv/y", "/srv/z"});
    model.select("/srv/b");
    model.remove();
    EXPECT_EQ(defaults.stringArray("ignoreList"), (std::vector<std::string>{"/srv/a", "/srv/y", "/srv/z"}));
    EXPECT_EQ(model.selection(), "");
}

TEST_F(PaneTest, IgnoreListEntriesAreKeptInTheExecutorsForm) {
    defaults.set("ignoreList", UserDefaults::Value(7));  // not a list: reads as empty
    IgnoreListModel model;
    EXPECT_TRUE(model.paths().isEmpty());
    model.addPaths({"/srv/x/../b/", "/srv//a", "/srv/b", "relative", "/srv/B"});
    EXPECT_EQ(defaults.stringArray("ignoreList"), (std::vector<std::string>{"/srv/B", "/srv/a", "/srv/b"}));
    model.addPaths({});
    EXPECT_EQ(model.paths().size(), 3);
}

// The list edited in the pane is what a real clean honours: an ignored folder survives, a
// neighbour whose name only starts the same is removed, and after the entry is removed from the
// pane the folder goes too.
TEST_F(PaneTest, IgnoreListProtectsAnItemInARealClean) {
    testsupport::FakeMac mac;
    platform::SystemPaths::setCurrent({mac.root()});
    const std::string kept = mac.folder(mac.inHome("Library/Caches/com.example.keep"));
    mac.file(kept + "/data", "keep");
    const std::string neighbour = mac.folder(mac.inHome("Library/Caches/com.example.keeper"));
    mac.file(neighbour + "/data", "go");

    IgnoreListModel model;
    model.addPaths({QString::fromStdString(kept + "/")});
    auto clean = [&](const std::vector<std::string>& paths) {
        std::vector<CleanItem> items;
        for (const auto& path : paths) {
            CleanItem item;
            item.id = item.name = path;
            item.paths = {path};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            items.push_back(item);
        }
        CleanupPreflight::Runtime runtime;
        runtime.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
        runtime.processCommands = [] { return std::vector<std::string>{}; };
        runtime.processExecutables = [] { return std::vector<std::string>{}; };
        runtime.reopenApplications = [](const auto&) {};
        SystemHelper::Client helper;
        helper.isEnabled = [] { return false; };
        helper.isReachable = [] { return false; };
        helper.measure = [](const std::string&) -> SystemHelper::Measurement {
            throw SystemHelper::Failure::unavailable();
        };
        helper.remove = [](const std::string&) -> SystemHelper::Removal { throw SystemHelper::Failure::unavailable(); };
        helper.roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{mac.root()});
        CleanupPerformer::Collaborators collaborators;
        collaborators.administratorExecutor = PrivilegedRunner::executeWithoutPrompt;
        return CleanupPerformer::perform(
            items, PerformOptions::current(defaults, mac.home()), {}, runtime, std::nullopt, helper,
            [](const ProgressUpdate&) {}, collaborators);
    };
    auto exists = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };

    const auto first = clean({kept, neighbour});
    EXPECT_TRUE(exists(kept + "/data"));
    EXPECT_FALSE(exists(neighbour));
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_EQ(first.failures[0].reason, "Path is on the Ignore List");

    model.select(QString::fromStdString(kept));
    model.remove();
    const auto second = clean({kept});
    EXPECT_FALSE(exists(kept));
    EXPECT_TRUE(second.failures.empty());
    platform::SystemPaths::setCurrent({});
}

}  // namespace settings_pane_tests
}  // namespace sorvanto
