// The real executables: the test build (its store and accounts in the build tree) and the
// shipped tool from the bundle's Helpers folder, started as root and, through setpriv, as the
// unprivileged user.
#include "atomicmove/tests/AtomicMoveFixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

// Passed to posix_spawn further down, so the started application inherits the environment of the
// test.
extern char** environ;

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;

// Root is needed on both sides: to prepare files for different owners and to drop to the
// unprivileged user when the tool starts.
class ToolProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: runs the tool as root and, through setpriv, as a user";
    }
};

// Starts the test build with exactly two arguments, the mode and the request as compact JSON, and
// hands back what the process replied.
Outcome run(const std::string& mode, const Json& request, bool asUser) {
    return RunProcess(TestBuildTool(), {mode, request.dump()}, asUser);
}

// Runs the two steps as separate processes, so the move knows the snapshot only through the
// "expected" values copied into its request. If the snapshot is refused, its outcome is returned
// and no move is started; a caller that expects a refusal therefore sees it from whichever step
// gave it.
Outcome snapshotThenMove(const Json& request, bool asUser, const std::function<void(Json&)>& between = {}) {
    Outcome snapshot = run("--snapshot", request, asUser);
    if (snapshot.status != 0) return snapshot;
    Json move = request;
    move["expected"] = ExpectedFrom(snapshot);
    if (between) between(move);
    return run("--move", move, asUser);
}

TEST_F(ToolProcess, RepliesWithOneSortedLineOnOneStream) {
    Scenario s = MakeScenario(kUser);
    Outcome snapshot = run("--snapshot", s.quarantine(), /*asUser=*/true);
    ASSERT_EQ(snapshot.status, 0) << snapshot.line;
    EXPECT_FALSE(snapshot.toStandardError);
    ASSERT_FALSE(snapshot.line.empty());
    EXPECT_EQ(snapshot.line.back(), '\n');
    EXPECT_EQ(snapshot.line.find('\n'), snapshot.line.size() - 1) << "exactly one line";
    // Keys in code-point order, compact.
    std::vector<std::string> keys;
    for (const auto& item : snapshot.body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"destinationParentIdentity", "fingerprint", "sourceIdentity",
                                              "sourceParentIdentity", "status", "version"}));
    // Parsing hides order and spacing, so the raw text is searched as well: the line has to open
    // with the first key, and "status" has to be followed directly by "version" and the closing
    // brace.
    EXPECT_EQ(snapshot.line.rfind("{\"destinationParentIdentity\":\"", 0), 0u) << snapshot.line;
    EXPECT_NE(snapshot.line.find("\"status\":\"snapshot\",\"version\":1}"), std::string::npos) << snapshot.line;

    // A failure goes to standard error alone, with "/" escaped.
    Scenario f = MakeScenario(kUser, true);
    // A FIFO inside an otherwise ordinary folder is a special node, which makes the whole payload
    // unacceptable.
    ASSERT_EQ(::mkfifo((f.original + "/fifo").c_str(), 0644), 0);
    Outcome refused = run("--snapshot", f.quarantine(), true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.toStandardError);
    // The line is compared byte for byte, which fixes the key order, the final newline and the
    // escaped slash, so any change to the reply format shows up here.
    EXPECT_EQ(refused.line,
              "{\"code\":\"unsafeNode\",\"message\":\"Payloads cannot contain mount crossings, hard-linked files, "
              "special nodes or locked\\/restricted objects.\",\"status\":\"rejected\",\"version\":1}\n");
}

