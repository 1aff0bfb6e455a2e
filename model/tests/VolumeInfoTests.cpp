/*
 * Checks how VolumeInfo fills in, compares and computes its values, and how it names a volume.
 * Some tests pass a Runtime that returns fixed values, so the results can be worked out by hand.
 * The others read the file system the tests run on, using temporary folders and statvfs as the
 * reference. The label test sits between the two: it gives volumeName a handwritten mount table,
 * but the devices and label links that the table refers to are real files in a temporary folder.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "model/VolumeInfo.h"

using namespace sorvanto;
namespace fs = std::filesystem;

namespace {

// The lambda holds its own copy of the values and ignores the path it is asked about, so the
// Runtime does not depend on the caller's struct and reports the same volume for any path.
VolumeInfo::Runtime reporting(VolumeInfo::ResourceValues values) {
    return VolumeInfo::Runtime{[values](const std::string&) { return std::optional(values); }};
}

}  // namespace

TEST(VolumeInfo, FillsMissingValuesAsTheSystemWould) {
    // With both texts present the second one becomes the name, and the url keeps the trailing
    // slash exactly as it was passed in.
    VolumeInfo::ResourceValues all{"Data", "Macintosh HD", 1000, 400, 700};
    auto info = VolumeInfo::of("/Users/u/Documents/", reporting(all));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (VolumeInfo{"/Users/u/Documents/", "Macintosh HD", 1000, 400, 700}));

    // Without the second text the first is the name, and a missing important-usage figure takes
    // the plain available one, 400.
    VolumeInfo::ResourceValues plain{"Data", std::nullopt, 1000, 400, std::nullopt};
    info = VolumeInfo::of("/Volumes/Data", reporting(plain));
    EXPECT_EQ(info->name, "Data");
    EXPECT_EQ(info->availableForImportantUsage, 400);

    // With neither text the name is the last component of the path, found in spite of the trailing
    // slash. The root has no such component, so its name is "/". A missing available figure counts
    // as 0, and the important-usage figure follows it to 0.
    VolumeInfo::ResourceValues unnamed{std::nullopt, std::nullopt, 1000, std::nullopt, std::nullopt};
    info = VolumeInfo::of("/Volumes/Scratch/", reporting(unnamed));
    EXPECT_EQ(info->name, "Scratch");
    EXPECT_EQ(info->available, 0);
    EXPECT_EQ(info->availableForImportantUsage, 0);
    EXPECT_EQ(VolumeInfo::of("/", reporting(unnamed))->name, "/");

    // The total has no fallback: without it there is no VolumeInfo at all, just as when the
    // Runtime returns nothing.
    VolumeInfo::ResourceValues noTotal{"Data", "Data", std::nullopt, 400, 400};
    EXPECT_FALSE(VolumeInfo::of("/Volumes/Data", reporting(noTotal)));
    EXPECT_FALSE(VolumeInfo::of(
        "/x", VolumeInfo::Runtime{[](const std::string&) { return std::optional<VolumeInfo::ResourceValues>(); }}));
}

TEST(VolumeInfo, ValuesTakenAtDifferentMomentsDifferWhenACapacityChanged) {
    VolumeInfo::ResourceValues before{"Data", std::nullopt, 1000, 400, 700};
    VolumeInfo::ResourceValues after = before;
    auto a = *VolumeInfo::of("/Volumes/Data", reporting(before));
    EXPECT_EQ(a, *VolumeInfo::of("/Volumes/Data", reporting(before)));
    // Equal readings must hash alike, or a hashed container could hold the same reading twice.
    EXPECT_EQ(std::hash<VolumeInfo>{}(a), std::hash<VolumeInfo>{}(*VolumeInfo::of("/Volumes/Data", reporting(before))));
    for (auto change : {&VolumeInfo::ResourceValues::totalCapacity, &VolumeInfo::ResourceValues::availableCapacity,
                        &VolumeInfo::ResourceValues::availableCapacityForImportantUsage}) {
        // Starting again from `before` keeps the rounds apart, so exactly one capacity differs in
        // each: 999 for 1000, then 399 for 400, then 699 for 700.
        after = before;
        after.*change = *(before.*change) - 1;
        EXPECT_NE(a, *VolumeInfo::of("/Volumes/Data", reporting(after)));
    }
}

TEST(VolumeInfo, ReadsTheLiveVolumeOfATemporaryFolder) {
    // mkdtemp overwrites the X's in place, so it needs a writable string, and afterwards `pattern`
    // is the path of the real folder.
    std::string pattern = (fs::temp_directory_path() / "volumeinfo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    auto info = VolumeInfo::of(pattern);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, pattern);
    EXPECT_GT(info->total, 0);
    EXPECT_GE(info->available, 0);
    EXPECT_LE(info->available, info->total);
    EXPECT_EQ(info->availableForImportantUsage, info->available);
    EXPECT_FALSE(info->name.empty());
    // This has to come before the clean-up: the parent folder still exists, so the empty result is
    // due to the missing entry alone.
    EXPECT_FALSE(VolumeInfo::of(pattern + "/missing"));
    fs::remove_all(pattern);
}

TEST(VolumeInfo, NamesAVolumeByLabelElseByItsMountPoint) {
    std::string pattern = (fs::temp_directory_path() / "volumelabels-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    fs::create_directories(root + "/dev");
    fs::create_directories(root + "/by-label");
    std::ofstream(root + "/dev/sdz1") << "";
    std::ofstream(root + "/dev/sdz2") << "";
    // The link name holds a literal backslash and "x20", the escape for a space in label names,
    // while the mount table below writes the same space as octal \040. The relative target is
    // resolved from by-label, so it reaches dev/sdz1.
    fs::create_symlink("../dev/sdz1", root + "/by-label/Backup\\x20Disk");

    // The rows follow the layout of Linux's mountinfo: the fifth field is the mount point, and the
    // type and source come after the lone dash. The "master:1" field in the second row shifts that
    // dash, so its position is not fixed.
    const std::string table =
        "21 1 0:20 / / rw,relatime - overlay overlay rw\n"
        "30 21 8:1 / /media/u/Backup\\040Disk rw master:1 - ext4 " +
        root +
        "/dev/sdz1 rw\n"
        "31 21 8:2 / /media/u/Spare rw - ext4 " +
        root +
        "/dev/sdz2 rw\n"
        "32 21 0:30 / /media/u/Spare rw - tmpfs tmpfs rw\n"  // covers the earlier mount
        "33 21 0:31 / /media/u/Sparee rw - tmpfs other rw\n"
        "garbage line\n";
    auto name = [&](const std::string& path) { return VolumeInfo::volumeName(path, table, root + "/by-label"); };
    // The path has a plain space, so it matches its row only once \040 has been decoded.
    EXPECT_EQ(name("/media/u/Backup Disk/photos"), "Backup Disk");
    EXPECT_EQ(name("/media/u/Spare/x"), "Spare");
    // This mount point begins with the text of "/media/u/Spare" but is a volume of its own and
    // must keep its own name.
    EXPECT_EQ(name("/media/u/Sparee"), "Sparee");
    EXPECT_EQ(name("/home/u"), std::nullopt);  // the root mount point without a label
    EXPECT_EQ(VolumeInfo::volumeName("/home/u", "", root + "/by-label"), std::nullopt);
    fs::remove_all(root);
}

// Used space is blocks less free blocks, as the system's own tools count it: what the file system
// keeps back for root is neither used nor available, so it stays out of the capacity.
TEST(VolumeInfo, UsedSpaceLeavesTheReserveOut) {
    // The first three numbers count blocks, while the expected total and used figures are bytes.
    struct Case {
        const char* name;
        std::uint64_t blocks, free, available;
        std::int64_t total, used;
    };
    // In the second case the reserve is 600 - 550 = 50 blocks, so the total is 1000 - 50 = 950 and
    // the used space 1000 - 600 = 400, each times 4096.
    const Case cases[] = {
        {"no reserve", 1000, 600, 600, 1000 * 4096, 400 * 4096},
        {"five percent reserve", 1000, 600, 550, 950 * 4096, 400 * 4096},
        {"reserve larger than what is used", 1000, 900, 300, 400 * 4096, 100 * 4096},
        {"full for users, root's reserve left", 1000, 50, 0, 950 * 4096, 950 * 4096},
    };
    for (const auto& c : cases) {
        const auto values = VolumeInfo::capacities(c.blocks, c.free, c.available, 4096);
        const auto info = VolumeInfo::of("/", reporting(values));
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->total, c.total) << c.name;
        EXPECT_EQ(info->total - info->available, c.used) << c.name;
    }
    // The live reading of the file system the tests run on agrees with statvfs: read again until
    // nothing changed between the two readings around it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct statvfs before {};
        struct statvfs after {};
        ASSERT_EQ(::statvfs(".", &before), 0);
        const auto info = VolumeInfo::of(".");
        ASSERT_EQ(::statvfs(".", &after), 0);
        ASSERT_TRUE(info);
        if (before.f_bfree != after.f_bfree || before.f_bavail != after.f_bavail) continue;
        // statvfs counts its blocks in units of f_frsize, so that is the factor to use here, not
        // f_bsize.
        EXPECT_EQ(info->total - info->available,
                  static_cast<std::int64_t>((before.f_blocks - before.f_bfree) * before.f_frsize));
        EXPECT_EQ(info->available, static_cast<std::int64_t>(before.f_bavail * before.f_frsize));
        // One undisturbed round is enough; only twenty disturbed ones in a row reach the failure
        // below.
        return;
    }
    GTEST_FAIL() << "the file system kept changing";
}
