// Whole runs of the tool logic: snapshots, moves as the user and as root, verification and
// rollback, root recovery receipts, protected restores and "--recover".
#include "atomicmove/Attributes.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/tests/AtomicMoveFixture.h"
#include "model/CodeSignature.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "tests/support/BesidePipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;

class ToolFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the tests themselves
        // need no check for root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: homes belong to another user and root runs are tested";
    }
};

// Builds the path of a payload's folder in root's store: user id, then record, then payload. It
// holds receipt.json and, while a restore is under way, the staged "payload".
std::string payloadStoreFolder(const Scenario& s) {
    return StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record + "/" + s.payload;
}

// Looks the item up by its last name inside an opened parent folder and formats the result as the
// tool does, so it can be compared directly with the identities a run prints.
std::string identityAt(const std::string& path) {
    Descriptor parent = OpenDirectory(ParentPath(path));
    Attributes attributes;
    EXPECT_TRUE(StatAt(parent.get(), LeafName(path).c_str(), attributes)) << path;
    return Identity(attributes);
}

// A rename keeps the item itself, so a finished move has to report the same identity and
// fingerprint as the snapshot before it. An absent field is read as empty text instead of
// throwing, so the mismatch shows as an ordinary test failure.
void expectMoved(const Outcome& outcome, const Outcome& snapshot) {
    EXPECT_EQ(outcome.status, 0) << outcome.line;
    EXPECT_FALSE(outcome.toStandardError);
    EXPECT_EQ(outcome.statusWord(), "moved");
    EXPECT_EQ(outcome.body.value("sourceIdentity", ""), snapshot.body.value("sourceIdentity", ""));
    EXPECT_EQ(outcome.body.value("fingerprint", ""), snapshot.body.value("fingerprint", ""));
}

TEST_F(ToolFlow, AUserMovesAFolderIntoTheQuarantineAndBack) {
    Scenario s = MakeScenario(kUser, /*folder=*/true);
    Outcome snapshot = RunAsUser("--snapshot", s.quarantine());
    // Fatal, because the move below is built from the values in this snapshot.
    ASSERT_EQ(snapshot.status, 0) << snapshot.line;
    EXPECT_EQ(snapshot.statusWord(), "snapshot");
    EXPECT_EQ(snapshot.body["sourceIdentity"], identityAt(s.original));
    EXPECT_EQ(snapshot.body["sourceParentIdentity"], identityAt(s.home.path + "/Documents"));
    // The destination does not exist yet, so the snapshot can identify only the folder that will
    // receive it, here the record folder.
    EXPECT_EQ(snapshot.body["destinationParentIdentity"], identityAt(s.home.recordFolder()));
    EXPECT_EQ(snapshot.body["fingerprint"].get<std::string>().size(), 64u);
    EXPECT_TRUE(Exists(s.original)) << "a snapshot changes nothing";

    Json move = s.quarantine();
    // A move has to carry the snapshot's values; without them the request is refused before
    // anything is touched.
    move["expected"] = ExpectedFrom(snapshot);
    Outcome moved = RunAsUser("--move", move);
    expectMoved(moved, snapshot);
    EXPECT_FALSE(Exists(s.original));
    EXPECT_EQ(ReadFile(s.quarantined + "/sub/deep"), "deep content");
    EXPECT_FALSE(Exists(payloadStoreFolder(s))) << "a user's move keeps no root receipt";

    // The way back needs a snapshot of its own: source and destination have changed places, so the
    // parent identities from the first one no longer fit.
    Outcome back = SnapshotThenMove(s.restore(), {.asUser = true});
    EXPECT_EQ(back.status, 0) << back.line;
    EXPECT_TRUE(Exists(s.original + "/inner"));
    EXPECT_FALSE(Exists(s.quarantined));
}

