// The test builders themselves: a fixture that silently lacks a piece would make other tests
// pass for the wrong reason.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/ApplicationBundles.h"
#include "tests/support/FakeMac.h"

using sorvanto::testsupport::FakeMac;

namespace {

// Uses lstat, so a link counts as existing even when its target is gone. Any failure of lstat, not
// just a missing path, reads as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The status is looked at only when lstat has succeeded; a missing path is therefore not a link
// rather than an error.
bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

TEST(FakeMac, MacShapedTreeAndItsRemoval) {
    // Declared outside the block because the last check needs the path after the fixture, and the
    // tree with it, has gone.
    std::string root;
    {
        FakeMac mac;
        root = mac.root();
        EXPECT_EQ(mac.home(), root + "/Users/tester");
        for (const char* folder : {"/Library/Caches", "/Applications", "/private/var/log", "/Users/Shared"}) {
            EXPECT_TRUE(exists(mac.system(folder))) << folder;
        }
        for (const char* folder :
             {"Library/Caches", "Library/Logs", "Library/Preferences", "Library/Application Support",
              "Library/Containers", ".local/share/Trash/files", ".local/share/Trash/info"}) {
            EXPECT_TRUE(exists(mac.inHome(folder))) << folder;
        }
        EXPECT_EQ(mac.trash().files(), mac.inHome(".local/share/Trash/files"));
        EXPECT_TRUE(isLink(mac.system("/var")));
        // lstat leaves only the last part of a path unfollowed, so this passes through the /var
        // link and shows that it leads to a folder holding log.
        EXPECT_TRUE(exists(mac.system("/var/log")));

        const std::string outside = mac.folder(mac.root() + "/outside");
        mac.file(outside + "/keep");
        mac.symlink(outside, mac.inHome("Library/Caches/link"));
        const std::string sparse = mac.sparseFile(mac.inHome("Library/Caches/sparse"), 1 << 24);
        struct stat status {};
        ASSERT_EQ(::stat(sparse.c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 1 << 24);
        // st_blocks counts units of 512 bytes. A length of 1 << 24 fully backed by storage would
        // need 32768 of them, and a file with holes must have fewer.
        EXPECT_LT(status.st_blocks * 512, status.st_size);

        const std::string data = mac.fileOfSize(mac.inHome("Documents/a"), 100);
        mac.hardLink(data, mac.inHome("Documents/b"));
        ASSERT_EQ(::stat(data.c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, 2u);
    }
    EXPECT_FALSE(exists(root));
}

TEST(FakeMac, LinksAreRemovedNotFollowed) {
    // The keeper outlives the inner fixture, whose tree holds a link to the keeper's root. A
    // removal that followed the link would take the kept file with it.
    FakeMac keeper;
    const std::string kept = keeper.file(keeper.root() + "/kept");
    {
        FakeMac mac;
        mac.symlink(keeper.root(), mac.inHome("Library/Caches/elsewhere"));
    }
    EXPECT_TRUE(exists(kept));
}

TEST(FakeMac, LockedFilesAreReportedAndCleanedUp) {
    std::string root;
    {
        FakeMac mac;
        root = mac.root();
        const std::string file = mac.file(mac.inHome("Library/Caches/locked"), "x");
        const auto outcome = mac.lock(file);
        // Without root the lock must be refused with a reason, and the test ends here, since the
        // rest needs a lock that took hold.
        if (::geteuid() != 0) {
            EXPECT_FALSE(outcome.locked);
            EXPECT_FALSE(outcome.reason.empty());
            return;
        }
        if (!outcome) GTEST_SKIP() << "this file system cannot lock files: " << outcome.reason;
        EXPECT_TRUE(FakeMac::isLocked(file));
        EXPECT_NE(::unlink(file.c_str()), 0) << "a locked file cannot be removed";
        // The folder is filled before it is locked, so the removal at the end of the block meets a
        // locked folder that is not empty.
        const auto folder = mac.folder(mac.inHome("Library/Caches/locked-folder"));
        mac.file(folder + "/inside");
        EXPECT_TRUE(mac.lock(folder));
    }
    EXPECT_FALSE(exists(root)) << "the tree is removed with its locked items";
}

TEST(FakeMac, ApplicationBundlesCarryTheirInfoPlist) {
    FakeMac mac;
    const std::string xml =
        mac.app(mac.system("/Applications"), {.name = "Example", .bundleIdentifier = "com.example.app"});
    const std::string binary = mac.app(mac.inHome("Applications"),
                                       {.name = "Other", .bundleIdentifier = "com.example.other", .binaryPlist = true});
    EXPECT_EQ(xml, mac.system("/Applications/Example.app"));
    EXPECT_EQ(sorvanto::platform::ApplicationBundles::bundleIdentifier(xml), "com.example.app");
    EXPECT_EQ(sorvanto::platform::ApplicationBundles::bundleIdentifier(binary), "com.example.other");
    // access returns 0 only if the bundle's main binary exists under the app's name and may be
    // executed.
    EXPECT_EQ(::access((xml + "/Contents/MacOS/Example").c_str(), X_OK), 0);
}
