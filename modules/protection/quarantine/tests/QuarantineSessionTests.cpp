// Quarantine sessions and restores on a fake home: what begin refuses before creating anything,
// the journalled moves, the listing, reconciliation of moves a crash left unjournalled, and
// restores that verify every payload before anything moves back.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

using namespace ThreatQuarantine;
using testsupport::contentsOf;
using testsupport::present;

std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const AppActions::ActionError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

// The details of the listing's issue items, in listing order.
std::vector<std::string> issues(const std::vector<CleanItem>& listed) {
    std::vector<std::string> details;
    for (const auto& item : listed) {
        if (item.tags.count("quarantineIssue")) details.push_back(item.detail.value_or(""));
    }
    return details;
}

const std::string kRefusal =
    "Quarantine could not verify this file, journal or empty restore destination. No further "
    "files were moved: ";

class QuarantineSession : public testsupport::QuarantineTest {
protected:
    std::vector<std::string> recordIds() const {
        if (!present(root())) return {};
        return listNames(root());
    }
};

TEST_F(QuarantineSession, BeginRefusesBeforeCreatingAnything) {
    const std::string file = threatFile();
    const std::string folder = threatFolder();
    const CleanItem good = threatItem({file});

    PerformOptions dry = options;
    dry.dryRun = true;
    EXPECT_EQ(refusal([&] { begin(good, dry); }), kRefusal + "Bad Thing");
    CleanItem noEvidence = good;
    noEvidence.threatEvidence.reset();
    EXPECT_EQ(refusal([&] { begin(noEvidence, options); }), kRefusal + "Bad Thing");
    CleanItem noPaths = good;
    noPaths.paths.clear();
    EXPECT_EQ(refusal([&] { begin(noPaths, options); }), kRefusal + "Bad Thing");

    // A folder and a file inside it.
    const std::string inner = folder + "/Contents/Info.plist";
    EXPECT_EQ(refusal([&] { begin(threatItem({folder, inner}), options); }), kRefusal + "Bad Thing");
    // A path that holds the store.
    const std::string library = mac.inHome("Library/Application Support");
    EXPECT_NE(refusal([&] { begin(threatItem({library}), options); }), "no error");
    // A path that is itself a link.
    const std::string link = mac.symlink(file, mac.inHome("Downloads/link.sh"));
    EXPECT_NE(refusal([&] { begin(threatItem({link}), options); }), "no error");
    // Evidence of an earlier revision.
    CleanItem stale = good;
    mac.file(file, "changed\n", 0755);
    EXPECT_EQ(refusal([&] { begin(stale, options); }), "The threat evidence changed. Scan again before taking action.");

    EXPECT_TRUE(recordIds().empty());
}

