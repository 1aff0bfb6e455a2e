#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MountTable.h"
#include "platform/MountedVolumes.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

TEST(MountTable, ParsesRecordsDecodesEscapesAndSkipsWhatIsNoRecord) {
    const auto mounts = MountTable::parse(
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "not a mount record\n"
        "40 27 8:17 / /media/ann/USB\\040Stick\\134x rw,nosuid shared:9 master:2 - vfat /dev/sdb1 ro,fmask=0022\n"
        "41 27 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n"
        "42 27 0:55 / /mnt/far rw - fuse.sshfs ann@host:/home\\011ann rw\n"
        "43 27 8:1 / /short rw - ext4\n");  // no source: not a record
    ASSERT_TRUE(mounts);
    ASSERT_EQ(mounts->size(), 4u);
    const Mount& root = (*mounts)[0];
    EXPECT_EQ(root.major, 254u);
    EXPECT_EQ(root.minor, 0u);
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_EQ(root.type, "ext4");
    EXPECT_EQ(root.source, "/dev/vda");
    EXPECT_FALSE(root.isReadOnly());
    const Mount& stick = (*mounts)[1];
    EXPECT_EQ(stick.mountPoint, "/media/ann/USB Stick\\x");
    EXPECT_EQ(stick.options, "rw,nosuid");
    EXPECT_TRUE(stick.isReadOnly()) << "the file system's own options say ro";
    EXPECT_EQ((*mounts)[2].root, "/photos");
    EXPECT_EQ((*mounts)[3].source, "ann@host:/home\tann");

    EXPECT_FALSE(MountTable::parse(""));
    EXPECT_FALSE(MountTable::parse("garbage\nmore garbage\n"));
}

TEST(MountTable, TheHoldingMountIsTheDeepestAndTheLaterOfEqualOnes) {
    const auto mounts = *MountTable::parse(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /media/u/Spare rw - ext4 /dev/sda2 rw\n"
        "3 1 0:30 / /media/u/Spare rw - tmpfs tmpfs rw\n"
        "4 1 8:3 / /media/u/Sp rw - ext4 /dev/sda3 rw\n");
    const auto pointOf = [&](const char* path) {
        const Mount* mount = MountTable::holding(mounts, path);
        return mount ? mount->type + " " + mount->mountPoint : std::string("none");
    };
    EXPECT_EQ(pointOf("/media/u/Spare/x"), "tmpfs /media/u/Spare");
    EXPECT_EQ(pointOf("/media/u/Spare"), "tmpfs /media/u/Spare");
    EXPECT_EQ(pointOf("/media/u/Sparee"), "ext4 /");
    EXPECT_EQ(pointOf("/media/u/Sp/a"), "ext4 /media/u/Sp");
    EXPECT_EQ(MountTable::holding({}, "/x"), nullptr);
}

TEST(MountTable, AnOverrideStandsInForTheLiveTableWhileItLives) {
    const auto before = MountTable::current();
    {
        MountTable::TableOverride table("7 1 8:9 / /media/x rw - ext4 /dev/sdx rw\n");
        const auto inside = MountTable::current();
        ASSERT_EQ(inside->size(), 1u);
        EXPECT_EQ(inside->front().mountPoint, "/media/x");
    }
    EXPECT_EQ(*MountTable::current(), *before);
}

