/*
 * Exercises a stack of nested folder descriptors against real directories: how many stay open, how
 * a pop gets back to the parent, and how a mount is recognised. The first two tests push folders
 * through enter, then pop them and compare inode numbers, since a path can come to name another
 * folder. The last test pushes nothing; it mounts a tmpfs and a bind mount and compares the status
 * values read from their paths.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/FolderStack.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using FolderStack::Stack;
using platform::Descriptor;
using sorvanto::testsupport::FakeMac;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens `name` inside the stack's deepest folder and pushes it.
void enter(Stack& stack, const char* name) {
    // With O_NOFOLLOW and O_DIRECTORY, a symbolic link or plain file as the last component fails
    // to open instead of being entered.
    Descriptor folder(::openat(stack.top(), name, kFolderFlags));
    // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
    // with nothing pushed.
    ASSERT_TRUE(folder) << name << ": " << std::strerror(errno);
    // The status is read before the push, because the descriptor is moved away there.
    const auto status = FolderStack::statusOf(folder.get());
    ASSERT_TRUE(status);
    stack.push(std::move(folder), *status, name);
}

ino_t inodeOf(int fd) {
    // Zeroed first, so a failed call yields inode 0 rather than an indeterminate value.
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ino;
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // lstat does not follow a final link, so a link gives its own inode, not its target's.
    return status.st_ino;
}

}  // namespace

TEST(FolderStack, KeepsOnlyTheDeepestFoldersOpenAndClimbsBackToTheSameFolders) {
    FakeMac mac;
    std::string path = mac.folder(mac.root() + "/c");
    for (int level = 0; level < 10; ++level) path = mac.folder(path + "/" + std::to_string(level));
    Descriptor base(::open((mac.root() + "/c").c_str(), kFolderFlags));
    ASSERT_TRUE(base);

    // With a limit of 3, folders 7, 8 and 9 are open at the bottom, besides base, which the caller
    // owns.
    Stack stack(base.get(), 3);
    for (int level = 0; level < 10; ++level) {
        enter(stack, std::to_string(level).c_str());
        EXPECT_LE(stack.openCount(), 3u);
    }
    EXPECT_EQ(inodeOf(stack.top()), inodeOf(path));
    std::vector<Stack::Climb> climbs;
    for (int level = 9; level >= 0; --level) {
        const auto popped = stack.pop();
        EXPECT_EQ(popped.name, std::to_string(level));
        climbs.push_back(popped.climb);
        // Cuts the last component, so after popping 9 the path ends in /8 and should match the new
        // top.
        path.resize(path.rfind('/'));
        EXPECT_EQ(inodeOf(stack.top()), inodeOf(path)) << "level " << level;
        EXPECT_LE(stack.openCount(), 3u);
    }
    // The last climb lands on the caller's own descriptor, which is why it counts as stayedOpen.
    EXPECT_EQ(stack.top(), base.get());
    // The two folders below the deepest stay open on the way down; above them each climb reopens.
    EXPECT_EQ(climbs, (std::vector<Stack::Climb>{Stack::Climb::stayedOpen, Stack::Climb::stayedOpen,
                                                 Stack::Climb::reopened, Stack::Climb::reopened, Stack::Climb::reopened,
                                                 Stack::Climb::reopened, Stack::Climb::reopened, Stack::Climb::reopened,
                                                 Stack::Climb::reopened, Stack::Climb::stayedOpen}));
}

TEST(FolderStack, AClimbIntoAFolderThatIsNoLongerTheSameIsLost) {
    FakeMac mac;
    const std::string top = mac.folder(mac.root() + "/t");
    mac.folder(top + "/a/b/c");
    const std::string aside = mac.folder(mac.root() + "/aside");
    Descriptor base(::open(top.c_str(), kFolderFlags));
    // A limit of 1 leaves just c open, so each pop below has to find the parent again.
    Stack stack(base.get(), 1);
    enter(stack, "a");
    enter(stack, "b");
    enter(stack, "c");
    // "b" moves elsewhere (its ".." is now another folder) and a link to it takes its place.
    ASSERT_EQ(::rename((top + "/a/b").c_str(), (aside + "/b").c_str()), 0);
    ASSERT_EQ(::symlink((aside + "/b").c_str(), (top + "/a/b").c_str()), 0);

    EXPECT_EQ(stack.pop().climb, Stack::Climb::reopened) << "c's parent is still b, wherever b is";
    EXPECT_EQ(inodeOf(stack.top()), inodeOf(aside + "/b"));
    EXPECT_EQ(stack.pop().climb, Stack::Climb::lost) << "b's parent is no longer a";
    EXPECT_LT(stack.top(), 0);
    // Given back only as the very folder that was entered.
    EXPECT_FALSE(stack.adoptTop(Descriptor(::open(aside.c_str(), kFolderFlags))));
    EXPECT_FALSE(stack.adoptTop(Descriptor(::open((top + "/a/b").c_str(), kFolderFlags)))) << "a link is not opened";
    // The refused offers above leave the stack still able to accept a, which was never moved.
    EXPECT_TRUE(stack.adoptTop(Descriptor(::open((top + "/a").c_str(), kFolderFlags))));
    EXPECT_EQ(inodeOf(stack.top()), inodeOf(top + "/a"));
}

TEST(FolderStack, MountRootsAndBindMounts) {
    FakeMac mac;
    const std::string parent = mac.folder(mac.root() + "/m");
    const std::string plain = mac.folder(parent + "/plain");
    const std::string volume = mac.folder(parent + "/volume");
    const std::string source = mac.folder(mac.root() + "/source");
    const std::string bound = mac.folder(parent + "/bound");
    struct Mounted {
        std::string point;
        bool ok;
        ~Mounted() {
            // Runs on early returns too, and MNT_DETACH detaches the mount even if it is busy.
            if (ok) ::umount2(point.c_str(), MNT_DETACH);
        }
    };
    Mounted tmpfs{volume, ::mount("sorvanto-test", volume.c_str(), "tmpfs", 0, "size=1m") == 0};
    Mounted bind{bound, ::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0};
    if (!tmpfs.ok || !bind.ok) {
        // Root or a set CI variable turns a failed mount into a failure, so the test cannot be
        // skipped unnoticed there.
        if (::geteuid() == 0 || std::getenv("CI")) FAIL() << "cannot mount: " << std::strerror(errno);
        GTEST_SKIP() << "mounting needs root";
    }
    const auto above = FolderStack::statusAt(AT_FDCWD, parent.c_str());
    ASSERT_TRUE(above);
    // source and bound are the same directory, yet the expected answers differ: what counts is the
    // mount it is reached through.
    for (const auto& [path, mountRoot] :
         std::vector<std::pair<std::string, bool>>{{plain, false}, {volume, true}, {bound, true}, {source, false}}) {
        const auto status = FolderStack::statusAt(AT_FDCWD, path.c_str());
        ASSERT_TRUE(status) << path;
        EXPECT_EQ(FolderStack::isMountRootBelow(*status, *above), mountRoot) << path;
    }
    // A bind mount of a folder of the same file system: the device alone does not tell.
    const auto boundStatus = FolderStack::statusAt(AT_FDCWD, bound.c_str());
    EXPECT_EQ(boundStatus->device, above->device);
    EXPECT_FALSE(FolderStack::sameMount(*boundStatus, *above));
}