TEST_F(QuarantineSession, ASessionMovesEachPathAndTheRecordCanBeRestored) {
    const std::string folder = threatFolder();
    const std::string file = threatFile();
    const std::string originalDigest = treeDigest(folder);
    const CleanItem item = threatItem({folder, file});
    const auto session = quarantine(item);

    EXPECT_FALSE(present(folder));
    EXPECT_FALSE(present(file));
    const Record record = journal(session.id);
    EXPECT_EQ(record.state, State::quarantined);
    EXPECT_EQ(record.name, "Bad Thing");
    ASSERT_EQ(record.payloads.size(), 2u);
    EXPECT_EQ(record.payloads[0].originalPath, folder);
    EXPECT_EQ(treeDigest(folderOf(session.id) + "/" + record.payloads[0].name), originalDigest);
    struct stat status {};
    ASSERT_EQ(::lstat(folderOf(session.id).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto listed = items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "quarantine:" + session.id);
    EXPECT_EQ(listed[0].action, ItemAction(ItemActions::Custom{"restoreQuarantine|" + session.id}));
    EXPECT_TRUE(listed[0].detail->starts_with("2 stored files · Stored in quarantine · "));
    EXPECT_EQ(listed[0].tags, (std::set<std::string>{"quarantine", "quarantineState:quarantined"}));

    // A dry run checks and changes nothing.
    PerformOptions dry = options;
    dry.dryRun = true;
    EXPECT_EQ(restore(session.id, dry), 0);
    EXPECT_EQ(journal(session.id), record);

    EXPECT_EQ(restore(session.id, options), 0);
    EXPECT_EQ(treeDigest(folder), originalDigest);
    EXPECT_EQ(contentsOf(file), "payload\n");
    EXPECT_EQ(journal(session.id).state, State::restored);
    EXPECT_TRUE(items(mac.home()).empty());
    // A restored record is left alone.
    const std::string before = contentsOf(folderOf(session.id) + "/journal.json");
    EXPECT_EQ(restore(session.id, options), 0);
    EXPECT_EQ(contentsOf(folderOf(session.id) + "/journal.json"), before);
}

TEST_F(QuarantineSession, MoveRefusesWhatItWasNotAskedToMoveOrWhatChanged) {
    const std::string file = threatFile();
    const std::string second = threatFile("second.sh");
    const CleanItem item = threatItem({file, second});
    const auto plan = CleanupPreflight::capture(item, options, false);
    const auto session = begin(item, options);

    const std::string other = threatFile("other.sh");
    EXPECT_EQ(refusal([&] { session.move(other, plan, options, std::nullopt, std::nullopt); }), kRefusal + other);

    // Something already at the destination, even an empty folder.
    const Record record = journal(session.id);
    const std::string destination = folderOf(session.id) + "/" + record.payloads[0].name;
    ASSERT_EQ(::mkdir(destination.c_str(), 0700), 0);
    EXPECT_EQ(refusal([&] { session.move(file, plan, options, std::nullopt, std::nullopt); }), kRefusal + destination);
    ASSERT_EQ(::rmdir(destination.c_str()), 0);

    // A file rewritten since the scan.
    mac.file(second, "rewritten\n", 0755);
    EXPECT_NE(refusal([&] { session.move(second, plan, options, std::nullopt, std::nullopt); }), "no error");
    EXPECT_TRUE(present(second));

    session.move(file, plan, options, std::nullopt, std::nullopt);
    EXPECT_EQ(refusal([&] { session.move(file, plan, options, std::nullopt, std::nullopt); }), kRefusal + file);
    EXPECT_EQ(journal(session.id).state, State::partial);

    // Finishing with a path not moved refuses and keeps the state.
    EXPECT_EQ(refusal([&] { session.finish(); }), kRefusal + folderOf(session.id));
    EXPECT_EQ(journal(session.id).state, State::partial);
    session.interrupted();
    EXPECT_EQ(journal(session.id).state, State::partial);
}

TEST_F(QuarantineSession, AMoveTheUserMayNotMakeGoesToTheAdministratorRoute) {
    const std::string file = threatFile();
    const CleanItem item = threatItem({file});
    const auto plan = CleanupPreflight::capture(item, options, false);
    Runtime runtime = Runtime::live();
    runtime.renameExclusive = [](const std::string&, const std::string&) { return EPERM; };
    int resolved = 0;
    runtime.atomicRuntime = [&] {
        auto atomic = PrivilegedAtomicMover::Runtime::live();
        atomic.resolveHelper = [&]() -> PrivilegedAtomicMover::Helper {
            ++resolved;
            throw PrivilegedAtomicMover::Failure::unavailable();
        };
        return atomic;
    };
    const auto session = begin(item, options, runtime);
    EXPECT_THROW(session.move(file, plan, options, std::nullopt, std::nullopt), PrivilegedAtomicMover::Failure);
    EXPECT_EQ(resolved, 1);
    EXPECT_TRUE(present(file));
    // Nothing was moved: the record goes with the failure.
    session.interrupted();
    EXPECT_FALSE(present(folderOf(session.id)));
}

TEST_F(QuarantineSession, AnInterruptionJournalsAMoveThatHappenedAndIgnoresAReplacedFolder) {
    const std::string file = threatFile();
    const CleanItem item = threatItem({file});
    const auto session = begin(item, options);
    // The rename happened, the journal write did not.
    const Record record = journal(session.id);
    const std::string stored = folderOf(session.id) + "/" + record.payloads[0].name;
    ASSERT_EQ(::rename(file.c_str(), stored.c_str()), 0);

    // The listing shows the reconciled state without writing it.
    const std::string before = contentsOf(folderOf(session.id) + "/journal.json");
    const auto listed = items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].tags.count("quarantineState:partial"));
    EXPECT_EQ(contentsOf(folderOf(session.id) + "/journal.json"), before);

    session.interrupted();
    const Record after = journal(session.id);
    EXPECT_EQ(after.state, State::partial);
    EXPECT_TRUE(after.payloads[0].movedRevision);

    // A session whose folder was replaced writes nothing.
    Session replaced = session;
    replaced.directoryIdentity = "1:1:40700";
    const std::string journalBytes = contentsOf(folderOf(session.id) + "/journal.json");
    replaced.interrupted();
    EXPECT_EQ(contentsOf(folderOf(session.id) + "/journal.json"), journalBytes);

    EXPECT_EQ(restore(session.id, options), 0);
    EXPECT_EQ(contentsOf(file), "payload\n");
}

