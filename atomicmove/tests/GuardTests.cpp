// The three guards re-proved before every rename: the cancellation permit, the process guard
// and the ownership proof.
#include "atomicmove/Failure.h"
#include "atomicmove/OwnerProof.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/Permit.h"
#include "atomicmove/ProcessGuard.h"
#include "atomicmove/tests/AtomicMoveFixture.h"
#include "platform/codesign/Digest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

// Each test builds real files, folders or signed fixtures under a fresh root-owned folder, calls
// one check, and compares the failure code and message it leaves behind. Most tests are tables: a
// case prepares or edits the fixture, the loop runs the check through record(), and a null code or
// message in the table means the check has to pass. Failure state is shared between calls, so it
// is cleared before a check and read straight after it. Races are staged with TestPoints, which
// run a callback at a named point inside the check. The ownership tests add signed code on top of
// the same base fixture.
extern char** environ;

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;

struct Recorded {
    bool passed;
    std::string code;
    std::string message;
};

// Runs a check that returns something convertible to bool and copies out the failure it leaves.
// Code and message are read only when the check fails, so a pass yields two empty strings.
template <typename Check>
Recorded record(Check check) {
    // The failure state outlives a call. Without this reset, a check that fails without setting
    // its own code could appear to report the code of an earlier case.
    ResetFailure();
    bool passed = check();
    return {passed, passed ? "" : FailureCode(), passed ? "" : FailureMessage()};
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function only. A derived SetUp carries on after calling
        // this one and has to test IsSkipped() itself.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
        home = MakeHome();
        // Static, so the number keeps rising across tests and repeated SetUp calls: guard1, guard2
        // and so on. A test that calls SetUp again gets an unused folder name.
        static int counter = 0;
        dir = home.path + "/Documents/guard" + std::to_string(++counter);
        MakeDirectory(dir, 0755, 0);
    }
    Home home;
    std::string dir;
};

// ---- process guard -------------------------------------------------------------------------

// A process folder laid out as /proc lays it out: <pid>/exe (a link to the executable) and
// <pid>/stat.
class FakeProcesses {
public:
    // The root is created here, so a case that adds no process still has a folder that can be
    // listed.
    explicit FakeProcesses(std::string root) : root_(std::move(root)) { MakeDirectory(root_, 0755, 0); }
    const std::string& root() const { return root_; }

    // Without an exe value there is no link to read, so the check has only stat to judge the
    // process by. With withStat false as well, the pid folder is empty, which stands for a process
    // that ended while being looked at.
    void add(int pid, const std::optional<std::string>& exe, char state = 'S', unsigned long flags = 4194560,
             bool withStat = true) {
        std::string folder = root_ + "/" + std::to_string(pid);
        MakeDirectory(folder, 0755, 0);
        if (exe) {
            // A symbolic link stores its target as plain text, so the paths in the cases need not
            // exist on the test machine.
            EXPECT_EQ(::symlink(exe->c_str(), (folder + "/exe").c_str()), 0);
        }
        if (withStat) {
            // The name field contains a space and its own parentheses, so splitting at the first
            // closing parenthesis would misread the state. What follows the name is laid out as in
            // /proc: state, five numbers, then flags as the ninth field.
            WriteFile(folder + "/stat", std::to_string(pid) + " (a (tricky) name) " + std::string(1, state) +
                                            " 1 1 1 0 -1 " + std::to_string(flags) + " 0 0 0 0\n");
        }
    }
    // Non-process entries a real /proc holds too.
    void addNoise() {
        // The loop below calls addNoise for each case and the "no processes" case calls it again,
        // so making this folder twice has to work.
        MakeDirectory(root_ + "/self", 0755, 0);
        WriteFile(root_ + "/uptime", "1 1\n");
    }

private:
    std::string root_;
};