TEST_F(ToolProcess, RefusesBadCommandLinesBeforeReadingTheRequest) {
    const std::string kMessage = "Expected --snapshot, --move or --recover and one bounded JSON request.";
    Scenario s = MakeScenario(kUser);
    const std::string valid = s.quarantine().dump();
    std::string padded = valid;
    // The spaces go in just before the closing brace, where JSON allows them, so the request keeps
    // its meaning while its size becomes exact. A request of 500 bytes, for example, gets 65,036
    // spaces. The request has to be shorter than 65,536 bytes, because the unsigned subtraction
    // would wrap otherwise.
    padded.insert(padded.size() - 1, 65536 - valid.size(), ' ');  // exactly 65,536 bytes
    // The rows are no arguments, a missing request, one argument too many, an unknown mode and a
    // request one byte over the limit. All of them get the same code and message, so an oversized
    // request counts as a bad command line and not as bad JSON.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--snapshot"},
        {"--snapshot", valid, "extra"},
        {"--copy", valid},
        {"--snapshot", padded + " "},  // 65,537 bytes
    };
    for (const auto& arguments : bad) {
        Outcome outcome = RunProcess(TestBuildTool(), arguments, true);
        EXPECT_EQ(outcome.status, 1) << arguments.size();
        EXPECT_EQ(outcome.code(), "arguments");
        EXPECT_EQ(outcome.message(), kMessage);
    }
    // The limit is inclusive. This request differs from the last refused one by a single trailing
    // space.
    Outcome bounded = RunProcess(TestBuildTool(), {"--snapshot", padded}, true);
    EXPECT_EQ(bounded.status, 0) << "65,536 bytes are still read: " << bounded.line;

    // The text is not valid JSON, yet the answer is about privilege: an unprivileged recovery is
    // turned away before its request is parsed.
    Outcome recover = RunProcess(TestBuildTool(), {"--recover", "not even JSON"}, true);
    EXPECT_EQ(recover.code(), "privilegedRecovery");
    EXPECT_EQ(recover.message(), "Protected recovery requires explicit administrator authorization.");
}

TEST_F(ToolProcess, AUserMovesTheirOwnPayloadBothWays) {
    Scenario s = MakeScenario(kUser, true);
    Outcome moved = snapshotThenMove(s.quarantine(), true);
    EXPECT_EQ(moved.status, 0) << moved.line;
    EXPECT_EQ(moved.statusWord(), "moved");
    EXPECT_TRUE(Exists(s.quarantined + "/sub/deep"));
    // The way back takes a snapshot of its own, because source and destination have changed places
    // and the first set of identities describes the other direction.
    Outcome back = snapshotThenMove(s.restore(), true);
    EXPECT_EQ(back.status, 0) << back.line;
    EXPECT_TRUE(Exists(s.original + "/sub/deep"));
}

TEST_F(ToolProcess, AUserCannotActForAnotherUser) {
    Scenario s = MakeScenario(kUser);
    // The second account gets the same home, so the home in the request does match its account.
    // What is left to refuse is that the process runs as kUser while the request names kOtherUser.
    RegisterAccount(kOtherUser, s.home.path);
    Json request = s.quarantine();
    request["uid"] = kOtherUser;
    Outcome outcome = run("--snapshot", request, true);
    EXPECT_EQ(outcome.code(), "identity");
    EXPECT_EQ(outcome.message(), "The request must match the real account home and requesting user.");
}

TEST_F(ToolProcess, RootQuarantinesRestoresAndRecovers) {
    Scenario s = MakeScenario(0);
    Outcome quarantined = snapshotThenMove(s.quarantine(), false);
    ASSERT_EQ(quarantined.status, 0) << quarantined.line;
    // Receipts are filed under the uid of the home's owner, then the record, then the payload. The
    // uid is kUser here although root runs the tool and owns the payload.
    const std::string store = StorePath() + "/" + std::to_string(kUser) + "/" + s.home.record + "/" + s.payload;
    EXPECT_TRUE(Exists(store + "/receipt.json"));

    Outcome restored = snapshotThenMove(s.restore(), false);
    ASSERT_EQ(restored.status, 0) << restored.line;
    EXPECT_EQ(ReadFile(s.original), "content");

    // Recovery is asked about a restore that has already finished. It has to succeed and report
    // the same source identity as the move did, so asking again after a completed restore does no
    // harm.
    Outcome confirmed = run("--recover", s.restore(), false);
    EXPECT_EQ(confirmed.status, 0) << confirmed.line;
    EXPECT_EQ(confirmed.body["sourceIdentity"], restored.body["sourceIdentity"]);
}

