/*
 * Checks which folders and disks are offered as places to choose, and the name and symbol each is
 * shown with. Some tests hand mount table text or a list of volumes straight to the function under
 * test. Others replace what the process sees, with a fake home, a mount table override or another
 * current SystemPaths, and then call the functions that look there. Such a replacement has to be
 * in place before the call and gone or put back afterwards, or the next test would see it.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/MountTable.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"
#include "kit/LocationChoices.h"

namespace sorvanto {
namespace {

// The home, then the user's folders where the desktop keeps them: the names user-dirs.dirs gives
// on a Linux-shaped home (the defaults for what it leaves out), the Mac names on a Mac-shaped one.
TEST(LocationChoices, FolderShortcutsStartWithHomeThenTheUsersFolders) {
    // The first list is taken before the test writes user-dirs.dirs and shows the default names.
    // The second call has to pick up the new file, so the folders must not be remembered from the
    // first.
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    EXPECT_EQ(LocationChoices::folderShortcuts(home),
              (std::vector<std::string>{home, home + "/Desktop", home + "/Documents", home + "/Downloads",
                                        home + "/Videos", home + "/Music", home + "/Pictures"}));
    // A folder of the user's on another disk counts as well as one in the home.
    const std::string photos = linux.folder(linux.system("/srv/photos"));
    // Documents and Music are left out on purpose and keep their defaults. The result follows the
    // fixed order of the shortcuts, not the order of these lines, and $HOME is replaced by the
    // home while the absolute photos path is taken as it stands.
    linux.file(linux.configHome() + "/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\nXDG_PICTURES_DIR=\"" +
                   photos + "\"\n");
    EXPECT_EQ(LocationChoices::folderShortcuts(home),
              (std::vector<std::string>{home, home + "/Bureau", home + "/Documents", home + "/Téléchargements",
                                        home + "/Vidéos", home + "/Music", photos}));
    EXPECT_EQ(LocationChoices::displayName(home + "/Téléchargements"), "Téléchargements");

    // The Linux-shaped home still exists here; the one created later decides, so Videos turns into
    // Movies.
    testsupport::FakeMac mac;
    const std::string macHome = mac.home();
    EXPECT_EQ(LocationChoices::folderShortcuts(macHome),
              (std::vector<std::string>{macHome, macHome + "/Desktop", macHome + "/Documents", macHome + "/Downloads",
                                        macHome + "/Movies", macHome + "/Music", macHome + "/Pictures"}));
}

TEST(LocationChoices, VolumesAreTheRootAndRealBrowsableMounts) {
    // Each line gives the device number third, the mounted folder of that device fourth and the
    // mount point fifth; the file system type follows the lone dash. A space in a path is written
    // as \040.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "24 22 0:21 / /run rw - tmpfs tmpfs rw\n"
        "40 22 8:17 / /media/ann/USB\\040Stick rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
        "41 22 8:33 / /run/media/ann/.hidden rw - ext4 /dev/sdc1 rw\n"
        "42 22 0:44 / /mnt/scratch rw - tmpfs tmpfs rw\n"
        "43 22 8:49 / /Volumes/Backup rw - hfsplus /dev/sdd1 rw\n"
        "44 22 8:50 / /mnt rw - ext4 /dev/sdd2 rw\n"
        "45 22 8:65 / /data rw - xfs /dev/sde1 rw\n"                            // a disk of its own
        "46 22 8:17 /DCIM /home/ann/Camera rw - vfat /dev/sdb1 rw\n"            // a folder of the stick
        "47 22 8:49 / /media/ann/Backup\\040again rw - hfsplus /dev/sdd1 rw\n"  // the same disk again
        "48 22 0:60 / /media/ann/share rw - cifs //nas/share rw\n"
        "49 22 8:81 / /boot/efi rw - vfat /dev/sdf1 rw\n"
        "50 22 0:61 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n";
    const auto volumes = LocationChoices::volumesFromMountInfo(mountInfo);
    ASSERT_TRUE(volumes.has_value());
    EXPECT_EQ(*volumes,
              (std::vector<std::string>{"/", "/media/ann/USB Stick", "/Volumes/Backup", "/data", "/media/ann/share"}));
}

TEST(LocationChoices, AVolumeIsShownUnderItsLabel) {
    // A label applies only to the mount point itself: DCIM below the labelled stick keeps its own
    // name. The root has no label here and is called Computer.
    std::vector<platform::MountedVolume> volumes(3);
    volumes[0].path = "/";
    volumes[1].path = "/media/ann/3A1F-22C0";
    volumes[1].name = "Holiday Photos";
    volumes[2].path = "/data";
    volumes[2].name = "data";
    EXPECT_EQ(LocationChoices::displayName("/media/ann/3A1F-22C0", volumes), "Holiday Photos");
    EXPECT_EQ(LocationChoices::displayName("/media/ann/3A1F-22C0/DCIM", volumes), "DCIM");
    EXPECT_EQ(LocationChoices::displayName("/", volumes), "Computer");
    EXPECT_EQ(LocationChoices::displayName("/data", volumes), "data");
}

// The parser returns no value for text without a usable line, which differs from an empty list;
// mountedVolumes() turns that into the root alone, so there is always one place to offer.
TEST(LocationChoices, UnreadableMountTableOffersOnlyTheRoot) {
    EXPECT_FALSE(LocationChoices::volumesFromMountInfo("").has_value());
    EXPECT_FALSE(LocationChoices::volumesFromMountInfo("not a mount table\n").has_value());
    {
        // The inner block ends this override before the next one is made. The second table is then
        // read afresh, so an earlier failure does not stick.
        platform::MountTable::TableOverride unreadable("garbage");
        EXPECT_EQ(LocationChoices::mountedVolumes(), std::vector<std::string>{"/"});
    }
    platform::MountTable::TableOverride table(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /media/ann/Disk rw - ext4 /dev/sda2 rw\n");
    EXPECT_EQ(LocationChoices::mountedVolumes(), (std::vector<std::string>{"/", "/media/ann/Disk"}));
}

TEST(LocationChoices, DisplayNamesAndIcons) {
    EXPECT_EQ(LocationChoices::displayName("/Users/ann/Documents"), "Documents");
    // A trailing slash is ignored, so the name is still the last folder. The root has no last
    // folder, hence the fixed word.
    EXPECT_EQ(LocationChoices::displayName("/Users/ann/"), "ann");
    EXPECT_EQ(LocationChoices::displayName("/"), "Computer");
    const std::vector<std::string> volumes{"/", "/Volumes/Backup"};
    EXPECT_EQ(LocationChoices::iconSymbol("/Users/ann", "/Users/ann", volumes), "house.fill");
    // The root is in the list of volumes as well, so it must be recognised before the list is
    // searched, or it would get the external drive symbol. The home comes out as a house, and a
    // path that is none of these is a plain folder.
    EXPECT_EQ(LocationChoices::iconSymbol("/", "/Users/ann", volumes), "internaldrive.fill");
    EXPECT_EQ(LocationChoices::iconSymbol("/Volumes/Backup", "/Users/ann", volumes), "externaldrive.fill");
    EXPECT_EQ(LocationChoices::iconSymbol("/Users/ann/Music", "/Users/ann", volumes), "folder.fill");
}

TEST(LocationChoices, InAMacShapedTreeTheDisksAreTheTreesRootAndItsVolumesOnly) {
    testsupport::TemporaryFolder tree("location-tree");
    std::filesystem::create_directories(tree / "Volumes/Backup");
    std::filesystem::create_directories(tree / "Volumes/Archive");
    // A link in the tree's /Volumes would lead the map out of the tree.
    ASSERT_EQ(::symlink("/", (tree / "Volumes/Escape").c_str()), 0);
    const platform::SystemPaths paths{tree.path()};
    // The tree's root comes first and its volumes follow by name: Archive precedes Backup although
    // it was created second. The link is left out.
    EXPECT_EQ(LocationChoices::volumesInTree(paths),
              (std::vector<std::string>{tree.path(), tree / "Volumes/Archive", tree / "Volumes/Backup"}));

    // The current paths are shared by the whole process, so the old value is kept and set again at
    // the end.
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(paths);
    EXPECT_EQ(LocationChoices::mountedVolumes(), LocationChoices::volumesInTree(paths));
    // With the tree set as current, its root is treated like "/" and is called Computer instead of
    // by its folder name.
    EXPECT_EQ(LocationChoices::displayName(tree.path()), "Computer");
    EXPECT_EQ(LocationChoices::displayName(tree / "Volumes/Backup"), "Backup");
    const auto volumes = LocationChoices::mountedVolumes();
    // Users/ann is not created in the tree; the home serves only as a path to compare with.
    EXPECT_EQ(LocationChoices::iconSymbol(tree.path(), tree / "Users/ann", volumes), "internaldrive.fill");
    EXPECT_EQ(LocationChoices::iconSymbol(tree / "Volumes/Backup", tree / "Users/ann", volumes), "externaldrive.fill");
    platform::SystemPaths::setCurrent(previous);
}

}  // namespace
}  // namespace sorvanto