// Covers how a process is judged by its exe link, and by stat when the link cannot be read. A
// zombie, a kernel thread and a vanished process are passed over, while a live process without a
// readable path fails the check.
TEST_F(GuardTest, ProcessGuardReadsTheProcessFolder) {
    const std::string bundle = "/Applications/Foo.app";
    const std::string inside = bundle + "/Contents/MacOS/Foo";
    struct Case {
        const char* name;
        std::function<void(FakeProcesses&)> add;
        const char* code;  // nullptr: passes
        const char* message;
    };
    const char* kRunning = "An application or helper using this payload is still running.";
    const char* kPath = "A running process path could not be verified.";
    // Two cases mark the edge of an empty list: pid 99 alone passes although it runs inside the
    // bundle, because 99 is the pid passed as the tool's own, while a folder with no pid entries
    // at all fails with processList.
    const Case cases[] = {
        {"unrelated processes",
         [](FakeProcesses& p) {
             p.add(10, "/usr/bin/bash");
             p.add(11, "/usr/sbin/cron");
         },
         nullptr, nullptr},
        {"inside the bundle",
         [&](FakeProcesses& p) {
             p.add(10, "/usr/bin/bash");
             p.add(12, inside);
         },
         "runningApplication", kRunning},
        {"the guard itself", [&](FakeProcesses& p) { p.add(12, bundle); }, "runningApplication", kRunning},
        {"a sibling bundle with the same prefix",
         [](FakeProcesses& p) { p.add(12, "/Applications/FooBar.app/Contents/MacOS/FooBar"); }, nullptr, nullptr},
        {"a deleted executable inside the bundle", [&](FakeProcesses& p) { p.add(12, inside + " (deleted)"); },
         "runningApplication", kRunning},
        {"a zombie", [](FakeProcesses& p) { p.add(13, std::nullopt, 'Z'); }, nullptr, nullptr},
        {"a kernel thread", [](FakeProcesses& p) { p.add(2, std::nullopt, 'I', 69238880); }, nullptr, nullptr},
        {"a process that is gone", [](FakeProcesses& p) { p.add(14, std::nullopt, 'S', 0, false); }, nullptr, nullptr},
        {"an unreadable live process", [](FakeProcesses& p) { p.add(15, std::nullopt, 'S'); }, "processPath", kPath},
        {"an unreadable process and a guarded one",
         [&](FakeProcesses& p) {
             // Alone, this process gives processPath. With a guarded process beside it the
             // expected code is runningApplication, so the check cannot stop at the first
             // unreadable path; a definite match outranks an unknown one.
             p.add(15, std::nullopt, 'S');
             p.add(16, inside);
         },
         "runningApplication", kRunning},
        {"a path that is not UTF-8", [](FakeProcesses& p) { p.add(17, "/Applications/\xff.app/x"); }, "processPath",
         kPath},
        {"the tool itself", [&](FakeProcesses& p) { p.add(99, inside); }, nullptr, nullptr},
        {"no processes", [](FakeProcesses& p) { p.addNoise(); }, "processList",
         "Running processes could not be verified."},
    };
    for (const Case& c : cases) {
        // c refers to an element of the array, so the pointer difference is its index. Each case
        // gets its own root, such as proc-0 and proc-1, and sees no processes from another case.
        FakeProcesses processes(dir + "/proc-" + std::to_string(&c - cases));
        processes.addNoise();
        c.add(processes);
        Recorded result = record([&] {
            // The bundle comes second in the list, so a check that compared only the first guard
            // would miss it.
            return CheckProcesses({"/Applications/Other.app", bundle}, processes.root(), 99);
        });
        // The message is printed because a case expected to pass has no other trace of why it
        // failed.
        EXPECT_EQ(result.passed, c.code == nullptr) << c.name << ": " << result.message;
        if (c.code) {
            EXPECT_EQ(result.code, c.code) << c.name;
            EXPECT_EQ(result.message, c.message) << c.name;
        }
    }
}

TEST_F(GuardTest, AnEmptyGuardListLooksAtNoProcess) {
    // The folder does not exist, so passing shows that an empty guard list returns before any
    // process is listed. The next call uses the same folder with one guard and fails.
    EXPECT_TRUE(record([&] { return CheckProcesses({}, dir + "/missing", 1); }).passed);
    Recorded missing = record([&] { return CheckProcesses({"/Applications/A.app"}, dir + "/missing", 1); });
    EXPECT_EQ(missing.code, "processList");
    EXPECT_EQ(missing.message, "Running processes could not be verified.");
}

