/*
 * Runs the mover's move and recover calls against a scripted Runtime and Preflight, so the tests
 * decide what the tool and the root command answer. A move asks `inspect` for a snapshot first and
 * then hands `authorize` one command, whose request carries the snapshot as expected evidence. The
 * fixture records both calls, and a test changes `snapshot` or `rootOutcome` before it moves and
 * then reads the recordings or the Failure kind. Other tests cover the request text, the digest
 * form, a named revision measured on real files, and the staging script itself, which needs root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/FileRevision.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedAtomicMover.h"

using namespace sorvanto;
// A namespace of this file's own: the using-directives below must not reach the other test
// files built into the same unity file.
namespace privileged_atomic_mover_tests {
using namespace sorvanto::PrivilegedAtomicMover;
namespace fs = std::filesystem;

namespace {

// Has the form isDigest accepts, 64 lower-case hex digits. It serves both as the payload's
// fingerprint and as the helper's digest, so a refusal test has to pass a different value on
// purpose.
const std::string kFingerprint(64, 'a');

// The defaults form a reply the mover accepts. Each argument spoils one field, so a refusal can be
// traced to that field alone.
std::string snapshotLine(const std::string& fingerprint = kFingerprint, std::int64_t version = 1,
                         const std::string& status = "snapshot", const std::string& identity = "1:2:100644:501:20") {
    return nlohmann::json{{"version", version},
                          {"status", status},
                          {"sourceIdentity", identity},
                          {"sourceParentIdentity", "1:1:40755:501:20"},
                          {"destinationParentIdentity", "1:3:40700:501:20"},
                          {"fingerprint", fingerprint}}
        .dump();
}

// The defaults repeat the identity and fingerprint of snapshotLine, because the mover accepts a
// root reply only when both equal what the snapshot froze. Changing either default without the
// other helper turns each successful move here into an incomplete one.
std::string movedLine(const std::string& identity = "1:2:100644:501:20",
                      const std::string& fingerprint = kFingerprint) {
    return nlohmann::json{
        {"version", 1}, {"status", "moved"}, {"sourceIdentity", identity}, {"fingerprint", fingerprint}}
        .dump();
}

// The code alone picks the expected Failure kind in these tests; the message is filler.
std::string rejectedLine(const std::string& code) {
    return nlohmann::json{{"version", 1}, {"status", "rejected"}, {"code", code}, {"message", "x"}}.dump();
}

// `failed` holds the positions of the commands that failed. A move sends a single command, so {0}
// means that the root command itself failed.
PrivilegedRunner::Outcome outcome(const std::string& output, std::set<int> failed = {}) {
    PrivilegedRunner::Outcome o;
    o.output = output;
    o.failedCommands = std::move(failed);
    return o;
}

// A home with a quarantine store, a payload, and a runtime whose tool and prompt are scripted.
class Mover : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/atomic-mover-XXXXXX";
        // mkdtemp fills in the pattern in place, and canonical resolves links, so the paths
        // compared later are in resolved form.
        home = fs::canonical(::mkdtemp(pattern)).string();
        store = home + "/.local/share/sorvanto/Threat Quarantine";
        fs::create_directories(store + "/RECORD");
        source = home + "/Downloads/payload.app";
        fs::create_directories(source);
        // Lies inside the store, which makes the move a quarantine. Only its RECORD folder is
        // created; the payload path stays free, as a move target must.
        destination = store + "/RECORD/PAYLOAD.payload";
        options.home = home;

        runtime.resolveHelper = [] {
            return Helper{"/usr/lib/sorvanto/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove", kFingerprint,
                          "identifier \"x\""};
        };
        // Reads `snapshot` at call time through `this`, so a test may change the reply after
        // SetUp. Tests that need another exit status replace the whole function.
        runtime.inspect = [this](const std::string& tool, const std::vector<std::string>& arguments) {
            inspected.push_back(arguments);
            EXPECT_EQ(tool, "/usr/lib/sorvanto/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove");
            return CommandRunner::Result{0, snapshot};
        };
        // Stands in for the administrator run: it keeps the commands, looks at the permit while
        // the run would be going on, and returns `rootOutcome`.
        runtime.authorize = [this](const std::vector<PrivilegedRunner::Command>& commands) {
            authorized.push_back(commands);
            // The gate's permit exists while the root run happens.
            const auto& command = commands.at(0);
            // The request is the seventh text after /bin/sh. Counting from the shell works with
            // and without a guard: a guarded move has the shell at 1 and the request at 8, a
            // recovery has them at 0 and 7. A command without /bin/sh makes at() throw.
            const auto shell = std::find(command.begin(), command.end(), "/bin/sh") - command.begin();
            const auto request = nlohmann::json::parse(command.at(shell + 7));
            // Has to be checked here, since the permit's folder is removed by the time move
            // returns. at() also throws when a request has no permitPath, so a recovery must carry
            // one too.
            permitExisted = fs::exists(request.at("permitPath").get<std::string>());
            permitPath = request.at("permitPath").get<std::string>();
            return rootOutcome;
        };
        // Out of order and with a duplicate on purpose: the request is expected to list A.app
        // once, before Z.app.
        preflight.applicationPaths = {"/Applications/Z.app", "/Applications/A.app", "/Applications/A.app"};
        // Accepts each path by returning without a throw, and counts the calls so that a test can
        // tell how often the mover checked.
        preflight.revalidate = [this](const std::string& path, const PerformOptions&, bool descendants) {
            EXPECT_TRUE(descendants);
            revalidated.push_back(path);
        };
        // Puts one word in front, so the first text of a command shows whether it went through the
        // guard. The positions of all later texts shift by one.
        preflight.guardedCommand = [](const std::vector<std::string>& command, const std::string&) {
            std::vector<std::string> guarded = {"guard"};
            guarded.insert(guarded.end(), command.begin(), command.end());
            return guarded;
        };
    }
    void TearDown() override { fs::remove_all(home); }

    // Names no scan-time revision, so the fixture can leave `measureRevision` unset. The test of
    // named revisions calls move directly and sets it first.
    void doMove(const std::optional<PrivilegedHelperProof>& proof = std::nullopt) {
        PrivilegedAtomicMover::move(source, destination, options, preflight, std::nullopt, std::nullopt, proof,
                                    runtime);
    }

    std::string home, store, source, destination, permitPath;
    PerformOptions options;
    Runtime runtime;
    Preflight preflight;
    std::string snapshot = snapshotLine();
    // Matches the default snapshot, so an unchanged fixture describes a move that succeeds.
    PrivilegedRunner::Outcome rootOutcome = outcome(movedLine());
    std::vector<std::vector<std::string>> inspected;
    std::vector<std::vector<PrivilegedRunner::Command>> authorized;
    std::vector<std::string> revalidated;
    bool permitExisted = false;
};

// Returns the kind of the Failure that fn throws. When nothing is thrown it records a test
// failure, and the returned kind is only a filler. Exceptions of other types pass through to the
// test framework.
template <typename Fn>
Failure::Kind failureOf(Fn&& fn) {
    try {
        fn();
    } catch (const Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "no failure";
    return Failure::Kind::unavailable;
}

}  // namespace

// Follows a whole quarantine: the unprivileged snapshot, the one root command built from it, and
// the clean-up after it.
TEST_F(Mover, QuarantineRunsSnapshotThenOneGuardedRootCommand) {
    doMove();
    ASSERT_EQ(inspected.size(), 1u);
    EXPECT_EQ(inspected[0][0], "--snapshot");
    const auto first = nlohmann::json::parse(inspected[0][1]);
    // The first request only asks for the evidence, so it can't contain any yet; the permit
    // belongs to the root run alone, and no owner proof was given.
    EXPECT_FALSE(first.contains("expected"));
    EXPECT_FALSE(first.contains("permitPath"));
    EXPECT_FALSE(first.contains("ownerProof"));
    EXPECT_EQ(first["direction"], "quarantine");
    EXPECT_EQ(first["uid"], ::getuid());
    // The payload itself joins the blocked applications, after the sorted list without duplicates.
    EXPECT_EQ(first["blockedApplicationPaths"], (nlohmann::json{"/Applications/A.app", "/Applications/Z.app", source}));
    EXPECT_EQ(revalidated.size(), 2u);  // before and after the snapshot

    ASSERT_EQ(authorized.size(), 1u);
    ASSERT_EQ(authorized[0].size(), 1u);
    const auto& command = authorized[0][0];
    ASSERT_EQ(command.size(), 13u);  // the guard, then the twelve texts of the staging command
    EXPECT_EQ(command[0], "guard");
    EXPECT_EQ(command[1], "/bin/sh");
    EXPECT_EQ(command[12], "--move");
    // Position 8 is the guard plus the request's place at 7 in the staging command. Its `expected`
    // part ties the root run to the payload the snapshot saw.
    const auto second = nlohmann::json::parse(command[8]);
    EXPECT_EQ(second["expected"]["fingerprint"], kFingerprint);
    EXPECT_TRUE(permitExisted);
    EXPECT_FALSE(fs::exists(fs::path(permitPath).parent_path()));  // the gate is cleaned up
}

// Pins the exact bytes of a request: keys in alphabetical order, slashes unescaped, and optional
// members left out when unset, as the nullopt in the owner proof shows.
TEST_F(Mover, RequestTextIsSortedUnescapedAndBounded) {
    Request request;
    request.uid = 501;
    request.home = "/Users/u";
    request.source = "/a/b";
    request.destination = "/c/d";
    request.direction = "restore";
    request.blockedApplicationPaths = {"/a/b"};
    request.ownerProof = OwnerProof{"/Applications/X.app", "cd", std::nullopt, "req", "dd"};
    EXPECT_EQ(encode(request),
              R"({"blockedApplicationPaths":["/a/b"],"destination":"/c/d","direction":"restore","home":"/Users/u",)"
              R"("ownerProof":{"appCodeDigest":"cd","appPath":"/Applications/X.app","installedDigest":"dd",)"
              R"("requirement":"req"},"source":"/a/b","uid":501,"version":1})");
    request.ownerProof.reset();
    // The source grows by 65535 minus the current size, and each x adds one byte, so the text
    // lands exactly on 65535. One more x makes 65536, which is refused.
    const std::size_t base = encode(request).size();
    request.source += std::string(65535 - base, 'x');
    EXPECT_EQ(encode(request).size(), 65535u);
    request.source += "x";
    EXPECT_EQ(failureOf([&] { encode(request); }), Failure::Kind::changed);
}

TEST_F(Mover, SnapshotAnswersThatAreRefused) {
    // Each answer departs from an accepted one in one respect. In the too long case the added
    // spaces leave the JSON valid, so only its length can refuse it.
    const std::vector<std::pair<const char*, CommandRunner::Result>> cases = {
        {"non-zero exit", {1, snapshotLine()}},
        {"a further line", {0, snapshotLine() + "\n" + snapshotLine()}},
        {"too long", {0, snapshotLine() + std::string(65536, ' ')}},
        {"wrong version", {0, snapshotLine(kFingerprint, 2)}},
        {"wrong status", {0, snapshotLine(kFingerprint, 1, "moved")}},
        {"upper-case fingerprint", {0, snapshotLine(std::string(64, 'A'))}},
        {"63 digits", {0, snapshotLine(std::string(63, 'a'))}},
        {"65 digits", {0, snapshotLine(std::string(65, 'a'))}},
        {"empty identity", {0, snapshotLine(kFingerprint, 1, "snapshot", "")}},
    };
    for (const auto& [name, answer] : cases) {
        // Copies the answer into the function, so the runtime doesn't depend on the loop's
        // variables.
        runtime.inspect = [answer = answer](const std::string&, const std::vector<std::string>&) { return answer; };
        EXPECT_EQ(failureOf([&] { doMove(); }), Failure::Kind::changed) << name;
    }
    EXPECT_TRUE(authorized.empty());  // nothing ran as root
}

// The tool's refusal of the payload's place (outside what it may move, or a protected system
// folder) is no change: it says so, where a scan again would only meet the same refusal. Any
// other refusal, or one a later line overrides, still reads as a change.
TEST_F(Mover, TheToolsRefusalOfThePlaceIsNotAChange) {
    // The last reply line decides: a scope refusal followed by openNode reads as a change. The
    // scope reply ends in a newline and the protected one doesn't, and both count as complete.
    const std::vector<std::tuple<const char*, CommandRunner::Result, Failure::Kind>> cases = {
        {"outside its locations", {1, rejectedLine("scope") + "\n"}, Failure::Kind::outOfReach},
        {"a protected folder", {1, rejectedLine("protected")}, Failure::Kind::outOfReach},
        {"a changed source", {1, rejectedLine("sourceChanged")}, Failure::Kind::changed},
        {"no reply", {1, ""}, Failure::Kind::changed},
        {"a later reply", {1, rejectedLine("scope") + "\n" + rejectedLine("openNode")}, Failure::Kind::changed},
    };
    for (const auto& [name, answer, kind] : cases) {
        runtime.inspect = [answer = answer](const std::string&, const std::vector<std::string>&) { return answer; };
        EXPECT_EQ(failureOf([&] { doMove(); }), kind) << name;
    }
    EXPECT_TRUE(authorized.empty());
    try {
        runtime.inspect = [](const std::string&, const std::vector<std::string>&) {
            return CommandRunner::Result{1, rejectedLine("scope")};
        };
        doMove();
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        // The sentence for a changed payload does contain these words, so finding them here would
        // mean that the two kinds share their advice.
        EXPECT_EQ(std::string(failure.what()).find("Scan again"), std::string::npos) << failure.what();
    }
}

TEST_F(Mover, DryRunTouchesNothing) {
    options.dryRun = true;
    // Throws if it is asked, so the test also shows that a dry run succeeds where no helper can be
    // found.
    runtime.resolveHelper = []() -> Helper { throw Failure::unavailable(); };
    EXPECT_NO_THROW(doMove());
    EXPECT_TRUE(inspected.empty());
    EXPECT_TRUE(authorized.empty());
}

TEST_F(Mover, RootOutcomesAndWhatTheyMean) {
    // The parent folder of the destination. An incomplete move names it as the place to review,
    // both in path() and in the text.
    const std::string record = store + "/RECORD";
    struct Case {
        const char* name;
        PrivilegedRunner::Outcome outcome;
        std::optional<Failure::Kind> failure;
    };
    // Text before the reply is skipped and the last reply counts. A known rejection code outweighs
    // the failed command, while a moved reply doesn't: with {0} it is incomplete. An overlong line
    // is dropped although its JSON is valid, which leaves no reply at all.
    const Case cases[] = {
        {"moved with the frozen identity", outcome("noise\n__x__\n" + movedLine()), std::nullopt},
        {"a later reply decides", outcome(movedLine() + "\n" + rejectedLine("collision")), Failure::Kind::incomplete},
        {"unverifiable process wins over the failed command", outcome(rejectedLine("processList"), {0}),
         Failure::Kind::processesUnavailable},
        {"untrusted tree", outcome(rejectedLine("untrustedRestoreTree"), {0}), Failure::Kind::unsupportedTree},
        {"ACL grant", outcome(rejectedLine("privateACL"), {0}), Failure::Kind::unsupportedTree},
        {"moved but the command failed", outcome(movedLine(), {0}), Failure::Kind::incomplete},
        {"fingerprint differs", outcome(movedLine("1:2:100644:501:20", std::string(63, 'a') + "b")),
         Failure::Kind::incomplete},
        {"identity differs", outcome(movedLine("9:9:100644:501:20")), Failure::Kind::incomplete},
        {"no reply", outcome(""), Failure::Kind::incomplete},
        {"overlong line ignored", outcome(movedLine() + std::string(70000, ' ')), Failure::Kind::incomplete},
    };
    for (const auto& c : cases) {
        rootOutcome = c.outcome;
        try {
            doMove();
            EXPECT_FALSE(c.failure.has_value()) << c.name;
        } catch (const Failure& failure) {
            // A case that expects success holds nullopt, which equals no kind, so an unexpected
            // Failure is reported here as well.
            EXPECT_EQ(std::optional(failure.kind()), c.failure) << c.name;
            if (failure.kind() == Failure::Kind::incomplete) {
                EXPECT_EQ(failure.path(), record) << c.name;
                EXPECT_EQ(std::string(failure.what()),
                          "The administrator move could not be verified. Review the quarantine recovery files before "
                          "trying again: " +
                              record);
            }
        }
    }
    // The output is a valid moved reply, so the test shows that cancellation is decided before the
    // reply is used.
    rootOutcome = outcome(movedLine());
    rootOutcome.cancelled = true;
    EXPECT_THROW(doMove(), concurrency::CancellationError);
}

// A proof for a same-team pair has no resource envelope digest; this test follows that gap into
// the command and the request.
TEST_F(Mover, OwnerProofWithoutEnvelopeSkipsTheSealCheck) {
    PrivilegedHelperProof proof;
    proof.appPath = "/Applications/A.app";
    proof.appCodeDigest = std::string(40, 'c');
    proof.requirement = "identifier \"com.example.helper\"";
    proof.installedDigest = kFingerprint;
    doMove(proof);
    // In the guarded command, 8 is the request, 9 the application, 10 its code digest and 11 the
    // envelope digest. The missing digest is sent as an empty text so that the mode stays at 12.
    const auto& command = authorized.at(0).at(0);
    EXPECT_EQ(command[9], "/Applications/A.app");
    EXPECT_EQ(command[10], std::string(40, 'c'));
    EXPECT_EQ(command[11], "");
    const auto request = nlohmann::json::parse(command[8]);
    EXPECT_FALSE(request["ownerProof"].contains("resourceEnvelopeDigest"));
    // The method of the proof stays with the application and isn't part of what the tool receives.
    EXPECT_FALSE(request["ownerProof"].contains("method"));
}

TEST_F(Mover, RestoreDirectionAndRecovery) {
    // A destination equal to the store itself is a restore.
    std::swap(source, destination);
    // After the swap the source is the stored payload path, which SetUp never created, so it is
    // made here. It stays in place for the last check of this test.
    fs::create_directories(source);
    destination = store;
    doMove();
    EXPECT_EQ(nlohmann::json::parse(inspected.at(0)[1])["direction"], "restore");

    // Recover: the quarantine side must be gone; the original may already hold the restored
    // payload, which the tool confirms against its receipt.
    const std::string quarantined = store + "/RECORD/GONE.payload";
    const std::string original = home + "/Downloads/restored.app";
    fs::create_directories(original);
    // Matches no snapshot in this test and is still accepted: a recovery freezes no evidence
    // beforehand, which is why its request has no `expected` part.
    rootOutcome = outcome(movedLine("5:6:40755:501:20", std::string(64, 'b')));
    // Drops the command of the restore, so that position 0 below is the recovery.
    authorized.clear();
    EXPECT_NO_THROW(recover(quarantined, original, options, runtime));
    const auto& command = authorized.at(0).at(0);
    EXPECT_EQ(command.size(), 12u);  // not wrapped in a guard
    EXPECT_EQ(command[11], "--recover");
    const auto request = nlohmann::json::parse(command[7]);
    EXPECT_EQ(request["blockedApplicationPaths"], (nlohmann::json{quarantined, original}));
    EXPECT_FALSE(request.contains("expected"));
    // The source still exists in the store, so the quarantine side isn't gone and recovery is
    // refused.
    EXPECT_EQ(failureOf([&] { recover(source, original, options, runtime); }), Failure::Kind::changed);
}

// A move that names the payload's scan-time revision measures the payload again with the live
// measurement: unchanged, it goes ahead; changed, or no longer measurable, it is refused with the
// mover's own sentence before anything runs as root.
TEST_F(Mover, ANamedRevisionIsCheckedWithTheLiveMeasurement) {
    // The fixture scripts the other steps; this one measures real files, so the tests below change
    // the payload on disk.
    runtime.measureRevision = Runtime::live().measureRevision;
    const auto moveWith = [&](const std::string& revision) {
        PrivilegedAtomicMover::move(source, destination, options, preflight, revision, std::nullopt, std::nullopt,
                                    runtime);
    };
    // Rebuilds the payload from nothing and returns its revision, so a change made for one case
    // can't leak into the next.
    const auto makePayload = [&] {
        fs::remove_all(source);
        fs::create_directories(source + "/Contents/MacOS");
        std::ofstream(source + "/Contents/MacOS/payload") << "payload";
        std::ofstream(source + "/Contents/Info.plist") << "<plist/>";
        return AppLeftovers::measuredRevision(source, 100000).revision;
    };

    EXPECT_NO_THROW(moveWith(makePayload()));
    EXPECT_EQ(authorized.size(), 1u);
    EXPECT_EQ(inspected.size(), 1u);

    const std::string changedText =
        "The file, destination or atomic move evidence changed. Scan again before moving it.";
    // Covers content (7 bytes become 13), a new empty file, permissions with the content
    // untouched, and a payload that can't be measured at all.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a file rewritten", [&] { std::ofstream(source + "/Contents/MacOS/payload") << "other payload"; }},
        {"a file added", [&] { std::ofstream(source + "/Contents/extra") << ""; }},
        {"permissions changed", [&] { fs::permissions(source + "/Contents/Info.plist", fs::perms::owner_read); }},
        {"the payload gone", [&] { fs::remove_all(source); }},
    };
    for (const auto& [name, change] : changes) {
        const std::string revision = makePayload();
        change();
        // The accepted move above left entries in both records, and the checks below need them
        // empty.
        authorized.clear();
        inspected.clear();
        try {
            moveWith(revision);
            ADD_FAILURE() << name << ": moved";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), Failure::Kind::changed) << name;
            EXPECT_EQ(std::string(failure.what()), changedText) << name;
        }
        // The revision is compared before the snapshot, so even the unprivileged tool isn't
        // started for a changed payload.
        EXPECT_TRUE(inspected.empty()) << name;
        EXPECT_TRUE(authorized.empty()) << name;
    }
}

// Checks the length and the alphabet separately: g is the first letter past the hex digits, and 63
// digits are one too few.
TEST(AtomicMoverDigest, OnlyLowerCaseSixtyFourDigits) {
    EXPECT_TRUE(isDigest(std::string(64, '0')));
    EXPECT_TRUE(isDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(isDigest(std::string(64, 'A')));
    EXPECT_FALSE(isDigest(std::string(64, 'g')));
    EXPECT_FALSE(isDigest(std::string(63, 'a')));
}

// Runs the real staging command, without Runtime or guard, on a tool whose digest differs from the
// one given.
TEST(AtomicMoverStaging, ADigestMismatchStopsBeforeTheToolRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "the staging script works in root's home; run as root";
    char pattern[] = "/tmp/staging-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string tool = folder + "/SorvantoAtomicMove";
    const std::string ran = folder + "/ran";
    std::ofstream(tool) << "#!/bin/sh\ntouch " << ran << "\n";
    ::chmod(tool.c_str(), 0755);
    const auto command =
        stagingCommand(Helper{tool, std::string(64, '0'), "identifier \"x\""}, "{}", std::nullopt, Operation::moveMode);
    // The first text is the program and the rest are its arguments.
    auto result = CommandRunner::run(command[0], std::vector<std::string>(command.begin() + 1, command.end()), 30);
    EXPECT_EQ(result.status, 1);
    // Nothing is printed on a mismatch, so the mover would find no reply and couldn't take the run
    // for a move.
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(ran));
    fs::remove_all(folder);
}

}  // namespace privileged_atomic_mover_tests