// Each row takes a snapshot that succeeds, changes the disk, and then sends the move with the
// identities from before the change. The code tells which check noticed it.
TEST_F(ToolProcess, ClassicAttacksAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Scenario&)> prepare;  // before the snapshot
        std::function<void(Scenario&)> between;  // between snapshot and move
        bool asUser;
        const char* code;
    };
    const Case cases[] = {
        {"payload swapped for a symbolic link",
         {},
         [](Scenario& s) {
             // The link leads to the same payload, so following it would find the content
             // unchanged. Its target is relative and counts on the fixture naming the payload
             // "item".
             std::filesystem::rename(s.original, s.original + "-real");
             EXPECT_EQ(::symlink("item-real", s.original.c_str()), 0);
         },
         true,
         "unsafeSource"},
        {"payload swapped for a hard link to another file",
         {},
         [](Scenario& s) {
             // The decoy holds the same content, so the bytes give nothing away. After the link
             // call the file has two names, and a link count above one is refused as an unsafe
             // node.
             WriteFile(s.home.path + "/Documents/decoy", "content", 0644, kUser);
             std::filesystem::remove(s.original);
             EXPECT_EQ(::link((s.home.path + "/Documents/decoy").c_str(), s.original.c_str()), 0);
         },
         true,
         "unsafeNode"},
        {"payload given a second hard link",
         {},
         [](Scenario& s) { EXPECT_EQ(::link(s.original.c_str(), (s.original + "-second").c_str()), 0); },
         true,
         "unsafeNode"},
        {"payload replaced by an identical file",
         {},
         [](Scenario& s) {
             // The rename puts a new file with the same bytes in place of the old one. Only its
             // identity differs, so comparing content alone would let it through.
             WriteFile(s.original + "-copy", "content", 0644, kUser);
             std::filesystem::rename(s.original + "-copy", s.original);
         },
         true,
         "snapshotChanged"},
        {"parent swapped for a symbolic link",
         [](Scenario& s) {
             // The payload gets a folder of its own, so that its parent can be swapped later
             // without touching Documents. s.original has to be updated here, because the request
             // is built from it afterwards.
             MakeDirectory(s.home.path + "/Documents/folder", 0755, kUser);
             std::filesystem::rename(s.original, s.home.path + "/Documents/folder/item");
             s.original = s.home.path + "/Documents/folder/item";
         },
         [](Scenario& s) {
             // The payload can still be reached under its old path through the link, so the move
             // has to look at the folder on the way and not just at the payload.
             const std::string folder = s.home.path + "/Documents/folder";
             std::filesystem::rename(folder, folder + "-real");
             EXPECT_EQ(::symlink("folder-real", folder.c_str()), 0);
         },
         true, "unsafeParent"},
        {"record folder swapped for a symbolic link",
         {},
         [](Scenario& s) {
             // Here the swap happens on the quarantine side: the record folder becomes a relative
             // link to its renamed self, and the run as root is refused just as a run as the user
             // is for the original's parent.
             const std::string record = s.home.recordFolder();
             std::filesystem::rename(record, record + "-real");
             EXPECT_EQ(::symlink((s.home.record + "-real").c_str(), record.c_str()), 0);
         },
         false,
         "unsafeParent"},
        {"destination created in between",
         {},
         [](Scenario& s) { WriteFile(s.quarantined, "", 0600, kUser); },
         true,
         "collision"},
        {"permit deleted before the move", [](Scenario& s) { WriteFile(s.home.path + "/permit", "", 0600, kUser); },
         [](Scenario& s) { std::filesystem::remove(s.home.path + "/permit"); }, false, "cancelPermit"},
    };
    for (const Case& c : cases) {
        // The payload belongs to whoever runs the tool in that row, so ownership is never the
        // reason for a refusal.
        Scenario s = MakeScenario(c.asUser ? kUser : 0);
        if (c.prepare) c.prepare(s);
        // Has to come after prepare, which may move the payload and change s.original.
        Json request = s.quarantine();
        Outcome snapshot = run("--snapshot", request, c.asUser);
        // If the snapshot itself were refused, the code checked below would say nothing about the
        // change made in between, so the test stops here.
        ASSERT_EQ(snapshot.status, 0) << c.name << ": " << snapshot.line;
        // Called without a check, unlike prepare: a row must supply this step, since calling an
        // empty std::function throws.
        c.between(s);
        Json move = request;
        move["expected"] = ExpectedFrom(snapshot);
        // The permit row has deleted its file by now, so Exists is false and the second condition
        // is what still puts the path into the request. Without it the move would never hear of a
        // permit and could not miss it.
        if (Exists(s.home.path + "/permit") || std::string(c.code) == "cancelPermit")
            move["permitPath"] = s.home.path + "/permit";
        Outcome outcome = run("--move", move, c.asUser);
        EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.line;
        EXPECT_EQ(outcome.code(), c.code) << c.name << ": " << outcome.line;
        // In the collision row the test itself created the file at the destination, so its
        // presence there does not mean that something moved.
        EXPECT_FALSE(Exists(s.quarantined) && std::string(c.code) != "collision") << c.name << ": nothing moved";
    }
}

