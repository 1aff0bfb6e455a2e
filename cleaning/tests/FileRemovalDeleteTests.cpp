// Deleting in process: mounted volumes are never emptied, a tree deeper than the open-file limit
// is deleted whole, and a folder swapped for a link while the deletion climbs back up leads
// nowhere.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "cleaning/FileRemoval.h"
#include "model/FolderStack.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
using sorvanto::testsupport::entryExists;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::treeFingerprint;

namespace {

// A mount that goes with the scope (detached, so a test that fails midway leaves none behind).
struct Mounted {
    std::string point;
    bool ok = false;
    Mounted(const std::string& source, const std::string& target, const char* type, unsigned long flags)
        : point(target), ok(::mount(source.c_str(), target.c_str(), type, flags, type ? "size=4m" : nullptr) == 0) {}
    ~Mounted() {
        if (ok) ::umount2(point.c_str(), MNT_DETACH);
    }
};

// Mounting needs root; CI runs as root, so there a mount that fails is a failure, not a skip.
#define REQUIRE_MOUNTED(mounted)                                                                           \
    do {                                                                                                   \
        if (!(mounted).ok) {                                                                               \
            if (::geteuid() == 0 || std::getenv("CI")) FAIL() << "cannot mount: " << std::strerror(errno); \
            GTEST_SKIP() << "mounting needs root";                                                         \
        }                                                                                                  \
    } while (0)

int deletionError(const std::string& path) {
    try {
        FileRemoval::deleteItem(path);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

// Lowers the soft limit on open descriptors for the scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    bool ok_ = false;
};

// A chain of `depth` folders named "d" below `top`, with a file at every level; returns the
// deepest folder's path. Built from descriptors so that no path longer than a few levels is
// ever handed to the system.
std::string chain(const std::string& top, int depth) {
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = top;
    for (int level = 0; level < depth && folder >= 0; ++level) {
        const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) ::close(file);
        ::mkdirat(folder, "d", 0755);
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        path += "/d";
    }
    if (folder >= 0) ::close(folder);
    return path;
}

}  // namespace

TEST(FileRemovalDelete, AMountRootIsRefusedAndItsVolumeStaysWhole) {
    FakeMac mac;
    const std::string caches = mac.inHome("Library/Caches");
    const std::string volume = mac.folder(caches + "/com.example.volume");
    Mounted tmpfs("sorvanto-test", volume, "tmpfs", 0);
    REQUIRE_MOUNTED(tmpfs);
    mac.file(volume + "/precious", "on the volume");
    mac.file(volume + "/nested/deeper", "deeper");

    // A bind mount of a folder of the same file system: same device, another mount.
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    mac.file(canary + "/nested/deeper", "deeper contents");
    const std::string bound = mac.folder(caches + "/com.example.bound");
    Mounted bind(canary, bound, nullptr, MS_BIND);
    REQUIRE_MOUNTED(bind);

    const auto volumeBefore = treeFingerprint(volume);
    const auto canaryBefore = treeFingerprint(canary);
    EXPECT_EQ(deletionError(volume), EXDEV);
    EXPECT_EQ(deletionError(bound), EXDEV);
    EXPECT_EQ(treeFingerprint(volume), volumeBefore);
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    // What lies on a volume is still an ordinary item.
    EXPECT_EQ(deletionError(volume + "/nested"), 0);
    EXPECT_FALSE(entryExists(volume + "/nested"));
}

TEST(FileRemovalDelete, AMountInsideTheTreeStopsTheDeletion) {
    FakeMac mac;
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    mac.file(canary + "/nested/deeper", "deeper contents");
    const auto canaryBefore = treeFingerprint(canary);

    const std::string payload = mac.folder(mac.inHome("Library/Caches/com.example.payload"));
    mac.file(payload + "/a", "x");
    const std::string inner = mac.folder(payload + "/inner");
    Mounted bind(canary, inner, nullptr, MS_BIND);
    REQUIRE_MOUNTED(bind);
    EXPECT_EQ(deletionError(payload), EXDEV);
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);

    const std::string other = mac.folder(mac.inHome("Library/Caches/com.example.other"));
    const std::string point = mac.folder(other + "/m");
    Mounted tmpfs("sorvanto-test", point, "tmpfs", 0);
    REQUIRE_MOUNTED(tmpfs);
    mac.file(point + "/inside", "on the volume");
    EXPECT_EQ(deletionError(other), EXDEV);
    EXPECT_TRUE(entryExists(point + "/inside"));
}

TEST(FileRemovalDelete, ATreeDeeperThanTheOpenFileLimitIsDeletedWhole) {
    FakeMac mac;
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    const auto canaryBefore = treeFingerprint(canary);

    const std::string top = mac.folder(mac.inHome("Library/Caches/com.example.deep"));
    const std::string deepest = chain(top, 300);
    // Links at the bottom and halfway point out of the tree: removed as names, never followed.
    ASSERT_EQ(::symlink(canary.c_str(), (deepest + "/escape").c_str()), 0);
    mac.hardLink(canary + "/precious", top + "/d/d/hard");
    {
        DescriptorLimit limit(64);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(deletionError(top), 0);
    }
    EXPECT_FALSE(entryExists(top));
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
}

TEST(FileRemovalDelete, AFolderSwappedForALinkDuringTheClimbLeadsNowhere) {
    FakeMac mac;
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    mac.file(canary + "/d/f", "a name the deletion would meet");
    const auto canaryBefore = treeFingerprint(canary);

    const std::string top = mac.folder(mac.inHome("Library/Caches/com.example.deep"));
    chain(top, 60);
    const std::string aside = mac.folder(mac.inHome("Library/Caches/aside"));
    // As the deletion climbs back to folders whose descriptors it closed on the way down, the
    // first folder of the chain is moved away and a link to the canary put in its place.
    bool swapped = false;
    FolderStack::Stack::setBeforeReopenForTesting([&] {
        if (swapped) return;
        swapped = true;
        ASSERT_EQ(::rename((top + "/d").c_str(), (aside + "/d").c_str()), 0);
        ASSERT_EQ(::symlink(canary.c_str(), (top + "/d").c_str()), 0);
    });
    const int error = deletionError(top);
    FolderStack::Stack::setBeforeReopenForTesting({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(error, ESTALE);
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    struct stat status {};
    ASSERT_EQ(::lstat((top + "/d").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link is left as it is";
}