TEST_F(QuarantineSession, ReconciliationFindsPayloadsBackInPlaceOrInNeitherPlace) {
    const std::string file = threatFile();
    const auto session = quarantine(threatItem({file}));
    const std::string folder = folderOf(session.id);
    Record record = journal(session.id);
    const std::string stored = folder + "/" + record.payloads[0].name;

    // Gone from both places: a refusal in a quarantined record, partial in a partial one, whose
    // count still includes the payload.
    const std::string aside = mac.inHome("aside");
    ASSERT_EQ(::rename(stored.c_str(), aside.c_str()), 0);
    // The damaged record is listed as an issue of the store, not a failure of the listing.
    EXPECT_EQ(issues(items(mac.home())), (std::vector<std::string>{kRefusal + stored}));
    record.state = State::partial;
    write(record, folder);
    EXPECT_EQ(reconciled(record, folder).state, State::partial);
    const auto listed = items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].detail->starts_with("1 stored file · "));

    // Back at its original path with the same identity and digest: restored.
    record.state = State::restoring;
    write(record, folder);
    ASSERT_EQ(::rename(aside.c_str(), file.c_str()), 0);
    const Record back = reconciled(record, folder);
    EXPECT_EQ(back.state, State::restored);
    EXPECT_TRUE(back.payloads[0].restored);
    EXPECT_TRUE(items(mac.home()).empty());
}

TEST_F(QuarantineSession, AFolderBeingCreatedIsSkippedUntilItHoldsAPayload) {
    secureRoot(mac.home(), true);
    const std::string id = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
    const std::string folder = folderOf(id);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    mac.file(folder + "/operation.lock", "", 0600);
    mac.file(folder + "/.ABC.tmp", "", 0600);
    EXPECT_TRUE(isBeingCreated(folder));
    EXPECT_TRUE(items(mac.home()).empty());
    mac.file(folder + "/11111111-2222-4333-8444-555555555555.payload", "x", 0600);
    EXPECT_FALSE(isBeingCreated(folder));
    EXPECT_EQ(issues(items(mac.home())), (std::vector<std::string>{kRefusal + folder + "/journal.json"}));
    ::unlink((folder + "/11111111-2222-4333-8444-555555555555.payload").c_str());
    // An old folder without journal is damaged.
    mac.setTimes(folder, 1000);
    EXPECT_FALSE(isBeingCreated(folder));
    EXPECT_EQ(issues(items(mac.home())), (std::vector<std::string>{kRefusal + folder + "/journal.json"}));
    // Something that is no record folder is an issue too; a sound record beside it still lists.
    ::rmdir(folder.c_str());
    testsupport::removeTree(folder);
    mac.folder(root() + "/stray", 0700);
    const auto session = quarantine(threatItem({threatFile()}));
    const auto listed = items(mac.home());
    EXPECT_EQ(issues(listed), (std::vector<std::string>{kRefusal + root() + "/stray"}));
    ASSERT_EQ(listed.size(), 2u);
    const auto sound = std::find_if(listed.begin(), listed.end(),
                                    [](const CleanItem& item) { return !item.tags.count("quarantineIssue"); });
    ASSERT_NE(sound, listed.end());
    EXPECT_EQ(sound->id, "quarantine:" + session.id);
    const auto issue = std::find_if(listed.begin(), listed.end(),
                                    [](const CleanItem& item) { return item.tags.count("quarantineIssue") > 0; });
    EXPECT_TRUE(issue->tags.count("quarantine"));
    EXPECT_TRUE(issue->paths.empty());
    EXPECT_EQ(std::get<ItemActions::Custom>(issue->action).actionID, "quarantineIssue");
}

