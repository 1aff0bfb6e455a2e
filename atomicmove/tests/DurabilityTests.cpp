// A rename is done only once the folders it changed are flushed. Each case makes one flush
// fail (the folder's descriptor is swapped for a pipe just before it, and fsync on a pipe
// fails with EINVAL) and checks that the run does not report the move as done, and where it
// leaves the payload.
#include "atomicmove/Failure.h"
#include "atomicmove/tests/AtomicMoveFixture.h"

#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;

class Durability : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0) return;
        if (InContinuousIntegration()) FAIL() << "CI runs as root; these cases need it";
        GTEST_SKIP() << "needs root: homes belong to another user and root runs are tested";
    }
};

// Makes the flush at `point` fail.
RunOptions failingFlushAt(std::string point, bool asUser = false) {
    RunOptions options;
    options.asUser = asUser;
    options.during = TestPoints::once(std::move(point), [](int fd) { ReplaceWithPipe(fd); });
    return options;
}

void expectPartial(const Outcome& outcome, const std::string& code, const std::string& message) {
    EXPECT_EQ(outcome.status, 3) << outcome.line;
    EXPECT_TRUE(outcome.toStandardError) << outcome.line;
    EXPECT_EQ(outcome.statusWord(), "partial") << outcome.line;
    EXPECT_EQ(outcome.code(), code) << outcome.line;
    EXPECT_EQ(outcome.message(), message) << outcome.line;
}

TEST_F(Durability, AMoveWhoseFoldersCannotBeFlushedIsNotReportedAsMoved) {
    struct Case {
        const char* how;
        uid_t owner;
        bool asUser;
        const char* point;
    };
    const Case cases[] = {
        {"a user's move, the source folder", kUser, true, "sourceParentSync"},
        {"a user's move, the destination folder", kUser, true, "destinationParentSync"},
        {"an administrator quarantine, the source folder", 0, false, "sourceParentSync"},
        {"an administrator quarantine, the destination folder", 0, false, "destinationParentSync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Scenario s = MakeScenario(c.owner, /*folder=*/true);
        Outcome outcome = SnapshotThenMove(s.quarantine(), failingFlushAt(c.point, c.asUser));
        expectPartial(outcome, "rename", std::strerror(EINVAL));
        // The rename itself happened and is not undone: the caller must look for the payload.
        EXPECT_FALSE(Exists(s.original));
        EXPECT_EQ(ReadFile(s.quarantined + "/sub/deep"), "deep content");
    }
}

TEST_F(Durability, ARollbackThatCannotBeFlushedIsPartial) {
    Scenario s = MakeScenario(kUser, /*folder=*/true);
    bool changed = false;
    RunOptions options;
    options.asUser = true;
    options.during = [&](std::string_view point, int fd) {
        if (point == "afterRename" && !changed) {
            changed = true;
            WriteFile(s.quarantined + "/inner", "INNER content", 0644, kUser);
        } else if (point == "sourceParentSync") {
            ReplaceWithPipe(fd);
        }
    };
    Outcome outcome = SnapshotThenMove(s.quarantine(), options);
    // The reply names what stopped the move; the outcome says the rollback is not certain.
    expectPartial(outcome, "movedContentChanged", "The moved payload changed while the rename was verified.");
    EXPECT_EQ(ReadFile(s.original + "/inner"), "INNER content") << "renamed back, as far as it went";
}

TEST_F(Durability, AProtectedRestoreThatCannotBeFlushedAwaitsRecovery) {
    struct Case {
        const char* how;
        const char* point;
        const char* code;
        bool staged;  // where the payload is left: staged in the store, or published
    };
    const Case cases[] = {
        {"the capture, the quarantine record folder", "captureSourceSync", "rootCapture", true},
        {"the capture, the store folder", "captureStoreSync", "rootCapture", true},
        {"the publication, the store folder", "publishStoreSync", "rootPublish", false},
        {"the publication, the original folder", "publishDestinationSync", "rootPublish", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Scenario s = MakeScenario(0, /*folder=*/true);
        ASSERT_EQ(SnapshotThenMove(s.quarantine()).status, 0);
        Outcome outcome = SnapshotThenMove(s.restore(), failingFlushAt(c.point));
        expectPartial(outcome, c.code, std::strerror(EINVAL));
        EXPECT_FALSE(Exists(s.quarantined));
        EXPECT_EQ(Exists(StoreFolder(s) + "/payload"), c.staged);
        EXPECT_EQ(Exists(s.original), !c.staged);

        // "--recover" finishes what was left, or confirms it.
        Outcome recovered = RunHere("--recover", s.restore());
        EXPECT_EQ(recovered.status, 0) << recovered.line;
        EXPECT_EQ(recovered.statusWord(), "moved");
        EXPECT_EQ(ReadFile(s.original + "/sub/deep"), "deep content");
        EXPECT_FALSE(Exists(StoreFolder(s) + "/payload"));
    }
}

}  // namespace
}  // namespace sorvanto::AtomicMove
