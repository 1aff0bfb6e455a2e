// The lock flags of a threat read and set through the live functions, as the removal calls them,
// on a private tree: the platform's immutable and append-only attributes themselves.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/protection/quarantine/ThreatFileFlags.h"
#include "platform/FileFlags.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

bool setAttributes(const std::string& path, std::uint32_t flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool set = FileFlags::write(fd, flags);
    ::close(fd);
    return set;
}

class ThreatFileFlagsLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "setting the immutable attribute needs root";
        // On a disk: a memory file system may keep no inode attributes.
        char pattern[] = "/var/tmp/threat-flags-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        threat = root + "/Bad";
        std::filesystem::create_directories(threat + "/sub");
        payload = threat + "/payload";
        inner = threat + "/sub/inner";
        std::ofstream(payload) << "payload";
        std::ofstream(inner) << "inner";
        lock(65534);
    }
    // The payload locked (immutable) and its inner folder append-only, both owned by `owner`
    // (a locked node's owner cannot change).
    void lock(uid_t owner) {
        for (const auto& path : {payload, threat + "/sub"}) {
            ASSERT_TRUE(setAttributes(path, 0)) << "this file system keeps no attributes: " << root;
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
        ASSERT_TRUE(setAttributes(payload, FileFlags::kUserImmutable));
        ASSERT_TRUE(setAttributes(threat + "/sub", FileFlags::kUserAppend));
    }
    void TearDown() override {
        if (root.empty()) return;
        for (const auto& path : {payload, inner, threat + "/sub", threat}) setAttributes(path, 0);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string root, threat, payload, inner;
};

TEST_F(ThreatFileFlagsLive, TheUsersLocksAreClearedForTheMoveAndPutBackExactly) {
    const auto locked = ThreatFileFlags::lockedNodes({threat});
    ASSERT_EQ(locked.size(), 2u);

    // A user may not clear these attributes here, not even of its own files: the removal says
    // an administrator must, and changes nothing.
    const int asUser = testsupport::runUnprivileged([&] {
        try {
            ThreatFileFlags::unlock({threat}, [] {});
        } catch (const ThreatFileFlags::Failure& failure) {
            return failure.kind() == ThreatFileFlags::Failure::Kind::administratorOnly ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(asUser, 0);
    EXPECT_EQ(FileFlags::read(payload), FileFlags::kUserImmutable);
    EXPECT_EQ(FileFlags::read(threat + "/sub"), FileFlags::kUserAppend);

    // Another user's lock is not ours to clear (the test is root, the files the user's).
    int verified = 0;
    EXPECT_THROW(ThreatFileFlags::unlock({threat}, [&] { ++verified; }), ThreatFileFlags::Failure);
    EXPECT_EQ(FileFlags::read(payload), FileFlags::kUserImmutable);

    // The owner clears both locks after the check; the payload can then move, and both locks
    // come back as they were.
    lock(0);
    verified = 0;
    const auto changes = ThreatFileFlags::unlock({threat}, [&] { ++verified; });
    EXPECT_EQ(verified, 1);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(FileFlags::read(payload), 0u);
    EXPECT_EQ(FileFlags::read(threat + "/sub"), 0u);
    EXPECT_EQ(::rename(payload.c_str(), (payload + ".moved").c_str()), 0);
    EXPECT_EQ(::rename((payload + ".moved").c_str(), payload.c_str()), 0);
    ThreatFileFlags::restore(changes);
    EXPECT_EQ(FileFlags::read(payload), FileFlags::kUserImmutable);
    EXPECT_EQ(FileFlags::read(threat + "/sub"), FileFlags::kUserAppend);
    EXPECT_NE(::rename(payload.c_str(), (payload + ".moved").c_str()), 0);
}

}  // namespace
}  // namespace sorvanto