TEST_F(QuarantineSession, RestoreVerifiesEveryPayloadBeforeAnythingMoves) {
    const std::string first = threatFile("first.sh");
    const std::string second = threatFolder();
    const auto session = quarantine(threatItem({first, second}));
    const Record record = journal(session.id);

    // Something now at an original path.
    mac.file(first, "innocent\n");
    EXPECT_EQ(refusal([&] { restore(session.id, options); }), kRefusal + first);
    EXPECT_EQ(contentsOf(first), "innocent\n");
    ::unlink(first.c_str());

    // The original folder was replaced by another folder at the same path.
    const std::string downloads = mac.inHome("Downloads");
    ASSERT_EQ(::rename(downloads.c_str(), mac.inHome("Downloads-old").c_str()), 0);
    mac.folder(downloads);
    EXPECT_EQ(refusal([&] { restore(session.id, options); }), kRefusal + first);
    ::rmdir(downloads.c_str());
    ASSERT_EQ(::rename(mac.inHome("Downloads-old").c_str(), downloads.c_str()), 0);

    // The second stored tree was modified since it was journalled: neither moves.
    const std::string stored = folderOf(session.id) + "/" + record.payloads[1].name;
    mac.file(stored + "/Contents/extra", "added");
    EXPECT_EQ(refusal([&] { restore(session.id, options); }), kRefusal + stored);
    EXPECT_FALSE(present(first));
    EXPECT_EQ(journal(session.id), record);
}

TEST_F(QuarantineSession, AFailedRestoreLeavesAPartialRecordThatARepeatFinishes) {
    const std::string a = threatFile("a.sh");
    const std::string b = threatFile("b.sh");
    const std::string c = threatFile("c.sh");
    const auto session = quarantine(threatItem({a, b, c}));

    Runtime runtime = Runtime::live();
    int renames = 0;
    runtime.renameExclusive = [&](const std::string& from, const std::string& to) {
        if (++renames == 2) return EXDEV;
        return renameNoReplace(from, to);
    };
    EXPECT_EQ(refusal([&] { restore(session.id, options, PrivilegedAtomicMover::Runtime::live(), runtime); }),
              kRefusal + b);
    Record record = journal(session.id);
    EXPECT_EQ(record.state, State::partial);
    EXPECT_TRUE(record.payloads[0].restored);
    EXPECT_FALSE(record.payloads[1].restored);
    EXPECT_TRUE(present(a));
    EXPECT_FALSE(present(b));

    renames = 10;
    std::vector<std::string> moved;
    runtime.renameExclusive = [&](const std::string& from, const std::string& to) {
        moved.push_back(to);
        return renameNoReplace(from, to);
    };
    EXPECT_EQ(restore(session.id, options, PrivilegedAtomicMover::Runtime::live(), runtime), 0);
    EXPECT_EQ(moved, (std::vector<std::string>{b, c}));
    EXPECT_EQ(journal(session.id).state, State::restored);
}