// Each change is made after the check has begun, through the processList test point. Both a list
// that shrinks to nothing and one that outgrows its room have to fail rather than be judged on
// partial data.
TEST_F(GuardTest, AListThatChangesBetweenItsTwoReadsIsNotTrusted) {
    struct Case {
        const char* name;
        std::function<void(FakeProcesses&)> change;
    };
    const Case cases[] = {
        {"every process ended", [](FakeProcesses& p) { std::filesystem::remove_all(p.root() + "/10"); }},
        {"more than the room left",
         [](FakeProcesses& p) {
             // Adds pids 1000 to 2024, which is 1,025 entries on top of pid 10. They have neither
             // exe nor stat, but the check is expected to fail on the list itself before looking
             // into them.
             for (int pid = 1000; pid < 1000 + 1025; ++pid)
                 MakeDirectory(p.root() + "/" + std::to_string(pid), 0755, 0);
         }},
    };
    for (const Case& c : cases) {
        FakeProcesses processes(dir + "/changing-" + std::to_string(&c - cases));
        // One process has to exist at the start. With none, the check would fail with the message
        // for an empty list instead of the one for a changing list.
        processes.add(10, "/usr/bin/bash");
        // The hook must be in place before CheckProcesses is called, since the change has to
        // happen inside that call.
        TestPoints points(TestPoints::once("processList", [&](int) { c.change(processes); }));
        Recorded result = record([&] { return CheckProcesses({"/Applications/A.app"}, processes.root(), 1); });
        EXPECT_EQ(result.code, "processList") << c.name;
        EXPECT_EQ(result.message, "The process list changed too quickly to verify.") << c.name;
    }
}

// Runs the check against the system's own process list, by leaving the folder and pid arguments at
// their defaults.
TEST_F(GuardTest, ARealProcessInsideAGuardedBundleBlocks) {
    const std::string bundle = dir + "/Blocker.app";
    const std::string executable = bundle + "/Contents/MacOS/Blocker";
    MakeDirectory(bundle + "/Contents/MacOS", 0755, 0);
    // A copy is needed because the kernel's exe link names the file actually executed. A symbolic
    // link to cat inside the bundle would show up as a path outside it.
    std::filesystem::copy_file("/bin/cat", executable);
    Chmod(executable, 0755);

    // The copy of cat waits on a pipe this test holds, so it runs until the test closes it.
    int input[2];
    // Close-on-exec keeps the child from inheriting the write end. If it held a copy, closing
    // input[1] here would not end its input, and waitpid would hang.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard input does not carry the close-on-exec flag, so this read end
    // survives into cat while the original descriptor closes.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number directly instead of -1 with errno, so comparing with 0
    // is the complete success test.
    ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    // The result has to be taken before the write end is closed. After that cat reads end of file
    // and exits, and there may be nothing left to find.
    Recorded blocked = record([&] { return CheckProcesses({bundle}); });
    ::close(input[1]);
    // Waiting reaps the child, so no zombie is left for later tests in this process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(blocked.code, "runningApplication");
    EXPECT_EQ(blocked.message, "An application or helper using this payload is still running.");
}

// ---- cancellation permit ---------------------------------------------------------------------

