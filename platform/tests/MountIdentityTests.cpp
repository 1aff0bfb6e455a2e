#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/MountIdentity.h"

using namespace sorvanto::platform;

// A folder bound into another place of the same file system: the device is the same, the
// mount is not, and the mount's own entries belong to it.
TEST(MountIdentity, TellsABindMountOfTheSameFileSystemApart) {
    const char* ci = std::getenv("CI");
    const bool underCI = ci && *ci;
    if (::geteuid() != 0) {
        if (underCI) FAIL() << "CI runs as root; the bind mount must be tried there";
        GTEST_SKIP() << "needs root to bind-mount";
    }
    const auto folder = std::filesystem::path(testing::TempDir()) / ("mounts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "shown" / "inside");
    std::filesystem::create_directories(folder / "plain");
    std::filesystem::create_directories(folder / "mountpoint");
    std::ofstream(folder / "shown" / "file").put('x');
    if (::mount((folder / "shown").c_str(), (folder / "mountpoint").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const std::string why = std::strerror(errno);
        std::filesystem::remove_all(folder);
        if (underCI) FAIL() << "bind mounts must work under CI: " << why;
        GTEST_SKIP() << "bind mounts are not permitted here: " << why;
    }

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto self = MountIdentity::at(fd, "");
    const auto plain = MountIdentity::at(fd, "plain");
    const auto mounted = MountIdentity::at(fd, "mountpoint");
    const auto below = MountIdentity::at(fd, "mountpoint/inside");
    const auto original = MountIdentity::at(fd, "shown/inside");
    errno = 0;
    const auto missing = MountIdentity::at(fd, "absent");
    const int missingError = errno;
    ::close(fd);
    ::umount2((folder / "mountpoint").c_str(), MNT_DETACH);
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(self && plain && mounted && below && original);
    EXPECT_EQ(*plain, *self);
    EXPECT_EQ(mounted->device, self->device) << "the device cannot tell the mount apart";
    EXPECT_NE(mounted->id, self->id);
    EXPECT_EQ(*below, *mounted);
    EXPECT_EQ(*original, *self) << "the folder shown is still on its own mount at its own place";
    EXPECT_FALSE(missing);
    EXPECT_EQ(missingError, ENOENT);
}
