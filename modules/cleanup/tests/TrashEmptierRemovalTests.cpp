// How the Trash emptier removes one entry: at any depth it allows with few descriptors, and never
// into a mounted folder, a bind mount of a folder of the same disk included.

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "modules/cleanup/TrashEmptier.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

using testsupport::entryExists;
using testsupport::FakeMac;
using testsupport::treeFingerprint;

// Starts from the live runtime and replaces two answers: access is granted, and the single root is
// the fake home's files folder. That path is copied into the closure when the runtime is built, so
// the closure ignores the home it is passed and holds no reference to mac.
TrashEmptier::Runtime emptiesTheHomeTrash(const FakeMac& mac) {
    TrashEmptier::Runtime runtime = TrashEmptier::Runtime::live();
    runtime.hasFullDiskAccess = [] { return true; };
    runtime.roots = [files = mac.trash().files()](const std::string&) { return TrashEmptier::Roots{{files}}; };
    return runtime;
}

TEST(TrashEmptierRemoval, TheDeepestAllowedEntryIsDeletedWithFewDescriptors) {
    FakeMac mac;
    std::string deep = mac.trash().files() + "/top";
    // 100 folders at depths 0 to 99, the deepest the emptier enters.
    for (int level = 1; level <= 99; ++level) deep += "/d";
    mac.file(deep + "/leaf");
    PerformOptions options;
    options.home = mac.home();

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit lowered = previous;
    // Lowers only the soft limit, so the saved value can be put back without privileges. A removal
    // that held one descriptor per level would need about 100 here and run out before the leaf.
    lowered.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto outcome = TrashEmptier::empty(options, std::nullopt, emptiesTheHomeTrash(mac));
    ::setrlimit(RLIMIT_NOFILE, &previous);

    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().reason;
    EXPECT_EQ(outcome.removedItems, 1);
    EXPECT_FALSE(entryExists(mac.trash().files() + "/top"));
}

TEST(TrashEmptierRemoval, AFolderMountedInsideAnEntryIsLeftAlone) {
    FakeMac mac;
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious contents");
    mac.file(canary + "/nested/deeper", "deeper contents");
    const auto canaryBefore = treeFingerprint(canary);
    const std::string entry = mac.folder(mac.trash().files() + "/payload");
    mac.file(entry + "/junk", "x");
    const std::string inner = mac.folder(entry + "/inner");
    // The canary and the mount point lie in the same fake tree, so both sides report the same
    // device number and comparing those numbers would not reveal the mount.
    const bool mounted = ::mount(canary.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) {
        if (::geteuid() == 0 || std::getenv("CI")) FAIL() << "cannot bind-mount: " << std::strerror(errno);
        GTEST_SKIP() << "mounting needs root";
    }
    // Declared after mac, so it is destroyed first, also when an ASSERT returns early: the mount
    // is gone before mac is torn down. MNT_DETACH works even while the mount is busy.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{inner};

    PerformOptions options;
    options.home = mac.home();
    const auto outcome = TrashEmptier::empty(options, std::nullopt, emptiesTheHomeTrash(mac));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "A disk mounted inside the Trash was left alone.");
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    EXPECT_FALSE(entryExists(entry + "/junk")) << "the rest of the entry goes";
}

}  // namespace
}  // namespace sorvanto