TEST_F(GuardTest, APermitMustBeAnEmptyPrivateFileOfTheUser) {
    const char* kUnsafe = "The cancellation permit is missing or unsafe.";
    struct Case {
        const char* name;
        // The value is Json rather than a string so that a case can also pass null, which has to
        // be refused like a relative path.
        std::function<Json(const std::string& folder)> make;  // returns the request's permitPath value
        const char* code;
        // A std::string copies the text of strerror, whose buffer a later strerror call may
        // overwrite.
        std::string message;
    };
    // The first case is the baseline: empty, mode 0600, owned by kUser, one link. The next four
    // each break one of those properties and leave the others as they are.
    const Case cases[] = {
        {"a good permit",
         [](const std::string& f) {
             WriteFile(f + "/permit", "", 0600, kUser);
             return Json(f + "/permit");
         },
         nullptr, ""},
        {"size 1",
         [](const std::string& f) {
             WriteFile(f + "/permit", "x", 0600, kUser);
             return Json(f + "/permit");
         },
         "cancelPermit", kUnsafe},
        {"mode 0640",
         [](const std::string& f) {
             WriteFile(f + "/permit", "", 0640, kUser);
             return Json(f + "/permit");
         },
         "cancelPermit", kUnsafe},
        {"another owner",
         [](const std::string& f) {
             WriteFile(f + "/permit", "", 0600, 0);
             return Json(f + "/permit");
         },
         "cancelPermit", kUnsafe},
        {"a second link",
         [](const std::string& f) {
             WriteFile(f + "/permit", "", 0600, kUser);
             // Raises the link count to 2 while content, mode and owner stay valid, so the link
             // count alone causes the refusal.
             EXPECT_EQ(::link((f + "/permit").c_str(), (f + "/again").c_str()), 0);
             return Json(f + "/permit");
         },
         "cancelPermit", kUnsafe},
        {"a folder",
         [](const std::string& f) {
             MakeDirectory(f + "/permit", 0700, kUser);
             return Json(f + "/permit");
         },
         "cancelPermit", kUnsafe},
        {"a symbolic link",
         [](const std::string& f) {
             WriteFile(f + "/real", "", 0600, kUser);
             // The target would be a valid permit, yet opening fails with ELOOP because the last
             // path component may not be a link.
             EXPECT_EQ(::symlink("real", (f + "/permit").c_str()), 0);
             return Json(f + "/permit");
         },
         "cancelPermit", std::strerror(ELOOP)},
        {"missing", [](const std::string& f) { return Json(f + "/permit"); }, "cancelPermit", std::strerror(ENOENT)},
        {"relative", [](const std::string&) { return Json("permit"); }, "cancelPermit",
         "A cancellation permit must have a canonical path."},
        {"null", [](const std::string&) { return Json(nullptr); }, "cancelPermit",
         "A cancellation permit must have a canonical path."},
        {"directly below /", [](const std::string&) { return Json("/permit"); }, "path",
         "An absolute, canonical path is required."},
        {"behind a linked folder",
         [](const std::string& f) {
             // Here the link is a parent folder, not the permit itself, so the failure differs
             // from the direct link case: unsafeParent with ENOTDIR instead of cancelPermit with
             // ELOOP.
             MakeDirectory(f + "/real", 0755, 0);
             WriteFile(f + "/real/permit", "", 0600, kUser);
             EXPECT_EQ(::symlink("real", (f + "/linked").c_str()), 0);
             return Json(f + "/linked/permit");
         },
         "unsafeParent", std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases) {
        std::string folder = dir + "/permit-" + std::to_string(&c - cases);
        MakeDirectory(folder, 0755, 0);
        // Has to run before OpenPermit, as it both creates the files and returns the path to them.
        Json path = c.make(folder);
        Attributes attributes;
        ResetFailure();
        Descriptor permit = OpenPermit(path, kUser, attributes);
        EXPECT_EQ(permit.valid(), c.code == nullptr) << c.name;
        if (c.code) {
            EXPECT_EQ(FailureCode(), c.code) << c.name;
            EXPECT_EQ(FailureMessage(), c.message) << c.name;
        }
    }
}

// A permit is opened and its attributes saved, then the case changes the disk, and CheckPermit
// compares the path with what was saved. An untouched permit has to pass.
TEST_F(GuardTest, APermitGoneOrReplacedCancels) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> change;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, nullptr, ""},
        {"removed", [](const std::string& f) { ASSERT_EQ(::unlink((f + "/permit").c_str()), 0); }, "cancelled",
         "The move was cancelled before the rename."},
        {"replaced by another empty file",
         [](const std::string& f) {
             // The new file has the same size, mode and owner, so only its identity gives it away.
             // The old file is still open through permit, which keeps its inode number from being
             // reused for this one.
             WriteFile(f + "/other", "", 0600, kUser);
             ASSERT_EQ(::rename((f + "/other").c_str(), (f + "/permit").c_str()), 0);
         },
         "cancelled", "The move was cancelled before the rename."},
        {"written to", [](const std::string& f) { WriteFile(f + "/permit", "x", 0600, kUser); }, "cancelled",
         "The move was cancelled before the rename."},
        {"given a second link",
         [](const std::string& f) { ASSERT_EQ(::link((f + "/permit").c_str(), (f + "/again").c_str()), 0); },
         "cancelled", "The move was cancelled before the rename."},
        {"its folder removed", [](const std::string& f) { std::filesystem::remove_all(f); }, "unsafeParent",
         std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        std::string folder = dir + "/cancel-" + std::to_string(&c - cases);
        MakeDirectory(folder, 0755, 0);
        WriteFile(folder + "/permit", "", 0600, kUser);
        Attributes saved;
        // Cleared here because the assertion below prints the failure message directly, without
        // going through record().
        ResetFailure();
        Descriptor permit = OpenPermit(Json(folder + "/permit"), kUser, saved);
        // An assertion rather than an expectation: without an open permit the rest of the case
        // would compare against attributes that were never filled.
        ASSERT_TRUE(permit.valid()) << FailureMessage();
        c.change(folder);
        Recorded result = record([&] { return CheckPermit(folder + "/permit", permit.get(), saved); });
        EXPECT_EQ(result.passed, c.code == nullptr) << c.name;
        if (c.code) {
            EXPECT_EQ(result.code, c.code) << c.name;
            EXPECT_EQ(result.message, c.message) << c.name;
        }
    }
    // Without a permit path there is nothing to check, so even descriptor -1 and blank attributes
    // pass.
    EXPECT_TRUE(record([] { return CheckPermit(std::nullopt, -1, Attributes{}); }).passed) << "no permit requested";
}

