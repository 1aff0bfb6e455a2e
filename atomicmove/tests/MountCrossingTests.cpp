// Payloads that reach into another mount of the same file system. A folder or file bound into
// a payload keeps the device number of the file system it comes from, so only the mount id
// tells it apart: every such payload is refused before anything moves, and the tree the mount
// shows is left as it was.
#include "atomicmove/tests/AtomicMoveFixture.h"
#include "tests/support/TreeFingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;
using sorvanto::testsupport::treeFingerprint;

constexpr const char* kUnsafeNode =
    "Payloads cannot contain mount crossings, hard-linked files, special nodes or locked/restricted objects.";
constexpr const char* kDifferentVolume =
    "Atomic quarantine moves require one filesystem; no copy/delete fallback is permitted.";

class MountCrossing : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            if (InContinuousIntegration()) FAIL() << "CI runs as root; bind mounts must be tried there";
            GTEST_SKIP() << "needs root to bind-mount";
        }
        // The canary: a root-owned tree beside the test homes, on the same file system, that a
        // bind mount shows inside a payload.
        canary = TestRoot() + "/canary-" + NewUuid();
        MakeDirectory(canary, 0755, 0);
        WriteFile(canary + "/precious", "precious content", 0644, 0);
        MakeDirectory(canary + "/folder", 0755, 0);
        WriteFile(canary + "/folder/kept", "kept content", 0644, 0);
        before = treeFingerprint(canary);
    }
    void TearDown() override {
        if (!canary.empty()) RemoveTree(canary);
    }

    // Binds `source` onto `target`; false when this machine forbids it, which fails the test
    // under CI and skips it elsewhere (see `skipped`).
    bool bind(std::optional<ScopedBindMount>& mount, const std::string& source, const std::string& target) {
        mount.emplace(source, target);
        if (mount->mounted()) return true;
        const std::string why = std::strerror(errno);
        mount.reset();
        if (InContinuousIntegration()) {
            ADD_FAILURE() << "bind mounts must work under CI: " << why;
        } else {
            skipped = "bind mounts are not permitted here: " + why;
        }
        return false;
    }

    std::string canary;
    std::map<std::string, std::string> before;
    std::string skipped;
};

void expectRefused(const Outcome& outcome, const char* code, const char* message) {
    EXPECT_EQ(outcome.status, 1) << outcome.line;
    EXPECT_EQ(outcome.statusWord(), "rejected") << outcome.line;
    EXPECT_EQ(outcome.code(), code) << outcome.line;
    EXPECT_EQ(outcome.message(), message) << outcome.line;
}

TEST_F(MountCrossing, ABindMountInsideAPayloadIsRefusedAndTheCanaryStaysAsItWas) {
    struct Case {
        const char* how;
        // Where the mount goes, relative to the payload, and what it shows of the canary.
        std::string mountPoint;
        std::string shown;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a folder bound into the payload", "/sub/mounted", "", "unsafeNode", kUnsafeNode},
        {"a folder bound deeper down", "/sub/mounted/deeper", "/folder", "unsafeNode", kUnsafeNode},
        {"a file bound over a payload file", "/inner", "/precious", "unsafeNode", kUnsafeNode},
        {"the payload itself a bind mount", "", "", "differentVolume", kDifferentVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // An administrator quarantine of a root-owned folder, the run a bind mount would abuse.
        Scenario s = MakeScenario(0, /*folder=*/true);
        MakeDirectory(s.original + "/sub/mounted", 0755, 0);
        MakeDirectory(s.original + "/sub/mounted/deeper", 0755, 0);
        std::optional<ScopedBindMount> mount;
        if (!bind(mount, canary + c.shown, s.original + c.mountPoint)) {
            if (!skipped.empty()) GTEST_SKIP() << skipped;
            return;
        }
        ASSERT_EQ(LStat(s.original + c.mountPoint).st_dev, LStat(s.home.path + "/Documents").st_dev)
            << "the mount shows the same file system, so the device cannot tell it apart";

        expectRefused(SnapshotThenMove(s.quarantine()), c.code, c.message);
        EXPECT_FALSE(Exists(s.quarantined));
        EXPECT_FALSE(Exists(StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record + "/" + s.payload +
                            "/receipt.json"))
            << "refused before a receipt was written";
        mount.reset();
        EXPECT_EQ(ReadFile(s.original + "/sub/deep"), "deep content");
        EXPECT_EQ(ReadFile(s.original + "/inner"), "inner content");
        EXPECT_EQ(treeFingerprint(canary), before);
    }
}

TEST_F(MountCrossing, AMountMadeAfterTheSnapshotStopsTheMove) {
    Scenario s = MakeScenario(0, /*folder=*/true);
    MakeDirectory(s.original + "/sub/mounted", 0755, 0);
    std::optional<ScopedBindMount> mount;
    RunOptions options;
    options.during = TestPoints::once("afterPin", [&](int) { bind(mount, canary, s.original + "/sub/mounted"); });
    Outcome outcome = SnapshotThenMove(s.quarantine(), options);
    if (!mount) {
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        return;
    }
    expectRefused(outcome, "unsafeNode", kUnsafeNode);
    EXPECT_TRUE(Exists(s.original + "/sub/mounted/precious"));
    EXPECT_FALSE(Exists(s.quarantined));
    mount.reset();
    EXPECT_EQ(treeFingerprint(canary), before);
}

TEST_F(MountCrossing, TheToolRunAsTheUserRefusesItToo) {
    // The built test tool as its own process, started as the unprivileged user.
    Scenario s = MakeScenario(kUser, /*folder=*/true);
    MakeDirectory(s.original + "/sub/mounted", 0755, kUser);
    std::optional<ScopedBindMount> mount;
    if (!bind(mount, canary, s.original + "/sub/mounted")) {
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        return;
    }
    Outcome snapshot = RunProcess(TestBuildTool(), {"--snapshot", s.quarantine().dump()}, /*unprivileged=*/true);
    expectRefused(snapshot, "unsafeNode", kUnsafeNode);
    EXPECT_TRUE(snapshot.toStandardError);
    EXPECT_TRUE(Exists(s.original + "/sub/mounted/precious"));
    mount.reset();
    EXPECT_EQ(treeFingerprint(canary), before);
}

}  // namespace
}  // namespace sorvanto::AtomicMove