TEST_F(ToolFlow, RootMaySnapshotForAnyUserWithoutStrictMode) {
    // A user-owned, group-writable payload would fail strict mode; a snapshot never uses it.
    Scenario s = MakeScenario(kUser);
    // Adds the group write bit, which the snapshot tolerates and root's move does not.
    Chmod(s.original, 0664);
    Outcome snapshot = RunHere("--snapshot", s.quarantine());
    EXPECT_EQ(snapshot.status, 0) << snapshot.line;
    Json move = s.quarantine();
    move["expected"] = ExpectedFrom(snapshot);
    // The snapshot of the same payload has just succeeded as root, so the refusal comes from the
    // move's stricter check. Status 1 goes with a payload still in its original place.
    Outcome refused = RunHere("--move", move);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.code(), "untrustedRestoreTree");
    EXPECT_TRUE(Exists(s.original));
}

TEST_F(ToolFlow, AnAdministratorQuarantineWritesAReceiptFirst) {
    Scenario s = MakeScenario(0);
    // The change time has to be read before the move, because a rename may update it. The receipt
    // records the value from before, and the comparison at the end of this test relies on that.
    Descriptor documents = OpenDirectory(s.home.path + "/Documents");
    Attributes pinned;
    ASSERT_TRUE(StatAt(documents.get(), "item", pinned));
    // Taken as the user while the move runs as root, which shows that the snapshot's values hold
    // across the two accounts.
    Outcome snapshot = RunAsUser("--snapshot", s.quarantine());
    ASSERT_EQ(snapshot.status, 0) << snapshot.line;
    Json move = s.quarantine();
    move["expected"] = ExpectedFrom(snapshot);
    Outcome moved = RunHere("--move", move);
    expectMoved(moved, snapshot);

    const std::string receiptPath = payloadStoreFolder(s) + "/receipt.json";
    struct stat st = LStat(receiptPath);
    // The mask keeps the permission and special bits and drops the file type, so the comparison
    // also fails on a stray setuid or sticky bit.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(LStat(payloadStoreFolder(s)).st_mode & 07777, 0700u);
    EXPECT_EQ(LStat(StorePath()).st_mode & 07777, 0700u);
    Json receipt = Json::parse(ReadFile(receiptPath));
    // The eleven fields are the ones compared below. The count makes a new field fail here until a
    // comparison is added for it.
    EXPECT_EQ(receipt.size(), 11u);
    EXPECT_EQ(receipt["version"], 1);
    EXPECT_EQ(receipt["uid"], kUser);
    EXPECT_EQ(receipt["home"], s.home.path);
    EXPECT_EQ(receipt["originalPath"], s.original);
    EXPECT_EQ(receipt["quarantinePath"], s.quarantined);
    // The receipt names its ends by role and the snapshot by direction. In a quarantine the
    // source's parent is the original parent; a restore would reverse the pair.
    EXPECT_EQ(receipt["originalParentIdentity"], snapshot.body["sourceParentIdentity"]);
    EXPECT_EQ(receipt["quarantineParentIdentity"], snapshot.body["destinationParentIdentity"]);
    EXPECT_EQ(receipt["sourceIdentity"], snapshot.body["sourceIdentity"]);
    EXPECT_EQ(receipt["fingerprint"], snapshot.body["fingerprint"]);
    // Seconds are stored as text and nanoseconds as a number, so the two comparisons differ in
    // type.
    EXPECT_EQ(receipt["rootCTimeSeconds"], std::to_string(pinned.changeSeconds));
    EXPECT_EQ(receipt["rootCTimeNanoseconds"], pinned.changeNanoseconds);
    // Parsing turns an escaped slash into a plain one, so the parsed receipt cannot show this. The
    // raw text has to be searched.
    EXPECT_NE(ReadFile(receiptPath).find("\\/"), std::string::npos) << "written as the system serializer writes";
}

