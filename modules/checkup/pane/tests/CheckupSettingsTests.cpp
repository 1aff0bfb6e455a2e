#include <gtest/gtest.h>

#include <QVariantMap>

#include "modules/checkup/CheckupTask.h"
#include "modules/checkup/pane/CheckupSettings.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

class CheckupSettingsTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"checkup-pane"};
    platform::UserDefaults defaults{folder / "defaults.plist"};

    std::vector<std::string> onTitles(const CheckupSettings& settings, int section) const {
        std::vector<std::string> titles;
        for (const auto& row : settings.sections()[section].toMap()["tasks"].toList()) {
            if (row.toMap()["on"].toBool()) titles.push_back(row.toMap()["title"].toString().toStdString());
        }
        return titles;
    }
};

TEST_F(CheckupSettingsTest, EveryTaskStartsOnInTwoSections) {
    CheckupSettings settings(defaults);
    const auto sections = settings.sections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap()["title"].toString(), "Cleanup");
    EXPECT_EQ(sections[1].toMap()["title"].toString(), "Other checks");
    EXPECT_EQ(onTitles(settings, 0).size(), 14u);
    EXPECT_EQ(onTitles(settings, 0)[11], "Trash");
    EXPECT_EQ(onTitles(settings, 1),
              (std::vector<std::string>{"Malware Removal", "Maintenance Tasks", "Application Updates",
                                        "Duplicate Downloads", "Large Files"}));
    EXPECT_FALSE(settings.allOff());
    EXPECT_TRUE(settings.reopenApps());
}

TEST_F(CheckupSettingsTest, SwitchesWriteASortedListAndTheWarningFollowsAllOff) {
    CheckupSettings settings(defaults);
    settings.setTaskEnabled("updates", false);
    settings.setTaskEnabled("mail", false);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), (std::vector<std::string>{"mail", "updates"}));
    EXPECT_EQ(onTitles(settings, 1).size(), 4u);
    for (CheckupTask task : CheckupTasks::all())
        settings.setTaskEnabled(QString::fromStdString(CheckupTasks::raw(task)), false);
    EXPECT_TRUE(settings.allOff());
    settings.setTaskEnabled("largeFiles", true);
    EXPECT_FALSE(settings.allOff());
    settings.setTaskEnabled("notATask", false);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey)->size(), 18u);
}

TEST_F(CheckupSettingsTest, ReopenAppsStoresItsValue) {
    CheckupSettings settings(defaults);
    settings.setReopenApps(false);
    EXPECT_EQ(defaults.boolValue(CheckupSettings::kReopenKey), false);
    settings.setReopenApps(true);
    EXPECT_EQ(defaults.boolValue(CheckupSettings::kReopenKey), true);
}

}  // namespace
}  // namespace sorvanto
