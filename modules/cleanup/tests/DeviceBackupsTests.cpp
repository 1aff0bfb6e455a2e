// Device backups grouped by device, newest kept, broken ones apart.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "model/ScanContext.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/IOSBackupsScanner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace device_backup_tests {

using testsupport::FakeMac;

// What one fake backup folder contains. An empty optional leaves its key out of Info.plist, and an
// empty statusDate leaves out Status.plist altogether, so a test can take away one piece of
// evidence at a time. The tests fill the struct by position, so moving or inserting a field
// silently changes what their lists mean.
struct BackupSpec {
    std::string folder;
    std::optional<std::string> name;
    std::optional<std::string> product;
    std::optional<std::string> target;
    std::optional<std::string> unique;
    std::optional<std::string> statusDate;  // ISO 8601
    std::optional<std::string> lastBackupDate;
    // Size of Manifest.db, which dwarfs the property lists, so it settles the order wherever the
    // tests expect the largest first.
    std::size_t bytes = 20000;
};

class DeviceBackups : public ::testing::Test {
protected:
    // Must stay declared before root: members are initialised in declaration order, and root's
    // initialiser calls mac.
    FakeMac mac;
    std::string root = mac.folder(mac.inHome("Library/Application Support/MobileSync/Backup"));
    // Taken once per test and used both for the ages set on folders and as the scanner's clock, so
    // an age cannot drift while the test runs.
    Date now = std::chrono::system_clock::now();

    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // Returns the folder's path, which the tests compare with item ids. Writing files into a
    // folder renews its modification time, so a test that dates a folder with setTimes must do so
    // after this call.
    std::string backup(const BackupSpec& spec) const {
        const std::string folder = root + "/" + spec.folder;
        mac.fileOfSize(folder + "/Manifest.db", spec.bytes);
        std::string info;
        // Appends a key with its value, or nothing when the value is empty. The value goes in
        // unescaped, so it must not contain < or &; the apostrophe in "Anna's iPhone" is fine in
        // XML text.
        auto add = [&](const char* key, const std::optional<std::string>& value, const char* type = "string") {
            if (value) info += std::string("<key>") + key + "</key><" + type + ">" + *value + "</" + type + ">";
        };
        add("Device Name", spec.name);
        add("Product Type", spec.product);
        add("Target Identifier", spec.target);
        add("Unique Identifier", spec.unique);
        add("Last Backup Date", spec.lastBackupDate, "date");
        mac.file(folder + "/Info.plist", FakeMac::xmlPropertyList(info));
        if (spec.statusDate) {
            mac.file(folder + "/Status.plist",
                     FakeMac::xmlPropertyList("<key>Date</key><date>" + *spec.statusDate + "</date>"));
        }
        return folder;
    }
    // A negative argument gives a time in the future: secondsAgo(-3600) is one hour after now.
    std::int64_t secondsAgo(std::int64_t seconds) const {
        return static_cast<std::int64_t>(secondsSince1970(now)) - seconds;
    }
};

// The three folders are tied together by an identifier that differs in case and, for a5, sits
// under another key. They are made in the order 1, 9, 5, so the expected 9, 5, 1 can come neither
// from creation order nor from folder names.
TEST_F(DeviceBackups, ADevicesBackupsNewestFirstWithTheNewestKept) {
    const auto first = backup({"a1", "Anna's iPhone", "iPhone15,2", "ABCDEF01", {}, "2024-05-01T10:00:00Z", {}});
    const auto ninth = backup({"a9", "Anna's iPhone", "iPhone15,2", "abcdef01", {}, "2024-05-09T10:00:00Z", {}});
    const auto fifth = backup({"a5", "Anna's iPhone", "iPhone15,2", {}, "ABCDEF01", "2024-05-05T10:00:00Z", {}});
    const auto groups = IOSBackupsScanner::groups(context(), std::nullopt, now);
    ASSERT_EQ(groups.size(), 1u);
    const auto& group = groups[0];
    EXPECT_EQ(group.id, "iosBackups:abcdef01");
    EXPECT_EQ(group.title, "Anna's iPhone (iPhone15,2)");
    EXPECT_EQ(group.subtitle, "3 backups");
    EXPECT_EQ(group.icon, ItemIcon(ItemIcons::Symbol{"iphone"}));
    std::vector<std::string> order;
    for (const auto& item : group.items) order.push_back(item.id);
    EXPECT_EQ(order, (std::vector<std::string>{ninth, fifth, first}));

    const auto& newest = group.items[0];
    EXPECT_FALSE(newest.selectedByDefault);
    EXPECT_EQ(newest.detail, "Latest \u00B7 Anna's iPhone");
    EXPECT_EQ(newest.tags, (std::set<std::string>{"iosBackup", "latest-backup", "device:Anna's iPhone"}));
    EXPECT_EQ(newest.selectionReason,
              "This is the newest backup of this device. Keep it unless you have a newer backup elsewhere.");
    ASSERT_TRUE(newest.date.has_value());
    EXPECT_EQ(newest.name, CleanupSupport::dateTimeText(*newest.date));
    EXPECT_EQ(newest.allowedRoot, root);
    EXPECT_EQ(newest.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    for (std::size_t i = 1; i < group.items.size(); ++i) {
        EXPECT_TRUE(group.items[i].selectedByDefault);
        EXPECT_EQ(group.items[i].detail, "Anna's iPhone");
        EXPECT_EQ(group.items[i].tags, std::set<std::string>{"iosBackup"});
        EXPECT_EQ(group.items[i].selectionReason, "Selected because a newer backup of this device exists.");
    }
}

// Groups are expected by total size: Pad has 2 x 40000 = 80000 bytes, Touch 30000, Nameless 20000
// and Watch 10000. Watch is made before Nameless, so creation order would fail.
TEST_F(DeviceBackups, KeysDatesSymbolsAndTheOrderOfGroups) {
    // Same name and product, no identifier: one device.
    backup({"p1", "Pad", "iPad13,4", {}, {}, "2024-01-01T00:00:00Z", {}, 40000});
    backup({"p2", "Pad", "iPad13,4", {}, {}, {}, "2024-02-01T00:00:00Z", 40000});
    // No dates at all: dated by the folder.
    const auto touch = backup({"t1", "Touch", "iPod9,1", "T1", {}, {}, {}, 30000});
    mac.setTimes(touch, secondsAgo(3600));
    backup({"w1", "Watch", "Watch6,1", "W1", {}, {}, {}, 10000});
    // Without a product type the title is the bare name, with no parentheses, and the phone symbol
    // is used.
    backup({"n1", "Nameless", {}, "N1", {}, {}, {}, 20000});
    const auto groups = IOSBackupsScanner::groups(context(), std::nullopt, now);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].id, "iosBackups:Pad|iPad13,4");
    EXPECT_EQ(groups[0].title, "Pad (iPad13,4)");
    EXPECT_EQ(groups[0].icon, ItemIcon(ItemIcons::Symbol{"ipad"}));
    EXPECT_EQ(groups[0].items[0].id, root + "/p2") << "Last Backup Date of the Info.plist";
    EXPECT_EQ(groups[1].icon, ItemIcon(ItemIcons::Symbol{"ipodtouch"}));
    EXPECT_EQ(groups[1].subtitle, "1 backup");
    EXPECT_EQ(groups[1].items[0].date, FileWalker::modificationDate(touch));
    EXPECT_EQ(groups[2].title, "Nameless");
    EXPECT_EQ(groups[2].icon, ItemIcon(ItemIcons::Symbol{"iphone"}));
    EXPECT_EQ(groups[3].icon, ItemIcon(ItemIcons::Symbol{"iphone"})) << "a watch gives the phone symbol";
}