TEST(MountTable, TheLiveTableIsReadAgainAfterAMount) {
    TemporaryFolder folder("mounttable");
    const std::string point = folder / "point";
    ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
    const auto before = MountTable::current();
    ASSERT_FALSE(before->empty()) << "this system's mount table was not read";
    const auto has = [&](const std::vector<Mount>& mounts) {
        for (const auto& mount : mounts) {
            if (mount.mountPoint == point) return true;
        }
        return false;
    };
    EXPECT_FALSE(has(*before));
    if (::mount("sorvanto-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const bool seen = has(*MountTable::current());
    ::umount2(point.c_str(), MNT_DETACH);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(has(*MountTable::current()));
}

// A device tree as sysfs shows it: /sys/dev/block/MAJ:MIN links into /sys/devices, a partition
// folder inside its disk's folder, the disk's "removable" word.
struct FakeSystem {
    TemporaryFolder folder{"volumes"};
    MountedVolumes::System system{folder / "by-label", folder / "dev-block"};

    FakeSystem() {
        fs::create_directories(system.labelsFolder);
        fs::create_directories(system.blockDevicesFolder);
        fs::create_directories(folder / "dev");
        disk("8:0", "pci0/ata1/host0/block/sda", "0", "8:1", "sda1");
        disk("8:16", "pci0/ata2/host1/block/sdb", "1", "8:17", "sdb1");
        disk("8:32", "pci0/usb2/2-1/host2/block/sdc", "0", "8:33", "sdc1");
        disk("7:0", "virtual/block/loop0", "0", "", "");
        // A label for the device node of the internal disk's partition.
        std::ofstream(folder / "dev/sda1") << "";
        fs::create_symlink("../dev/sda1", system.labelsFolder + "/Work\\x20Disk");
    }

    void disk(const std::string& number, const std::string& where, const std::string& removable,
              const std::string& partitionNumber, const std::string& partition) {
        const std::string device = folder / ("devices/" + where);
        fs::create_directories(device);
        std::ofstream(device + "/removable") << removable << "\n";
        fs::create_symlink(device, system.blockDevicesFolder + "/" + number);
        if (!partition.empty()) {
            fs::create_directories(device + "/" + partition);
            std::ofstream(device + "/" + partition + "/partition") << "1\n";
            fs::create_symlink(device + "/" + partition, system.blockDevicesFolder + "/" + partitionNumber);
        }
    }
};

TEST(MountedVolumes, ATableOfMountsGivesTheVolumesAUserWouldSee) {
    FakeSystem fake;
    const std::string labelled = fake.folder / "dev/sda1";
    const std::string table =
        "27 1 0:31 / / rw,relatime - overlay overlay rw,lowerdir=/l\n"
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
        "24 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "25 27 0:24 / /run rw - tmpfs tmpfs rw\n"
        "26 27 0:25 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
        "28 27 8:1 / /srv/data rw,relatime - ext4 " +
        labelled +
        " rw\n"
        "29 27 8:17 / /media/ann/USB\\040Stick rw,nosuid - vfat /dev/sdb1 rw\n"
        "30 27 8:17 /photos /home/ann/Photos rw - vfat /dev/sdb1 rw\n"  // a folder of the stick again
        "31 27 8:33 / /run/media/ann/Backup ro - exfat /dev/sdc1 ro\n"
        "32 27 8:33 / /mnt/again rw - exfat /dev/sdc1 rw\n"  // the same device again
        "33 27 7:0 / /media/ann/image rw - iso9660 /dev/loop0 ro\n"
        "34 27 0:40 / /media/ann/.hidden rw - ext4 /dev/sdd1 rw\n"
        "35 27 0:41 / /boot/efi rw - vfat /dev/sda15 rw\n"
        "36 27 0:42 / /mnt/share rw - cifs //server/share rw\n"
        "37 27 0:43 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "38 27 0:44 / /tank rw - zfs tank/home rw\n"
        "39 27 0:45 / /mnt/covered rw - ext4 /dev/sde1 rw\n"
        "40 27 0:46 / /mnt/covered rw - tmpfs tmpfs rw\n";  // covers the disk below it
    const auto volumes = MountedVolumes::volumesIn(*MountTable::parse(table), fake.system);

    struct Expected {
        std::string path;
        std::string name;
        bool local;
        bool browsable;
        bool readOnly;
        std::optional<bool> removable;
    };
    const std::vector<Expected> expected{
        {"/", "", true, true, false, std::nullopt},
        {"/srv/data", "Work Disk", true, true, false, false},
        {"/media/ann/USB Stick", "USB Stick", true, true, false, true},
        {"/run/media/ann/Backup", "Backup", true, true, true, true},
        {"/media/ann/image", "image", true, true, true, true},
        {"/media/ann/.hidden", ".hidden", true, false, false, std::nullopt},
        {"/boot/efi", "efi", true, false, false, std::nullopt},
        {"/mnt/share", "share", false, true, false, std::nullopt},
        {"/tank", "tank", true, true, false, std::nullopt},
    };
    ASSERT_EQ(volumes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& volume = volumes[i];
        const auto& want = expected[i];
        EXPECT_EQ(volume.path, want.path) << i;
        EXPECT_EQ(volume.name, want.name) << want.path;
        EXPECT_EQ(volume.isRootFileSystem, want.path == "/") << want.path;
        EXPECT_EQ(volume.isLocal, want.local) << want.path;
        EXPECT_EQ(volume.isBrowsable, want.browsable) << want.path;
        EXPECT_EQ(volume.isReadOnly, want.readOnly) << want.path;
        EXPECT_EQ(volume.isRemovable, want.removable) << want.path;
    }
}

TEST(MountedVolumes, BrowsableMountPointsAndTheirExceptions) {
    struct Case {
        const char* mountPoint;
        const char* options;
        bool browsable;
    };
    const Case cases[] = {
        {"/media/ann/Disk", "rw", true},
        {"/mnt/disk", "rw", true},
        {"/data", "rw", true},
        {"/home/ann/Disk", "rw", true},
        {"/run/media/ann/Disk", "rw", true},
        {"/mnt", "rw", false},
        {"/media", "rw", false},
        {"/home", "rw", false},
        {"/var", "rw", false},
        {"/var/lib/docker", "rw", false},
        {"/run/mount/x", "rw", false},
        {"/home/ann/.cache/x", "rw", false},
        {"/media/ann/Disk", "rw,x-gvfs-hide", false},
        {"/var/big", "rw,x-gvfs-show", true},
    };
    for (const auto& c : cases) {
        const std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / " + std::string(c.mountPoint) + " " +
                                  c.options + " - ext4 /dev/sda2 rw\n";
        const auto volumes = MountedVolumes::volumesIn(*MountTable::parse(table), {"/nonexistent", "/nonexistent"});
        ASSERT_EQ(volumes.size(), 2u) << c.mountPoint;
        EXPECT_EQ(volumes[1].isBrowsable, c.browsable) << c.mountPoint << " " << c.options;
    }
}

// The folders the removable volumes are mounted below and the browsable rule agree: a stick
// mounted in any of them is a volume a file manager shows, the folder itself is no such volume.
TEST(MountedVolumes, RemovableMountRootsHoldBrowsableVolumesButAreNoneThemselves) {
    ASSERT_FALSE(MountedVolumes::removableMountRoots().empty());
    for (const std::string& root : MountedVolumes::removableMountRoots()) {
        EXPECT_TRUE(root.starts_with("/") && !root.ends_with("/")) << root;
        for (const std::string& mountPoint : {root + "/ann/Stick", root + "/Stick", root}) {
            const std::string table =
                "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + mountPoint + " rw - vfat /dev/sdb1 rw\n";
            const auto volumes = MountedVolumes::volumesIn(*MountTable::parse(table), {"/nonexistent", "/nonexistent"});
            ASSERT_EQ(volumes.size(), 2u) << mountPoint;
            EXPECT_EQ(volumes[1].isBrowsable, mountPoint != root) << mountPoint;
        }
    }
}

TEST(MountedVolumes, EveryMountPointButTheRootIsAVolumeRoot) {
    MountTable::TableOverride table(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / /media/ann/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
        "3 1 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n"
        "4 1 0:30 / /home/ann/scratch rw - tmpfs tmpfs rw\n");
    EXPECT_FALSE(MountedVolumes::isVolumeRoot("/"));
    EXPECT_TRUE(MountedVolumes::isVolumeRoot("/media/ann/USB Stick"));
    EXPECT_TRUE(MountedVolumes::isVolumeRoot("/srv/photos"));
    EXPECT_TRUE(MountedVolumes::isVolumeRoot("/home/ann/scratch"));
    EXPECT_FALSE(MountedVolumes::isVolumeRoot("/media/ann/USB Stick/a"));
    EXPECT_FALSE(MountedVolumes::isVolumeRoot("/media/ann"));
}

TEST(MountedVolumes, KernelAndRuntimeMountPointsComeFromTheTypesBesideTheStandardPlaces) {
    // A container's table: /run is no mount, a kernel file system sits at an unusual place, and a
    // memory file system holds user files at /tmp.
    MountTable::TableOverride table(
        "1 0 0:31 / / rw - overlay overlay rw\n"
        "2 1 0:20 / /proc rw - proc proc rw\n"
        "3 1 0:21 / /sys rw - sysfs sysfs rw\n"
        "4 3 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "5 1 0:23 / /dev rw - devtmpfs devtmpfs rw\n"
        "6 5 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
        "7 1 0:25 / /config rw - configfs configfs rw\n"
        "8 1 0:26 / /srv/chroot/proc rw - proc proc rw\n"
        "9 1 0:27 / /tmp rw - tmpfs tmpfs rw\n"
        "10 1 8:1 / /home rw - ext4 /dev/sda1 rw\n");
    const std::set<std::string> expected{"/proc", "/sys",    "/sys/fs/cgroup",  "/dev",
                                         "/run",  "/config", "/srv/chroot/proc"};
    EXPECT_EQ(MountedVolumes::kernelAndRuntimeMountPoints(), expected);

    // Without a table the standard places still stand.
    const std::set<std::string> standard{"/proc", "/sys", "/dev", "/run"};
    EXPECT_EQ(MountedVolumes::kernelAndRuntimeMountPoints({}), standard);
    EXPECT_EQ(MountedVolumes::devicesFolder(), "/dev");
}

}  // namespace
}  // namespace sorvanto::platform