// ---- ownership proof -----------------------------------------------------------------------

TEST(OwnerProofShape, IsCheckedBeforeAnyCodeSigningWork) {
    // A list of pairs that start with a string becomes a JSON object. The code digest may be as
    // short as four characters, while the installed digest needs exactly 64.
    const Json good = {{"appPath", "/Applications/A.app"},
                       {"appCodeDigest", "0123"},
                       {"requirement", "identifier \"a\""},
                       {"installedDigest", std::string(64, 'a')}};
    // Edits a copy, so the change made for one case does not carry over into the next.
    auto with = [&](auto edit) {
        Json proof = good;
        edit(proof);
        return proof;
    };
    const char* kIncomplete = "The ownership proof is incomplete.";
    struct Case {
        const char* name;
        Json proof;
        const char* message;  // nullptr: well formed
    };
    // The resource envelope is the one optional key: "good" passes without it, but when present it
    // needs 64 characters. The "method" case also has five keys, as the envelope case does, so it
    // is refused for the unknown name and not for the count. The requirement limit is inclusive:
    // 8,192 passes and 8,193 fails.
    const Case cases[] = {
        {"good", good, nullptr},
        {"with an envelope", with([](Json& p) { p["resourceEnvelopeDigest"] = std::string(64, 'b'); }), nullptr},
        {"an array", Json::array(), "An ownership proof must be an object."},
        {"null", Json(nullptr), "An ownership proof must be an object."},
        {"a sixth key", with([](Json& p) { p["method"] = "x"; }), "An ownership proof field is unsupported."},
        {"no app path", with([](Json& p) { p.erase("appPath"); }), kIncomplete},
        {"a relative app path", with([](Json& p) { p["appPath"] = "A.app"; }), kIncomplete},
        {"an empty code digest", with([](Json& p) { p["appCodeDigest"] = ""; }), kIncomplete},
        {"no code digest", with([](Json& p) { p.erase("appCodeDigest"); }), kIncomplete},
        {"an empty requirement", with([](Json& p) { p["requirement"] = ""; }), kIncomplete},
        {"a requirement of 8,192 units", with([](Json& p) { p["requirement"] = std::string(8192, 'r'); }), nullptr},
        {"a requirement of 8,193 units", with([](Json& p) { p["requirement"] = std::string(8193, 'r'); }), kIncomplete},
        {"a 63-character digest", with([](Json& p) { p["installedDigest"] = std::string(63, 'a'); }), kIncomplete},
        {"a numeric digest", with([](Json& p) { p["installedDigest"] = 5; }), kIncomplete},
        {"a 65-character envelope", with([](Json& p) { p["resourceEnvelopeDigest"] = std::string(65, 'b'); }),
         kIncomplete},
    };
    for (const Case& c : cases) {
        Recorded result = record([&] { return OwnerProofShape(c.proof); });
        EXPECT_EQ(result.passed, c.message == nullptr) << c.name;
        if (c.message) {
            EXPECT_EQ(result.code, "ownerProof") << c.name;
            EXPECT_EQ(result.message, c.message) << c.name;
        }
    }
}