TEST_F(DeviceBackups, BackupsWithoutADeviceNameAreBrokenAndRecentOnesStayUnselected) {
    const auto recent = backup({"recent", {}, {}, "R1", {}, {}, {}, 10000});
    const auto old = backup({"old", {}, {}, {}, {}, {}, {}, 30000});
    const auto future = backup({"future", {}, {}, {}, {}, {}, {}, 20000});
    mac.setTimes(recent, secondsAgo(2 * 3600));
    mac.setTimes(old, secondsAgo(2 * 86400));
    mac.setTimes(future, secondsAgo(-3600));
    backup({"big-device", "Phone", {}, "D1", {}, {}, {}, 200000});
    // Neither a plain file nor a link to a folder holding a Manifest.db may become an item, which
    // is why exactly three broken items are expected below.
    mac.fileOfSize(root + "/loose-file", 1000);
    mac.fileOfSize(mac.inHome("Elsewhere/Manifest.db"), 1000);
    mac.symlink(mac.inHome("Elsewhere"), root + "/linked");
    // Shares the identifier D1 with big-device, so if the ignore list were not applied it would
    // show up as a second item of that group.
    backup({"ignored", "Phone", {}, "D1", {}, {}, {}, 1000});
    ScanContext c = context();
    c.ignoreList.paths = {root + "/ignored"};
    const auto groups = IOSBackupsScanner::groups(c, std::nullopt, now);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].items.size(), 1u) << "the ignored backup is not one";
    const auto& broken = groups[1];
    EXPECT_EQ(broken.id, "iosBackups:broken");
    EXPECT_EQ(broken.title, "Broken Backups");
    EXPECT_EQ(broken.subtitle, "Backups that cannot be restored.");
    // Broken items carry their folder's name, so they can be looked up by it; only the position of
    // the largest one is checked.
    std::map<std::string, CleanItem> items;
    for (const auto& item : broken.items) items[item.name] = item;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(broken.items[0].name, "old") << "largest first";
    EXPECT_TRUE(items["old"].selectedByDefault);
    EXPECT_EQ(items["old"].selectionReason,
              "Selected because this backup has no device information and cannot be restored.");
    // A day is the limit: 2 hours is inside it and the 2 days of "old" are outside. A folder dated
    // one hour ahead has a negative age and must count as recent too.
    for (const char* name : {"recent", "future"}) {
        EXPECT_FALSE(items[name].selectedByDefault) << name;
        EXPECT_EQ(items[name].selectionReason, "This backup changed in the last day and may still be in progress.");
    }
    EXPECT_EQ(items["old"].detail, "No device information");
    EXPECT_EQ(items["old"].tags, (std::set<std::string>{"iosBackup", "brokenBackup"}));
    EXPECT_EQ(items["old"].icon, ItemIcon(ItemIcons::Symbol{"exclamationmark.triangle"}));
    EXPECT_EQ(items["old"].date, FileWalker::modificationDate(old));

    FakeMac empty;
    ScanContext none;
    none.home = empty.home();
    EXPECT_TRUE(IOSBackupsScanner::groups(none, std::nullopt, now).empty());
}

}  // namespace device_backup_tests
}  // namespace sorvanto
