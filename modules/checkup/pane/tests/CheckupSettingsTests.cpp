/*
 * Checks the settings model against a defaults file in a temporary folder, then the QML view built
 * on top of it. The system root decides which switches exist, so the tests that count rows first
 * set it, either to "/" or to a fake Mac tree. Model tests change switches through setTaskEnabled
 * and compare both the rows and the stored list. The view test loads the pane in a QML engine and
 * walks its items.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "modules/checkup/CheckupTask.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"
#include "modules/checkup/pane/CheckupSettings.h"
#include "tests/support/FakeMac.h"

// The QML modules are linked in as static plugins. Without these references the linker may leave
// them out, and the import in the view test would fail.
Q_IMPORT_QML_PLUGIN(Sorvanto_CheckupPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace sorvanto {
namespace {

// Each test gets its own defaults file. The folder is declared first because the path of the
// defaults is built from it, and it is destroyed last.
class CheckupSettingsTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"checkup-pane"};
    platform::UserDefaults defaults{folder / "defaults.plist"};

    // Titles of the rows that are on, in row order; section 0 is Cleanup and 1 is the other
    // checks.
    std::vector<std::string> onTitles(const CheckupSettings& settings, int section) const {
        std::vector<std::string> titles;
        for (const auto& row : settings.sections()[section].toMap()["tasks"].toList()) {
            if (row.toMap()["on"].toBool()) titles.push_back(row.toMap()["title"].toString().toStdString());
        }
        return titles;
    }
};

using testsupport::ScopedSystemRoot;

// On this system the developer tools' junk, device backups, property-list preferences, deleted
// accounts and the cloud drive's trash can never apply: they are not offered, and "every task is off" means every task
// that is offered. Their stored values stay.
TEST_F(CheckupSettingsTest, SwitchesThatCanNeverApplyHereAreNotOffered) {
    ScopedSystemRoot root("/");
    // Stored before the model is made, since the constructor reads the list.
    defaults.setStringArray(CheckupTasks::kDisabledKey, {"backups"});
    CheckupSettings settings(defaults);
    const auto titles = onTitles(settings, 0);
    // Ten system-junk tasks, mail and three trash groups make 14; less the six that need a
    // Mac-shaped tree, 8 are left.
    EXPECT_EQ(titles.size(), 8u);
    for (const char* never : {"Language Files", "Xcode Junk", "iOS Device Backups", "Broken Preferences",
                              "Deleted Users", "Cloud Drive Trash"})
        EXPECT_EQ(std::find(titles.begin(), titles.end(), never), titles.end()) << never;
    // Switches off only what is offered. That allOff() then holds shows that it skips the hidden
    // tasks.
    for (CheckupTask task : CheckupTasks::all()) {
        if (CheckupTasks::canApply(task))
            settings.setTaskEnabled(QString::fromStdString(CheckupTasks::raw(task)), false);
    }
    EXPECT_TRUE(settings.allOff());
    const auto stored = defaults.stringArray(CheckupTasks::kDisabledKey);
    ASSERT_TRUE(stored);
    // The hidden "backups" entry survived every write, and the hidden "xcodeJunk" was not added by
    // any of them.
    EXPECT_NE(std::find(stored->begin(), stored->end(), "backups"), stored->end());
    EXPECT_EQ(std::find(stored->begin(), stored->end(), "xcodeJunk"), stored->end());
}

TEST_F(CheckupSettingsTest, EveryTaskStartsOnInTwoSections) {
    testsupport::FakeMac mac;
    // A root other than "/" is needed for all fourteen Cleanup switches to be offered.
    ScopedSystemRoot root(mac.root());
    CheckupSettings settings(defaults);
    const auto sections = settings.sections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap()["title"].toString(), "Cleanup");
    EXPECT_EQ(sections[1].toMap()["title"].toString(), "Other checks");
    EXPECT_EQ(onTitles(settings, 0).size(), 14u);
    // Index 11 follows the ten system-junk rows and mail, so this also checks the order of the
    // rows.
    EXPECT_EQ(onTitles(settings, 0)[11], "Trash");
    EXPECT_EQ(onTitles(settings, 1),
              (std::vector<std::string>{"Malware Removal", "Maintenance Tasks", "Application Updates",
                                        "Duplicate Downloads", "Large Files"}));
    EXPECT_FALSE(settings.allOff());
    EXPECT_TRUE(settings.reopenApps());
}

TEST_F(CheckupSettingsTest, SwitchesWriteASortedListAndTheWarningFollowsAllOff) {
    testsupport::FakeMac mac;
    ScopedSystemRoot root(mac.root());
    CheckupSettings settings(defaults);
    // Switched off in reverse alphabetical order, so the expected list shows the sorting and not
    // the order of the calls.
    settings.setTaskEnabled("updates", false);
    settings.setTaskEnabled("mail", false);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), (std::vector<std::string>{"mail", "updates"}));
    // Five rows less updates; mail belongs to the first section.
    EXPECT_EQ(onTitles(settings, 1).size(), 4u);
    for (CheckupTask task : CheckupTasks::all())
        settings.setTaskEnabled(QString::fromStdString(CheckupTasks::raw(task)), false);
    EXPECT_TRUE(settings.allOff());
    settings.setTaskEnabled("largeFiles", true);
    EXPECT_FALSE(settings.allOff());
    settings.setTaskEnabled("notATask", false);
    // All 19 were off and largeFiles came back on, which leaves 18. Had "notATask" been stored,
    // there would be 19.
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey)->size(), 18u);
}

TEST_F(CheckupSettingsTest, ReopenAppsStoresItsValue) {
    CheckupSettings settings(defaults);
    settings.setReopenApps(false);
    // Read from the defaults and not through the model, so the test proves that the value was
    // written.
    EXPECT_EQ(defaults.boolValue(CheckupSettings::kReopenKey), false);
    settings.setReopenApps(true);
    EXPECT_EQ(defaults.boolValue(CheckupSettings::kReopenKey), true);
}

// Inside the Settings window the pane's toggles, one per task that can apply on this system and
// the reopen option, draw as the window's own checkbox rows, not as the stock check box.
TEST(CheckupSettingsView, TogglesDrawAsTheSettingsCheckboxRows) {
    ScopedSystemRoot root("/");
    testsupport::TemporaryFolder home{"checkup-pane-view"};
    const platform::CurrentUserHomeScope homeScope(home.path());
    // Qt allows one application object per process, so it is made only where none exists. The
    // platform is chosen while that object is constructed, so the offscreen setting has to come
    // first.
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because the application keeps using argc and argv for as long as it lives, which
        // is beyond this test.
        static int argc = 1;
        static char name[] = "checkup_pane_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    {
        // The inner block destroys the view and then the engine while the home folder and the
        // system root set above still hold.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Sorvanto.CheckupPane\nCheckupSettingsView { width: 720; height: 520 }", QUrl());
        std::unique_ptr<QObject> view(component.create());
        ASSERT_TRUE(view) << component.errorString().toStdString();
        // The rows made by repeaters are found through the item tree.
        std::vector<QQuickItem*> items;
        // Walks childItems() and not the QObject children, because a repeater's rows hang in the
        // visual tree. It is a std::function so that the lambda can call itself.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            items.push_back(item);
            for (QQuickItem* child : item->childItems()) collect(child);
        };
        collect(qobject_cast<QQuickItem*>(view.get()));
        int rows = 0;
        for (QQuickItem* object : items) {
            // Tested by class name, which needs no private Qt header.
            EXPECT_FALSE(object->inherits("QQuickCheckBox")) << object->objectName().toStdString();
            if (object->objectName().startsWith(QStringLiteral("task_")) ||
                object->objectName() == QStringLiteral("reopenApps")) {
                ++rows;
                EXPECT_NE(object->objectName(), QStringLiteral("task_xcodeJunk"));
                for (const char* never : {"task_backups", "task_brokenPreferences", "task_deletedUsers",
                                          "task_iCloudTrash", "task_applicationLanguages"})
                    EXPECT_NE(object->objectName(), QString::fromUtf8(never));
                EXPECT_TRUE(object->findChild<QQuickItem*>(QStringLiteral("checkboxBox")))
                    << object->objectName().toStdString();
            }
        }
        // Eight Cleanup rows, five other checks and the reopen option make 14.
        EXPECT_EQ(rows, 8 + 5 + 1) << "the fourteen Cleanup switches but the six that never apply here";
    }
}

}  // namespace
}  // namespace sorvanto