TEST_F(ToolProcess, RequestsForProtectedPlacesAreRefused) {
    Scenario s = MakeScenario(0);
    struct Case {
        std::string source;
        const char* code;
        const char* message;
    };
    // The home gets "scope" where its subfolders get "protected", because it contains the
    // quarantine folder and the overlap rule answers for it.
    const Case cases[] = {
        {"/usr/bin/env", "protected", "A protected system path cannot be moved."},
        {"/Library/Apple/System", "protected", "A protected system path cannot be moved."},
        {"/Applications/Utilities/Terminal.app", "protected", "A protected system path cannot be moved."},
        {s.home.path + "/Documents", "protected", "An important home directory cannot itself be moved."},
        {s.home.path + "/Library/Caches", "protected", "An important home directory cannot itself be moved."},
        {s.home.path, "scope", "The original path cannot overlap quarantine storage."},
        {StorePath() + "/" + std::to_string(kUser), "protected", "A protected system path cannot be moved."},
    };
    for (const Case& c : cases) {
        Json request = s.quarantine();
        request["source"] = c.source;
        for (const char* mode : {"--snapshot", "--move"}) {
            Json r = request;
            // The identities are made up and match nothing on disk. The path code is expected all
            // the same, so the path rules have to answer before any identity is compared.
            if (std::string(mode) == "--move")
                r["expected"] = Json{{"sourceIdentity", "1"},
                                     {"sourceParentIdentity", "1"},
                                     {"destinationParentIdentity", "1"},
                                     {"fingerprint", "1"}};
            Outcome outcome = run(mode, r, false);
            EXPECT_EQ(outcome.status, 1) << c.source;
            EXPECT_EQ(outcome.code(), c.code) << c.source << " " << mode;
            EXPECT_EQ(outcome.message(), c.message) << c.source << " " << mode;
        }
    }
}

TEST_F(ToolProcess, ADestinationOnAnotherVolumeIsRefused) {
    Scenario s = MakeScenario(kUser);
    // The mount point lies inside the home, so the path rules accept the payload and only the file
    // system it is on differs from the quarantine's.
    const std::string volume = s.home.path + "/Documents/volume";
    MakeDirectory(volume, 0755, kUser);
    ScopedTmpfs mounted(volume);
    if (!mounted.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    // The mount hides the folder made above together with its owner, so the root of the tmpfs has
    // to be given to the user again.
    Chown(volume, kUser);
    s.original = volume + "/item";
    WriteFile(s.original, "content", 0644, kUser);
    for (bool asUser : {true, false}) {
        Outcome outcome = run("--snapshot", s.quarantine(), asUser);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.code(), "differentVolume");
        EXPECT_EQ(outcome.message(),
                  "Atomic quarantine moves require one filesystem; no copy/delete fallback is permitted.");
    }
    EXPECT_TRUE(Exists(s.original));
}

