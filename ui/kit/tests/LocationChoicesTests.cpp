#include <gtest/gtest.h>

#include "ui/kit/LocationChoices.h"

namespace sorvanto {
namespace {

TEST(LocationChoices, FolderShortcutsStartWithHomeThenTheStandardFolders) {
    EXPECT_EQ(LocationChoices::folderShortcuts("/Users/ann"),
              (std::vector<std::string>{"/Users/ann", "/Users/ann/Desktop", "/Users/ann/Documents", "/Users/ann/Downloads",
                                        "/Users/ann/Movies", "/Users/ann/Music", "/Users/ann/Pictures"}));
}

TEST(LocationChoices, VolumesAreTheRootAndRealBrowsableMounts) {
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "24 22 0:21 / /run rw - tmpfs tmpfs rw\n"
        "40 22 8:17 / /media/ann/USB\\040Stick rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
        "41 22 8:33 / /run/media/ann/.hidden rw - ext4 /dev/sdc1 rw\n"
        "42 22 0:44 / /mnt/scratch rw - tmpfs tmpfs rw\n"
        "43 22 8:49 / /Volumes/Backup rw - hfsplus /dev/sdd1 rw\n"
        "44 22 8:50 / /mnt rw - ext4 /dev/sdd2 rw\n";
    const auto volumes = LocationChoices::volumesFromMountInfo(mountInfo);
    ASSERT_TRUE(volumes.has_value());
    EXPECT_EQ(*volumes, (std::vector<std::string>{"/", "/media/ann/USB Stick", "/Volumes/Backup"}));
}

TEST(LocationChoices, UnreadableMountTableOffersOnlyTheRoot) {
    EXPECT_FALSE(LocationChoices::volumesFromMountInfo("").has_value());
    EXPECT_FALSE(LocationChoices::volumesFromMountInfo("not a mount table\n").has_value());
    EXPECT_EQ(LocationChoices::mountedVolumes([] { return std::optional<std::string>(); }), std::vector<std::string>{"/"});
    EXPECT_EQ(LocationChoices::mountedVolumes([] { return std::optional<std::string>("garbage"); }), std::vector<std::string>{"/"});
}

TEST(LocationChoices, DisplayNamesAndIcons) {
    EXPECT_EQ(LocationChoices::displayName("/Users/ann/Documents"), "Documents");
    EXPECT_EQ(LocationChoices::displayName("/Users/ann/"), "ann");
    EXPECT_EQ(LocationChoices::displayName("/"), "Startup Disk");
    const std::vector<std::string> volumes{"/", "/Volumes/Backup"};
    EXPECT_EQ(LocationChoices::iconSymbol("/Users/ann", "/Users/ann", volumes), "house.fill");
    EXPECT_EQ(LocationChoices::iconSymbol("/", "/Users/ann", volumes), "internaldrive.fill");
    EXPECT_EQ(LocationChoices::iconSymbol("/Volumes/Backup", "/Users/ann", volumes), "externaldrive.fill");
    EXPECT_EQ(LocationChoices::iconSymbol("/Users/ann/Music", "/Users/ann", volumes), "folder.fill");
}

}  // namespace
}  // namespace sorvanto