TEST_F(ToolFlow, AProtectedRestoreCapturesVerifiesAndPublishes) {
    Scenario s = MakeScenario(0, /*folder=*/true);
    // Run as root, so that it leaves the receipt against which the protected restore is checked.
    ASSERT_EQ(SnapshotThenMove(s.quarantine()).status, 0);

    Outcome snapshot = RunHere("--snapshot", s.restore());
    ASSERT_EQ(snapshot.status, 0) << snapshot.line;
    Json move = s.restore();
    move["expected"] = ExpectedFrom(snapshot);
    Outcome restored = RunHere("--move", move);
    expectMoved(restored, snapshot);
    EXPECT_EQ(ReadFile(s.original + "/inner"), "inner content");
    EXPECT_FALSE(Exists(s.quarantined));
    // The restore passes through this staging place; once the payload is published nothing may
    // remain in it, or a later restore would be refused as awaiting recovery.
    EXPECT_FALSE(Exists(payloadStoreFolder(s) + "/payload"));
    EXPECT_TRUE(Exists(payloadStoreFolder(s) + "/receipt.json")) << "the receipt stays";

    // "--recover" after a finished restore confirms it and moves nothing.
    const std::string identity = identityAt(s.original);
    Outcome confirmed = RunHere("--recover", s.restore());
    EXPECT_EQ(confirmed.status, 0) << confirmed.line;
    EXPECT_EQ(confirmed.statusWord(), "moved");
    // The identity was read before the run, so an unchanged value shows that the finished restore
    // was recognised and the item not replaced by a copy.
    EXPECT_EQ(confirmed.body["sourceIdentity"], identity);
    EXPECT_EQ(identityAt(s.original), identity);
}

// Follows one payload through four stages: a root quarantine, a restore stopped between capture
// and publication, a second restore that is refused, and the recovery that finishes the first.
// Each stage relies on the state left by the one before, so their order matters.
TEST_F(ToolFlow, AnInterruptedRestoreAwaitsRecovery) {
    Scenario s = MakeScenario(0);
    ASSERT_EQ(SnapshotThenMove(s.quarantine()).status, 0);
    const std::string staged = payloadStoreFolder(s) + "/payload";

    // Something appears at the original place between capture and publication: the payload
    // stays staged, untouched.
    Outcome stopped = SnapshotThenMove(s.restore(), {.during = [&](std::string_view point, int) {
                                           // The hook is called at several named points of the
                                           // run, so it has to pick out the one it wants. Here the
                                           // payload has already left the quarantine but has not
                                           // reached its original path.
                                           if (point == "beforePublish") WriteFile(s.original, "squatter");
                                       }});
    // Status 3 and not 1, because the payload has moved by now and lies at neither end.
    EXPECT_EQ(stopped.status, 3) << stopped.line;
    EXPECT_EQ(stopped.statusWord(), "partial");
    EXPECT_EQ(stopped.code(), "collision");
    EXPECT_TRUE(Exists(staged));
    EXPECT_FALSE(Exists(s.quarantined));
    // The original path has to be free again, or the recovery further down would meet the same
    // collision.
    ASSERT_EQ(::unlink(s.original.c_str()), 0);

    // A later restore of whatever sits in the quarantine slot is refused while a payload is
    // staged.
    WriteFile(s.quarantined, "other", 0644, kUser);
    // The file just written gives this run something to snapshot, so it gets as far as the staged
    // payload instead of failing on a missing source.
    Outcome again = SnapshotThenMove(s.restore());
    EXPECT_EQ(again.status, 3) << again.line;
    EXPECT_EQ(again.code(), "rootRecoveryRequired");
    EXPECT_EQ(again.message(), "A protected payload already awaits administrator recovery.");
    ASSERT_EQ(::unlink(s.quarantined.c_str()), 0);

    // "--recover" proves the staged payload against the receipt and publishes it.
    Outcome recovered = RunHere("--recover", s.restore());
    EXPECT_EQ(recovered.status, 0) << recovered.line;
    EXPECT_EQ(recovered.statusWord(), "moved");
    EXPECT_EQ(ReadFile(s.original), "content");
    EXPECT_FALSE(Exists(staged));
    Json receipt = Json::parse(ReadFile(payloadStoreFolder(s) + "/receipt.json"));
    // Both values are compared with the receipt, which was written before the first rename. Being
    // renamed into the quarantine, into staging and out again has not changed the item.
    EXPECT_EQ(recovered.body["fingerprint"], receipt["fingerprint"]);
    EXPECT_EQ(recovered.body["sourceIdentity"], receipt["sourceIdentity"]);

    // "--recover" only ever restores.
    Outcome wrongWay = RunHere("--recover", s.quarantine());
    EXPECT_EQ(wrongWay.code(), "privilegedRecovery");
    EXPECT_EQ(wrongWay.message(), "Protected recovery only restores an authenticated quarantine payload.");
}

