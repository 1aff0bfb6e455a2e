// The wrappers CTest runs some test binaries through: a /var/lib/sorvanto-tests of the run's own
// (fresh when the run starts, never seen by another run, gone when it ends) and a machine that
// looks started by systemd. Both need root (a mount namespace).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Subprocess.h"

namespace {

using sorvanto::testsupport::runTool;

const std::string kWrappers = SORVANTO_TEST_WRAPPERS;

TEST(TestWrappers, EachRunHasAFreshTestRootOfItsOwnThatGoesWithIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper binds a folder in a mount namespace";
    const std::string marker = "wrapper-probe-" + std::to_string(::getpid());
    // The shared folder outside any run holds something the run must not see.
    std::filesystem::create_directories("/var/lib/sorvanto-tests");
    const std::string outside = "/var/lib/sorvanto-tests/" + marker + "-outside";
    ASSERT_TRUE(std::filesystem::create_directory(outside));
    const auto run = runTool({kWrappers + "/with-private-test-root", "/bin/sh", "-c",
                              "ls -A /var/lib/sorvanto-tests; mkdir /var/lib/sorvanto-tests/" + marker +
                                  " && stat -c '%U %a' /var/lib/sorvanto-tests"});
    std::filesystem::remove(outside);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output, "root 755\n") << "the run's folder starts empty, root's, mode 0755";
    EXPECT_FALSE(std::filesystem::exists("/var/lib/sorvanto-tests/" + marker)) << "the run's tree leaked out";
    for (const auto& entry : std::filesystem::directory_iterator("/var/lib/sorvanto-test-runs")) {
        const std::string name = entry.path().filename().string();
        // A run of another test binary may be going on; none of this one's is left.
        EXPECT_FALSE(std::filesystem::exists(entry.path() / marker)) << name;
    }
    // The program's exit status is the wrapper's.
    EXPECT_EQ(runTool({kWrappers + "/with-private-test-root", "/bin/sh", "-c", "exit 3"}).exitStatus, 3);
}

TEST(TestWrappers, AsIfSystemdBootedShowsTheMarkerOnlyInside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the wrapper mounts in a mount namespace";
    const bool before = std::filesystem::exists("/run/systemd/system");
    const auto run = runTool({kWrappers + "/as-if-systemd-booted", "/bin/sh", "-c", "test -d /run/systemd/system"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(std::filesystem::exists("/run/systemd/system"), before) << "the marker leaked out of the namespace";
    EXPECT_EQ(runTool({kWrappers + "/as-if-systemd-booted", "/bin/sh", "-c", "exit 4"}).exitStatus, 4);
}

}  // namespace