TEST_F(ToolProcess, ARunningGuardedApplicationBlocksTheMove) {
    Scenario s = MakeScenario(0);
    const std::string bundle = s.home.path + "/Documents/Running.app";
    const std::string executable = bundle + "/Contents/MacOS/Running";
    MakeDirectory(bundle + "/Contents/MacOS", 0755, 0);
    // Without arguments cat reads standard input until it ends, so this copy keeps running from
    // inside the bundle for as long as the pipe's write end stays open.
    std::filesystem::copy_file("/bin/cat", executable);
    Chmod(executable, 0755);
    int input[2];
    // Close-on-exec keeps the write end out of the child. If the child held a copy of it, closing
    // ours would never bring end of file, and the wait below would hang. The dup2 action gives the
    // child a standard input that survives the exec.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    Json request = s.quarantine();
    // The list names the bundle folder, while the process runs from Contents/MacOS inside it, so
    // matching has to cover programs below a listed path. The payload is not running itself; the
    // other listed application is enough to block it.
    request["blockedApplicationPaths"] = Json::array({bundle, s.original});
    Outcome outcome = snapshotThenMove(request, false);
    ::close(input[1]);
    ::waitpid(pid, nullptr, 0);
    // The outcome is judged only after the child has been ended and reaped, so a failed
    // expectation leaves no process behind.
    EXPECT_EQ(outcome.status, 1) << outcome.line;
    EXPECT_EQ(outcome.code(), "runningApplication");
    EXPECT_TRUE(Exists(s.original));
}

// The shipped tool: its store and accounts are the real ones, and no test hook is built in.
TEST_F(ToolProcess, TheShippedToolUsesTheRealAccountDatabase) {
    // An ends-with check: the last occurrence of the suffix has to start exactly its own length
    // before the end of the path.
    ASSERT_EQ(ShippedTool().rfind("/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove"),
              ShippedTool().size() - std::string("/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove").size());
    // A test home is unknown to the real account database.
    Scenario s = MakeScenario(kUser);
    Outcome outcome = RunProcess(ShippedTool(), {"--snapshot", s.quarantine().dump()}, true);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.code(), "identity");
    EXPECT_EQ(outcome.message(), "The request must match the real account home and requesting user.");

    // The real home of the unprivileged account is accepted as its home (and then checked on
    // the file system like any other).
    struct passwd* nobody = ::getpwuid(kUser);
    if (nobody && nobody->pw_dir && std::string(nobody->pw_dir).size() > 1) {
        // Copied at once, because getpwuid returns static storage that a later call may overwrite.
        std::string home = nobody->pw_dir;
        Json request =
            MakeRequest(Home{kUser, home, NewUuid()}, home + "/Documents/x",
                        home + "/.local/share/sorvanto/Threat Quarantine/" + NewUuid() + "/" + NewUuid() + ".payload",
                        "quarantine");
        Outcome real = RunProcess(ShippedTool(), {"--snapshot", request.dump()}, true);
        // Only the identity refusal is ruled out. Whether the home exists and what it holds
        // depends on the machine, so a different refusal is fine here.
        EXPECT_NE(real.code(), "identity") << real.line;
    }

    // Nothing of the test build is in the shipped binary.
    std::string bytes = ReadFile(ShippedTool());
    // The test root would appear in the binary if the test configuration had been compiled in. The
    // search after it has to succeed, which also proves that the file was really read: an empty
    // string would pass the first check.
    EXPECT_EQ(bytes.find(TestRoot()), std::string::npos);
    EXPECT_NE(bytes.find("com.quendrel.Sorvanto.AtomicMove"), std::string::npos) << "the embedded information list";
}

}  // namespace
}  // namespace sorvanto::AtomicMove