TEST_F(ToolFlow, AUserMoveThatFailsVerificationIsRolledBack) {
    Scenario s = MakeScenario(kUser, /*folder=*/true);
    Outcome outcome =
        SnapshotThenMove(s.quarantine(), {.asUser = true, .during = [&](std::string_view point, int) {
                                              // "INNER content" has the same 13 bytes as the text
                                              // it replaces, so the size gives nothing away and
                                              // the change has to be found through the content.
                                              if (point == "afterRename")
                                                  WriteFile(s.quarantined + "/inner", "INNER content", 0644, kUser);
                                          }});
    // Status 2 means that the move was undone, unlike status 3, where the payload is left away
    // from its original place.
    EXPECT_EQ(outcome.status, 2) << outcome.line;
    EXPECT_TRUE(outcome.toStandardError);
    EXPECT_EQ(outcome.statusWord(), "rolledBack");
    EXPECT_EQ(outcome.code(), "movedContentChanged");
    EXPECT_EQ(outcome.message(), "The moved payload changed while the rename was verified.");
    EXPECT_TRUE(Exists(s.original + "/inner"));
    EXPECT_FALSE(Exists(s.quarantined));
}

// The same change as in the user's test above, but root's move is not rolled back: the payload
// stays in the quarantine, and the receipt written before the rename remains for a recovery.
TEST_F(ToolFlow, ARootMoveThatFailsVerificationStaysWhereItIs) {
    Scenario s = MakeScenario(0, /*folder=*/true);
    Outcome outcome = SnapshotThenMove(s.quarantine(), {.during = [&](std::string_view point, int) {
                                           if (point == "afterRename")
                                               WriteFile(s.quarantined + "/inner", "INNER content");
                                       }});
    EXPECT_EQ(outcome.status, 3) << outcome.line;
    EXPECT_EQ(outcome.statusWord(), "partial");
    EXPECT_EQ(outcome.code(), "movedContentChanged");
    EXPECT_TRUE(Exists(s.quarantined + "/inner"));
    EXPECT_FALSE(Exists(s.original));
    EXPECT_TRUE(Exists(payloadStoreFolder(s) + "/receipt.json")) << "the receipt lets recovery find it";
}

TEST_F(ToolFlow, ASourceRecreatedAfterTheRenameBlocksTheRollback) {
    Scenario s = MakeScenario(kUser);
    Outcome outcome = SnapshotThenMove(s.quarantine(), {.asUser = true, .during = [&](std::string_view point, int) {
                                                            if (point == "afterRename")
                                                                WriteFile(s.original, "new", 0644, kUser);
                                                        }});
    // Rolling back would have to put the payload where the new file now stands. Both are kept
    // instead, the new file at the source and the payload in the quarantine, and the run reports a
    // partial result.
    EXPECT_EQ(outcome.status, 3) << outcome.line;
    EXPECT_EQ(outcome.code(), "sourceRecreated");
    EXPECT_EQ(outcome.message(), "The source path was recreated while the move was verified.");
    EXPECT_EQ(ReadFile(s.original), "new");
    EXPECT_EQ(ReadFile(s.quarantined), "content");
}