TEST_F(GuardTest, FileDigestReadsOnlyAStableSingleLinkFile) {
    WriteFile(dir + "/file", "hello");
    Descriptor file(::open((dir + "/file").c_str(), O_RDONLY | O_CLOEXEC));
    ResetFailure();
    // The result is 64 lowercase hex characters, the length that OwnerProofShape demands of
    // installedDigest.
    EXPECT_EQ(FileDigest(file.get()), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

    Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // FileDigest returns an optional, so has_value() turns it into the pass or fail answer that
    // record() needs.
    Recorded directory = record([&] { return FileDigest(folder.get()).has_value(); });
    EXPECT_EQ(directory.code, "ownerProof");
    EXPECT_EQ(directory.message, "An ownership proof file cannot be safely read.");

    ASSERT_EQ(::link((dir + "/file").c_str(), (dir + "/again").c_str()), 0);
    Recorded linked = record([&] { return FileDigest(file.get()).has_value(); });
    EXPECT_EQ(linked.message, "An ownership proof file cannot be safely read.");
    // Brings the link count back to 1. Otherwise the two cases below would stop at the link check
    // and never reach their test point.
    ASSERT_EQ(::unlink((dir + "/again").c_str()), 0);

    {
        // The file grows from 5 to 12 bytes while it is being digested, so the digest would cover
        // a mix of old and new content.
        TestPoints points(TestPoints::once("fileDigest", [&](int) { WriteFile(dir + "/file", "hello, world"); }));
        Recorded grown = record([&] { return FileDigest(file.get()).has_value(); });
        EXPECT_EQ(grown.code, "ownerProof");
        EXPECT_EQ(grown.message, "An ownership proof file changed while reading.");
    }
    {
        // The descriptor is pointed at a folder after the first checks have passed, so the read
        // itself fails with EISDIR. That is why the code is ownerProofRead here and ownerProof in
        // the cases above.
        TestPoints points(TestPoints::once("fileDigest", [&](int fd) { ReplaceDescriptor(fd, folder.get()); }));
        Recorded unreadable = record([&] { return FileDigest(file.get()).has_value(); });
        EXPECT_EQ(unreadable.code, "ownerProofRead");
        EXPECT_EQ(unreadable.message, std::strerror(EISDIR));
    }
}

// An application and a helper signed by a developer identity of a test certificate authority.
class OwnerProofTest : public GuardTest {
protected:
    void SetUp() override {
        GuardTest::SetUp();
        // The return inside the base SetUp does not end this one. Without this line fixtures would
        // be built with dir still empty.
        if (IsSkipped()) return;
        if (!SignedFixtures::available()) GTEST_SKIP() << "clang and ld64.lld are needed to sign fixtures";
        signing.emplace();
        app = signing->makeApp(dir);
        helper = dir + "/com.example.helper";
        makeHelper(helper, "first");
    }
    void makeHelper(const std::string& path, const std::string& marker) { signing->makeHelper(path, marker); }
    // Describes the application and helper as they are on disk at the time of the call, so a test
    // has to take the proof before it changes them.
    Json proof() const { return signing->proof(app, helper); }

    // Opens the helper again on each call, so a helper replaced since the proof was taken is what
    // both the path and the descriptor lead to.
    Recorded check(const Json& p) {
        Descriptor payload(::open(helper.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return record([&] { return OwnerProof(p, helper, payload.get()); });
    }

    // Optional, so that it can be left empty when the test is skipped and rebuilt between the
    // cases of one test.
    std::optional<SignedFixtures> signing;
    std::string app;
    std::string helper;
};

TEST_F(OwnerProofTest, HoldsForTheFrozenApplicationAndHelper) {
    Recorded held = check(proof());
    EXPECT_TRUE(held.passed) << held.code << ": " << held.message;
    Json withoutEnvelope = proof();
    // The envelope digest is optional in a complete proof too, not just in the shape check.
    withoutEnvelope.erase("resourceEnvelopeDigest");
    EXPECT_TRUE(check(withoutEnvelope).passed);
    EXPECT_TRUE(record([] { return OwnerProof(std::nullopt, "/nowhere", -1); }).passed) << "no proof, nothing to prove";
}

// Two messages separate two stages. Code that fails its signature or requirement gives kSignature,
// while code that still verifies but differs from the recorded digests gives kChanged.
TEST_F(OwnerProofTest, RefusesWhatChangedAfterAuthorization) {
    const char* kSignature = "The frozen application or helper code signature no longer matches.";
    const char* kChanged = "The frozen helper ownership proof changed after authorization.";
    struct Case {
        const char* name;
        std::function<void(Json& proof)> change;
        const char* message;
    };
    // The lambdas that need fixtures capture this and read dir, app and helper when called. They
    // therefore see the values rebuilt for their own case, not those from when the table was made.
    const Case cases[] = {
        {"another application code digest", [](Json& p) { p["appCodeDigest"] = std::string(40, '0'); }, kSignature},
        {"a requirement the helper does not meet",
         [](Json& p) { p["requirement"] = "identifier \"com.example.other\""; }, kSignature},
        {"a requirement that cannot be read", [](Json& p) { p["requirement"] = "((("; }, kSignature},
        {"an application folder that is not signed code",
         [this](Json& p) {
             // The folder exists, so the refusal comes from its lack of a signature and not from a
             // missing path.
             MakeDirectory(dir + "/Plain.app", 0755, 0);
             p["appPath"] = dir + "/Plain.app";
         },
         kSignature},
        {"another validly signed helper in its place", [this](Json&) { makeHelper(helper, "second"); }, kChanged},
        {"another resource envelope", [](Json& p) { p["resourceEnvelopeDigest"] = std::string(64, 'c'); }, kChanged},
        {"no resource envelope to read",
         [this](Json&) {
             // Without this folder the application's own signature can no longer be verified, so
             // the expected message is kSignature although the envelope digest is affected too.
             ASSERT_EQ(::rename((app + "/Contents/_CodeSignature").c_str(), (dir + "/aside").c_str()), 0);
         },
         kSignature},
    };
    for (const Case& c : cases) {
        // Fresh fixtures for each case.
        signing.reset();
        // Called by hand to move dir to a new numbered folder, so files left by the previous case
        // cannot affect this one.
        GuardTest::SetUp();
        signing.emplace();
        app = signing->makeApp(dir);
        // The assignment inside the argument also updates the member, which proof() and check()
        // read next.
        makeHelper(helper = dir + "/com.example.helper", "first");
        // The proof has to be taken before the change, or replacing the helper would be recorded
        // as its authorized state.
        Json p = proof();
        c.change(p);
        Recorded refused = check(p);
        EXPECT_FALSE(refused.passed) << c.name;
        EXPECT_EQ(refused.code, "ownerProof") << c.name;
        EXPECT_EQ(refused.message, c.message) << c.name;
    }
}

TEST_F(OwnerProofTest, AResourceEnvelopeThatCannotBeSafelyRead) {
    const std::string resources = app + "/Contents/_CodeSignature/CodeResources";
    // The content is untouched and the signature still holds, so only the link count of 2 causes
    // the refusal. This is the FileDigest rule, reached here through the whole proof.
    ASSERT_EQ(::link(resources.c_str(), (dir + "/second-link").c_str()), 0);
    Recorded refused = check(proof());
    EXPECT_EQ(refused.code, "ownerProof");
    EXPECT_EQ(refused.message, "An ownership proof file cannot be safely read.");
}

TEST_F(OwnerProofTest, AFolderPayloadCannotCarryAProof) {
    Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Path and descriptor name the same folder, so they agree with each other. Only the code is
    // compared, which leaves open which step of the proof refuses it.
    Recorded refused = record([&] { return OwnerProof(proof(), dir, folder.get()); });
    EXPECT_EQ(refused.code, "ownerProof");
    EXPECT_FALSE(refused.passed);
}

}  // namespace
}  // namespace sorvanto::AtomicMove