TEST_F(QuarantineSession, APayloadInNeitherPlaceIsRecoveredThroughTheAtomicMoveTool) {
    const std::string file = threatFile();
    const auto session = quarantine(threatItem({file}));
    Record record = journal(session.id);
    const std::string stored = folderOf(session.id) + "/" + record.payloads[0].name;
    // An interrupted administrator move left it only in the tool's own store.
    ASSERT_EQ(::rename(stored.c_str(), mac.inHome("tool-store").c_str()), 0);
    record.state = State::partial;
    write(record, folderOf(session.id));

    auto atomic = PrivilegedAtomicMover::Runtime::live();
    int resolved = 0;
    atomic.resolveHelper = [&]() -> PrivilegedAtomicMover::Helper {
        ++resolved;
        throw PrivilegedAtomicMover::Failure::unavailable();
    };
    EXPECT_THROW(restore(session.id, options, atomic), PrivilegedAtomicMover::Failure);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(journal(session.id).state, State::partial);
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// A payload renamed into a record folder whose own entry is still only in the cache would vanish
// with the folder in a power cut: begin flushes the store root once the record folder exists,
// and a failed flush stops the session before anything moves.
TEST_F(QuarantineSession, TheStoreRootIsFlushedAfterTheRecordFolderIsMade) {
    const std::string file = threatFile();
    const CleanItem item = threatItem({file});
    Runtime runtime = Runtime::live();
    std::vector<std::string> rootFlushes;  // what the root held at each of its flushes
    bool failRoot = false;
    runtime.fsync = [&](int fd) {
        const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        if (path == root()) {
            rootFlushes.push_back(std::to_string(listNames(root()).size()));
            if (failRoot) {
                errno = EIO;
                return -1;
            }
        }
        return ::fsync(fd);
    };
    const auto session = begin(item, options, runtime);
    // Flushed once the record folder was in it.
    EXPECT_EQ(rootFlushes, (std::vector<std::string>{"1"}));

    failRoot = true;
    EXPECT_EQ(refusal([&] { begin(threatItem({file}), options, runtime); }), kRefusal + root());
    EXPECT_TRUE(present(file));
    (void)session;
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// A payload the user may not rename back goes through the atomic mover; when its tool cannot be
// verified the payload stays in the store and the record is left partial for a later restore.
TEST_F(QuarantineSession, ARestoreTheUserMayNotMakeGoesToTheAdministratorRoute) {
    const std::string file = threatFile();
    const auto session = quarantine(threatItem({file}));
    Runtime runtime = Runtime::live();
    runtime.renameExclusive = [](const std::string&, const std::string&) { return EACCES; };
    auto atomic = PrivilegedAtomicMover::Runtime::live();
    int resolved = 0;
    atomic.resolveHelper = [&]() -> PrivilegedAtomicMover::Helper {
        ++resolved;
        throw PrivilegedAtomicMover::Failure::unavailable();
    };
    EXPECT_THROW(restore(session.id, options, atomic, runtime), PrivilegedAtomicMover::Failure);
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(present(file));
    EXPECT_EQ(journal(session.id).state, State::partial);
    EXPECT_EQ(restore(session.id, options), 0);
    EXPECT_EQ(contentsOf(file), "payload\n");
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// A cancelled task stops at the next check: the digest of a move, or a restore before it begins;
// nothing has moved and the journal says so.
TEST_F(QuarantineSession, ACancelledTaskStopsBeforeAnythingMoves) {
    const std::string file = threatFile();
    const CleanItem item = threatItem({file});
    const auto plan = CleanupPreflight::capture(item, options, false);
    const auto session = begin(item, options);
    std::stop_source stop;
    stop.request_stop();
    {
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(treeDigest(file), concurrency::CancellationError);
        EXPECT_THROW(session.move(file, plan, options, std::nullopt, std::nullopt), concurrency::CancellationError);
    }
    EXPECT_TRUE(present(file));
    session.interrupted();
    EXPECT_FALSE(present(folderOf(session.id)));

    const auto stored = quarantine(threatItem({threatFile("other.sh")}));
    const std::string before = contentsOf(folderOf(stored.id) + "/journal.json");
    {
        concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(restore(stored.id, options), concurrency::CancellationError);
    }
    EXPECT_EQ(contentsOf(folderOf(stored.id) + "/journal.json"), before);
}

}  // namespace
}  // namespace sorvanto