TEST_F(ToolFlow, AnIdenticalReceiptIsAcceptedAgain) {
    Scenario s = MakeScenario(0);
    // The first administrator quarantine is cancelled after its receipt was written.
    const std::string permit = s.home.path + "/permit";
    // The permit exists when the run starts; removing it midway is what cancels the move.
    WriteFile(permit, "", 0600, kUser);
    Outcome cancelled = SnapshotThenMove(s.quarantine(), {.edit = [&](Json& r) { r["permitPath"] = permit; },
                                                          .during =
                                                              [&](std::string_view point, int) {
                                                                  // This point lies after the receipt is written and
                                                                  // before the rename, so the cancelled run leaves a
                                                                  // receipt behind while the payload is still at its
                                                                  // original path.
                                                                  if (point == "afterReceipt") ::unlink(permit.c_str());
                                                              }});
    EXPECT_EQ(cancelled.status, 1) << cancelled.line;
    EXPECT_EQ(cancelled.code(), "cancelled");
    EXPECT_TRUE(Exists(payloadStoreFolder(s) + "/receipt.json"));
    EXPECT_TRUE(Exists(s.original));

    // Nothing touched the payload in between, so this run arrives at the same receipt as the one
    // already stored and has to accept it instead of treating it as a conflict. It carries no
    // permit, so the deleted file does not matter.
    Outcome moved = SnapshotThenMove(s.quarantine());
    EXPECT_EQ(moved.status, 0) << moved.line;
}

TEST_F(ToolFlow, TwoRunsOnOnePayloadExcludeEachOther) {
    Scenario s = MakeScenario(0);
    ASSERT_EQ(SnapshotThenMove(s.quarantine()).status, 0);
    Outcome busy = SnapshotThenMove(s.restore(), {.during = [&](std::string_view point, int) {
                                        // Only one point starts the second run; without this
                                        // return a new process would be launched at every point
                                        // the hook is called for.
                                        if (point != "beforeStageLookup") return;
                                        // A second run on the same payload while this one holds the store.
                                        Outcome second = RunProcess(TestBuildTool(), {"--recover", s.restore().dump()});
                                        // The first run waits inside its hook for this process to
                                        // end. The second therefore has to be refused at once: if
                                        // it waited for the store, neither could finish.
                                        EXPECT_EQ(second.status, 1) << second.line;
                                        EXPECT_EQ(second.code(), "rootRecoveryBusy");
                                    }});
    EXPECT_EQ(busy.status, 0) << busy.line;
}

// The user's own folders, under the names the desktop gave them in the user's language, are
// kept as the English ones are. The names come from the user's own user-dirs.dirs, read only as
// a regular file of the user's: one of another account's names nothing.
TEST_F(ToolFlow, TheUsersFoldersInTheirOwnLanguageAreNotMoved) {
    const Home home = MakeHome();
    MakeDirectory(home.path + "/.config", 0755, home.uid);
    const std::string file = home.path + "/.config/user-dirs.dirs";
    WriteFile(file, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_TEMPLATES_DIR=\"$HOME/Modèles\"\n", 0644, home.uid);
    // The first two names come from the file, the other two from the fixed English list.
    // "Templates" stays protected even though the file points the templates folder to "Modèles",
    // so the user's names add to the list and do not replace it.
    for (const std::string name : {"Bureau", "Modèles", "Videos", "Templates"}) {
        MakeDirectory(home.path + "/" + name, 0755, home.uid);
        const Outcome refused =
            RunHere("--snapshot", MakeRequest(home, home.path + "/" + name, home.payloadPath(NewUuid()), "quarantine"));
        EXPECT_EQ(refused.status, 1) << name << ": " << refused.line;
        EXPECT_EQ(refused.code(), "protected") << name;
        EXPECT_TRUE(Exists(home.path + "/" + name));
    }
    // The content stays the same and only the owner changes, so the snapshot of "Bureau" that now
    // succeeds shows that the file was ignored because of its owner. This has to follow the loop,
    // which needs the file to count.
    Chown(file, kOtherUser);
    const Outcome taken =
        RunHere("--snapshot", MakeRequest(home, home.path + "/Bureau", home.payloadPath(NewUuid()), "quarantine"));
    EXPECT_EQ(taken.status, 0) << taken.line;
    // A pipe in the file's place names nothing, and the tool does not wait for a writer on it.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // The pipe is given to the user so that its type, and not its owner, is the reason it is
    // ignored.
    Chown(file, home.uid);
    // Opening a pipe for reading normally blocks until a writer appears, so a plain call could
    // hang the whole test run if the tool opened it that way.
    const Outcome besidePipe = sorvanto::testsupport::boundedBesidePipe(file, [&] {
        return RunHere("--snapshot",
                       MakeRequest(home, home.path + "/Bureau", home.payloadPath(NewUuid()), "quarantine"));
    });
    EXPECT_EQ(besidePipe.status, 0) << besidePipe.line;
}

