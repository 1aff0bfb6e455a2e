// Crash safety: a child process quarantines a folder and a file and restores them, and is killed
// with SIGKILL at one injected crash point after another (every step of begin, move, finish and
// restore, and each step of every journal write inside them). After each kill the listing either
// answers or reports a refusal, and the interruption and a restore bring every payload back to
// its original place unchanged.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"

namespace sorvanto {
namespace {

using namespace ThreatQuarantine;
using testsupport::present;

class QuarantineCrash : public testsupport::QuarantineTest {};

// Runs the whole round trip in a child that is killed at its `killAt`-th crash point (1-based);
// returns the name of the point it died at, or nothing when the child finished without reaching
// it (the child's exit status must then be 0).
std::optional<std::string> runChild(const CleanItem& item, const PerformOptions& options, int killAt,
                                    const std::string& notes) {
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        int hits = 0;
        Runtime runtime = Runtime::live();
        // A killed process loses nothing the kernel already holds: flushing to the disk guards
        // against power cuts, which this test does not make, so the child skips it.
        runtime.fsync = [](int) { return 0; };
        runtime.crashPoint = [&](std::string_view point) {
            if (++hits != killAt) return;
            const int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            (void)!::write(fd, point.data(), point.size());
            ::fsync(fd);
            ::close(fd);
            ::raise(SIGKILL);
        };
        try {
            const auto plan = CleanupPreflight::capture(item, options, false);
            auto session = begin(item, options, runtime);
            for (const auto& path : item.paths) session.move(path, plan, options, std::nullopt, std::nullopt);
            session.finish();
            restore(session.id, options, PrivilegedAtomicMover::Runtime::live(), runtime);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return testsupport::contentsOf(notes);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return "child failed with status " + std::to_string(status);
}

TEST_F(QuarantineCrash, AKillAtAnyStepLosesNoPayloadAndLeavesEveryPlaceRestorable) {
    const std::string folder = threatFolder();
    const std::string file = threatFile();
    const std::string folderDigest = treeDigest(folder);
    const std::string fileDigest = treeDigest(file);
    const std::string notes = mac.root() + "/crash-point";

    std::set<std::string> points;
    int killAt = 1;
    for (;; ++killAt) {
        ASSERT_LT(killAt, 200) << "the round trip never finished";
        // Each round starts from a scan of the files where they are now.
        const CleanItem item = threatItem({folder, file});
        const auto died = runChild(item, options, killAt, notes);
        if (!died) break;
        ASSERT_FALSE(died->starts_with("child failed")) << *died << " at point " << killAt;
        points.insert(*died);
        SCOPED_TRACE("killed at " + *died + " (" + std::to_string(killAt) + ")");

        // Every record is readable or reported: the listing answers or refuses, never anything else.
        try {
            items(mac.home());
        } catch (const AppActions::ActionError&) {
        }

        for (const auto& id : listNames(root())) {
            const std::string recordFolder = folderOf(id);
            if (!present(recordFolder + "/journal.json")) {
                // Nothing moves before the first journal exists.
                for (const auto& name : listNames(recordFolder)) EXPECT_FALSE(name.ends_with(".payload")) << name;
                testsupport::removeTree(recordFolder);
                continue;
            }
            const Record record = read(recordFolder);
            if (record.state != State::restoring && record.state != State::restored) {
                Session{id, mac.home(), identity(recordFolder)}.interrupted();
                // A record into which nothing was moved is taken away, not kept pending.
                if (!present(recordFolder)) continue;
            }
            EXPECT_EQ(restore(id, options), 0);
            // A restore that finds everything back already writes nothing: the journal may still
            // say restoring, and reads as restored.
            EXPECT_EQ(reconciled(read(recordFolder), recordFolder).state, State::restored);
            for (const auto& name : listNames(recordFolder)) EXPECT_FALSE(name.ends_with(".payload")) << name;
            // Done with: the next round starts from an empty store.
            testsupport::removeTree(recordFolder);
        }
        ASSERT_TRUE(present(folder));
        ASSERT_TRUE(present(file));
        EXPECT_EQ(treeDigest(folder), folderDigest);
        EXPECT_EQ(treeDigest(file), fileDigest);
        EXPECT_TRUE(items(mac.home()).empty());
    }
    // Every kind of step was interrupted at least once.
    for (const char* point :
         {"begin.folderMade", "begin.rootSynced", "begin.journalled", "move.locked", "move.renamed", "move.journalled",
          "finish.journalled", "restore.begun", "restore.moved", "restore.journalled", "write.written", "write.synced",
          "write.renamed", "write.folderSynced"}) {
        EXPECT_TRUE(points.count(point)) << point;
    }
    EXPECT_GT(killAt, 30);
}

}  // namespace
}  // namespace sorvanto
