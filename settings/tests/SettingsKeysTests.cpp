/*
 * Checks the defaults that SettingsKeys registers in a preference store backed by a temporary
 * plist. Each test builds its own store, registers defaults and reads values back through typed
 * getters, or through object() where the presence of a value matters. Registered values act as
 * fallbacks held by one UserDefaults instance, while stored values go to the plist and take
 * precedence. The low-disk default alone is tested against varying volume capacities.
 */
#include <gtest/gtest.h>

#include "modules/clutter/SimilarImagePreference.h"
#include "settings/SettingsKeys.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using platform::UserDefaults;

// The folder must be declared before the defaults: members initialize in order, and the plist path
// is built from it.
struct Store {
    testsupport::TemporaryFolder folder{"settings-keys"};
    UserDefaults defaults{folder / "prefs.plist"};
};

constexpr std::int64_t kGB = 1'000'000'000;

TEST(SettingsKeys, EveryKeyHasItsEffectiveDefaultAfterRegistration) {
    Store s;
    SettingsKeys::registerDefaults(s.defaults, 500 * kGB);
    EXPECT_EQ(s.defaults.boolValue("showMenuBarIcon"), true);
    EXPECT_EQ(s.defaults.boolValue("playSounds"), true);
    EXPECT_EQ(s.defaults.stringValue("scanDepth"), "balanced");
    EXPECT_EQ(s.defaults.boolValue("dryRun"), false);
    EXPECT_EQ(s.defaults.boolValue("alwaysTrash"), false);
    EXPECT_EQ(s.defaults.boolValue("menu.showCPU"), false);
    EXPECT_EQ(s.defaults.boolValue("menu.showRecommendations"), true);
    EXPECT_EQ(s.defaults.boolValue("alerts.enabled"), false);
    EXPECT_EQ(s.defaults.boolValue("alerts.highMemory"), true);
    EXPECT_EQ(s.defaults.stringValue("similarImages.preservationPreference"), "quality");
    // Derived from the 500 GB capacity passed above, unlike the fixed trash default below.
    EXPECT_EQ(s.defaults.intValue("alerts.lowDiskGB"), 50);
    EXPECT_EQ(s.defaults.intValue("alerts.trashGB"), 2);
    for (const char* key :
         {"alerts.lowDisk.enabled", "alerts.trash.enabled", "alerts.externalDisk.enabled", "alerts.hungApps.enabled"}) {
        EXPECT_EQ(s.defaults.boolValue(key), true) << key;
    }
    // Left to their owners' fallbacks.
    EXPECT_FALSE(s.defaults.object("ignoreList"));
    // object() tells an absent key from one registered as false.
    EXPECT_FALSE(s.defaults.object("reopenAppsAfterCleaning"));
}

TEST(SettingsKeys, NothingIsWrittenAndStoredValuesWin) {
    Store s;
    ASSERT_TRUE(s.defaults.setInt("alerts.trashGB", 5));
    ASSERT_TRUE(s.defaults.setBool("playSounds", false));
    SettingsKeys::registerDefaults(s.defaults, std::nullopt);
    SettingsKeys::registerDefaults(s.defaults, std::nullopt);  // a second entry point changes nothing
    EXPECT_EQ(s.defaults.intValue("alerts.trashGB"), 5);
    EXPECT_EQ(s.defaults.boolValue("playSounds"), false);
    EXPECT_EQ(s.defaults.intValue("alerts.lowDiskGB"), 100);  // capacity unreadable

    // Another store on the same file sees only what was stored, never the registrations.
    UserDefaults other{s.folder / "prefs.plist"};
    EXPECT_EQ(other.intValue("alerts.trashGB"), 5);
    EXPECT_FALSE(other.object("showMenuBarIcon"));
    EXPECT_FALSE(other.object("alerts.lowDiskGB"));
}

TEST(SettingsKeys, LowDiskDefaultFollowsTheStartupVolume) {
    // A capacity of 0 gets the same 100 as an unreadable one. The result is not a plain tenth: 250
    // GB gives 20, not 25.
    const struct {
        std::optional<std::int64_t> capacity;
        std::int64_t expected;
    } cases[] = {{1000 * kGB, 100}, {250 * kGB, 20}, {64 * kGB, 5}, {0, 100}, {std::nullopt, 100}};
    for (const auto& c : cases) {
        Store s;
        SettingsKeys::registerDefaults(s.defaults, c.capacity);
        // A missing capacity prints as -1 on failure, which keeps it distinct from the 0 case.
        EXPECT_EQ(s.defaults.intValue("alerts.lowDiskGB"), c.expected) << c.capacity.value_or(-1);
    }
}

// The modules that register some of the same keys themselves agree with the table, so the
// order of the launch registrations cannot change an effective default.
TEST(SettingsKeys, OtherRegistrationsAgreeWithTheTable) {
    Store s;
    SimilarImagePreferences::registerDefault(s.defaults);
    for (const auto& [key, value] : SettingsKeys::table()) {
        // The table itself is not registered in this store, so a value found here comes from the
        // other module; keys it leaves alone are skipped.
        if (const auto registered = s.defaults.object(key)) {
            EXPECT_EQ(*registered, value) << key;
        }
    }
}

}  // namespace
}  // namespace sorvanto