// Root started through the system's authorisation prompt acts only for the account that was
// asked (the prompt's PKEXEC_UID); root started otherwise may act for any account.
TEST_F(ToolFlow, RootStartedThroughThePromptActsOnlyForTheAccountAsked) {
    const Scenario s = MakeScenario(kUser);
    const std::vector<std::string> arguments{"--snapshot", s.quarantine().dump()};
    struct Case {
        const char* prompted;  // nothing: started by root without the prompt
        int status;
    } cases[] = {{"4243", 1}, {"65534", 0}, {"65534x", 1}, {nullptr, 0}};
    // The request is for the scenario's user, which "65534" matches. "4243" is another account and
    // "65534x" is no id at all, so both are refused. The variable is cleared after each run, so no
    // row inherits the record of the one before.
    for (const Case& c : cases) {
        if (c.prompted) {
            ::setenv("PKEXEC_UID", c.prompted, 1);
        } else {
            ::unsetenv("PKEXEC_UID");
        }
        const Outcome outcome = RunProcess(TestBuildTool(), arguments);
        ::unsetenv("PKEXEC_UID");
        EXPECT_EQ(outcome.status, c.status) << (c.prompted ? c.prompted : "no prompt") << ": " << outcome.line;
        if (c.status != 0) {
            // The same code as for a request whose home or uid does not match the account.
            EXPECT_EQ(outcome.code(), "identity");
        }
    }

    // Through the staging script the prompt runs, which must hand the tool the prompt's record:
    // another account asked, this one's request refused. The code-signature stand-in is not what
    // is tested here; a stand-in that accepts the tool takes its place.
    const std::string tool = TestBuildTool();
    // The command is an argument list: the program comes first, and the script text, which is
    // edited below, is the element at index 2.
    auto command = PrivilegedAtomicMover::stagingCommand(
        {tool, CodeSignature::fileDigest(tool).value_or(""), "identifier \"com.quendrel.Sorvanto.AtomicMove\""},
        s.quarantine().dump(), std::nullopt, PrivilegedAtomicMover::Operation::moveMode);
    const std::string accepting = s.home.path + "/codesign-accepting";
    WriteFile(accepting, "#!/bin/sh\nexit 0\n", 0755, 0);
    const std::string codesign = PrivilegedAtomicMover::codesignToolPath();
    // Fatal, because if the script did not name this path, the replacement below would change
    // nothing and the run could fail for a reason that has nothing to do with the account.
    ASSERT_NE(command.at(2).find(codesign), std::string::npos);
    for (auto at = command[2].find(codesign); at != std::string::npos; at = command[2].find(codesign, at)) {
        command[2].replace(at, codesign.size(), accepting);
        // Continues behind the inserted path, so the search cannot find the old path inside the
        // new text and loop for ever.
        at += accepting.size();
    }
    ::setenv("PKEXEC_UID", "4243", 1);
    // The program is passed separately, so the arguments start at the second element.
    const Outcome staged = RunProcess(command.at(0), std::vector<std::string>(command.begin() + 1, command.end()));
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(staged.status, 1) << staged.line;
    // This code comes from the tool's own account check, so it shows that the script got as far as
    // starting the tool and that the prompt's record reached it.
    EXPECT_EQ(staged.code(), "identity") << staged.line;
}

}  // namespace
}  // namespace sorvanto::AtomicMove
