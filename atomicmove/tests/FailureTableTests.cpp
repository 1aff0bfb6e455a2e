// Every code and message the tool can report, each produced by a case that makes it happen:
// whole runs of the tool logic (as root, or in a child that dropped to the user), with test
// points of the test build for the races, and direct calls where a run cannot reach the
// condition on this machine.
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/ProcessGuard.h"
#include "atomicmove/RootStore.h"
#include "atomicmove/tests/AtomicMoveFixture.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

// Each row of one large table pairs an expected code, message and exit status with a lambda that
// builds its own scenario, provokes that one failure and returns the outcome. The helpers above
// the table prepare the odd states a row needs: edited receipts, swapped descriptors, a fake
// process folder, a running bundle, a home on its own volume. Most rows take a snapshot or a
// snapshot followed by a move, and test point handlers change files or descriptors halfway
// through. The single test then runs the rows in order, compares code, message, status and status
// word, and checks that no two rows expect the same pair.
extern char** environ;

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;
using Json = nlohmann::json;

// ---- helpers ---------------------------------------------------------------------------------

Outcome direct(const std::function<void()>& call) {
    // The failure record outlives a call, so it is cleared first; otherwise a call that records
    // nothing would report the failure of an earlier row. With nothing recorded the reply is the
    // "unknown" one, which the last row of the table relies on.
    ResetFailure();
    call();
    return FromReply(FailureReply(ExitStatus::rejected));
}

// Runs `call` in a child whose root folder is `root` (optionally dropped to the user) and
// returns the failure it recorded, as a rejected reply.
Outcome inChroot(const std::string& root, bool dropPrivileges, const std::function<void()>& call) {
    // The code and message have to cross a process boundary, since chroot and the dropped user IDs
    // cannot be taken back and would spoil the rows that follow. The child sends both as text
    // through this pipe.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Exit codes tell the setup steps apart: 100 for the chroot, 101 for dropping privileges,
        // 102 for writing the result. The parent turns any of them into status -1, which no row
        // expects, so a broken setup cannot pass as a rejection.
        int status = 0;
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) status = 100;
        // Groups go first, then the group IDs, then the user IDs. After setresuid the child is no
        // longer root and could not change its groups, so another order would fail or leave root's
        // groups in place.
        if (status == 0 && dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
             ::setresuid(kUser, kUser, kUser) != 0))
            status = 101;
        if (status == 0) {
            ResetFailure();
            call();
            // The code goes before the first newline and the message after it. The parent splits
            // at the first newline, so a message may contain further newlines but a code may not.
            // Leaving through _exit then keeps the child from running the test program's exit
            // handlers or flushing its buffered output twice.
            std::string text = FailureCode() + "\n" + FailureMessage();
            if (::write(fds[1], text.data(), text.size()) < 0) status = 102;
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reading ends at end of file, which comes only when every write end is closed. That is why
    // the parent closes its own write end before this loop; with it open the read would block for
    // good. Reading before waitpid also keeps a child with a long message from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    // A child that was killed or left with a non-zero code gives -1, and a child that ran the call
    // gives 1, the status of a rejected reply.
    outcome.status = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    // When the setup failed the child wrote nothing, there is no newline, and the body stays null,
    // so the row's code and message comparisons fail instead of matching half a result.
    std::size_t split = text.find('\n');
    if (split != std::string::npos)
        outcome.body =
            Json{{"code", text.substr(0, split)}, {"message", text.substr(split + 1)}, {"status", "rejected"}};
    return outcome;
}

// The store folders of a scenario's payload, made by hand (root, 0700), without a receipt.
void makeStoreFolder(const Scenario& s) {
    // The levels are made from the outside in: the store, the user's number, the record, and last
    // the payload's own folder. Rows use this to put something in the store before the tool has
    // run, such as a lock, a foreign receipt or a wrong mode.
    MakeDirectory(StorePath(), 0700, 0);
    MakeDirectory(StorePath() + "/" + std::to_string(s.home.uid), 0700, 0);
    MakeDirectory(StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record, 0700, 0);
    MakeDirectory(StoreFolder(s), 0700, 0);
}

// A root-owned payload quarantined by root: the receipt is in the store.
Scenario rootQuarantined(bool folder = false) {
    Scenario s = MakeScenario(0, folder);
    // The expectation on status 0 shows when the preparation itself failed, which would otherwise
    // look like a wrong answer from the restore that the row really tests.
    Outcome moved = SnapshotThenMove(s.quarantine());
    EXPECT_EQ(moved.status, 0) << moved.line;
    return s;
}

// Changes one thing in a receipt the tool wrote itself, so that the edit is the sole reason for a
// refusal. The file goes back as root with mode 0600, because a receipt of mode 0644 is refused
// with another message before its fields are looked at.
void editReceipt(const Scenario& s, const std::function<void(Json&)>& edit) {
    const std::string path = StoreFolder(s) + "/receipt.json";
    Json receipt = Json::parse(ReadFile(path));
    edit(receipt);
    WriteFile(path, receipt.dump(), 0600, 0);
}

// Four non-empty values are enough to pass the completeness check of a move request. They match no
// real payload, so they suit rows that must fail before the snapshot is compared, such as the
// permit rows; blanking one gives "The expected snapshot is incomplete."
Json fakeExpected() {
    return Json{{"sourceIdentity", "x"},
                {"sourceParentIdentity", "x"},
                {"destinationParentIdentity", "x"},
                {"fingerprint", "x"}};
}

// The request is taken by value, so the caller's copy stays as it was. An existing key such as
// "uid" or "source" is overwritten, and a new one such as "extra" is added.
Json withKey(Json request, const std::string& key, Json value) {
    request[key] = std::move(value);
    return request;
}

// Sets the modification time to 12345 seconds and leaves the access time alone through UTIME_OMIT.
// Content, inode, mode and owner stay the same, so a row using this proves that the tool notices a
// change in the times alone. The system also updates the change time, which cannot be set back by
// such a call.
void touch(const std::string& path) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Another file under the same name; written beside it first, so that it never reuses the
// inode of the one it replaces.
void replaceFile(const std::string& path, const std::string& content, uid_t owner = 0) {
    // The rename puts the new file in place in one step, so the name is never missing. If the path
    // is a symbolic link, the link itself is replaced and its target is left alone, which the
    // "readlink" row needs.
    WriteFile(path + "-new", content, 0644, owner);
    ASSERT_EQ(::rename((path + "-new").c_str(), path.c_str()), 0) << path;
}

// Leaves the number `fd` valid but makes it refer to another object, so the tool's next call on it
// fails with a real system error. The flags and the kind of object choose the error: listing a
// regular file gives ENOTDIR, reading a folder gives EISDIR, and writing to a descriptor opened
// read-only gives EBADF.
void replaceWithDescriptorOf(int fd, const std::string& path, int flags) {
    int other = ::open(path.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(other, 0) << path;
    ReplaceDescriptor(fd, other);
    ::close(other);
}

// A test point handler that acts once at `point`.
TestPoints::Handler at(const char* point, std::function<void(int fd)> action) {
    return TestPoints::once(point, std::move(action));
}

// A snapshot run (as root) with a test point handler installed.
Outcome snapshotWith(const Json& request, TestPoints::Handler handler) {
    // The handler object lives until the run has returned, so handlers may capture the row's local
    // scenario by reference.
    TestPoints points(std::move(handler));
    return RunHere("--snapshot", request);
}

// A fake process folder holding one process.
std::string fakeProcesses(const std::string& folder, const std::optional<std::string>& exe) {
    MakeDirectory(folder + "/10", 0755, 0);
    // Without a value the process has a stat file but no exe link, which is how a row makes a
    // process that is alive but whose executable cannot be learned.
    if (exe) {
        EXPECT_EQ(::symlink(exe->c_str(), (folder + "/10/exe").c_str()), 0);
    }
    // The third field is the process state, and S means sleeping. The process thus counts as alive
    // and not as a zombie, so a missing executable path cannot be excused by the process having
    // ended.
    WriteFile(folder + "/10/stat", "10 (p) S 1 1 1 0 -1 4194560 0 0\n");
    return folder;
}

// A copy of cat running from inside `bundle` until the returned guard closes its input.
struct RunningCopy {
    // The value -1 in either field means there is nothing to clean up, so a copy that was never
    // started is destroyed without closing or waiting.
    pid_t pid = -1;
    int input = -1;
    // The input is closed first: cat then reads end of file and exits, and waitpid can collect it.
    // In the other order the wait would never end, because cat would still be waiting for input.
    ~RunningCopy() {
        if (input >= 0) ::close(input);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

// Starts a real process whose executable lies inside the bundle, because the guard looks at where
// running programs were started from. The program is copied and not linked, so that the system
// reports a path inside the bundle and not /bin/cat.
std::unique_ptr<RunningCopy> runFrom(const std::string& bundle) {
    const std::string executable = bundle + "/Contents/MacOS/Runner";
    MakeDirectory(bundle + "/Contents/MacOS", 0755, 0);
    std::filesystem::copy_file("/bin/cat", executable);
    Chmod(executable, 0755);
    auto running = std::make_unique<RunningCopy>();
    int fds[2];
    // Close-on-exec matters for the write end: if cat inherited it, cat would hold its own input
    // open, never see end of file, and block the wait in the guard's destructor.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made on standard input does not carry the close-on-exec flag, so cat keeps
    // that one descriptor while both original pipe ends are closed at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    // posix_spawn returns the error number itself and does not report through errno, so zero is
    // the only success. With no arguments after its name, cat reads standard input and stays alive
    // until that closes.
    EXPECT_EQ(::posix_spawn(&running->pid, executable.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // The write end is handed to the guard, so the caller has to keep the returned object until
    // the tool has run. Dropping it early would end the process and there would be nothing left to
    // detect.
    running->input = fds[1];
    return running;
}

// A home whose folders live on their own tmpfs; nothing when mounting is not permitted.
struct TmpfsHome {
    Home home;
    // Has to outlive the run of the tool, because the mounted volume belongs to this object.
    // Moving the struct moves the ownership along with it.
    std::unique_ptr<ScopedTmpfs> volume;
};

// The home is created without its quarantine and filled after mounting, since a mount hides
// whatever was under the path before. The quarantine root and the record folder get mode 0700 and
// belong to the user, as the private storage checks demand, so the rows fail on the volume and not
// on permissions.
std::optional<TmpfsHome> tmpfsHome() {
    TmpfsHome t;
    t.home = MakeHome(kUser, /*quarantine=*/false);
    t.volume = std::make_unique<ScopedTmpfs>(t.home.path);
    if (!t.volume->mounted()) return std::nullopt;
    // The top folder of a fresh tmpfs is not the folder that was there before the mount, so its
    // owner has to be set again.
    Chown(t.home.path, kUser);
    MakeDirectory(t.home.path + "/.local", 0755, kUser);
    MakeDirectory(t.home.path + "/.local/share", 0755, kUser);
    MakeDirectory(t.home.path + "/.local/share/sorvanto", 0755, kUser);
    MakeDirectory(t.home.quarantineRoot(), 0700, kUser);
    MakeDirectory(t.home.recordFolder(), 0700, kUser);
    MakeDirectory(t.home.path + "/Documents", 0755, kUser);
    return t;
}

// Builds the identity text with the tool's own function from the device, inode, mode, owner and
// group of the path, so a receipt written by hand has the same format as one the tool would
// compare it with. The attributes come from lstat, so a link would be described itself and not its
// target.
std::string identityOf(const std::string& path) {
    struct stat st = LStat(path);
    Attributes a;
    a.device = st.st_dev;
    a.inode = st.st_ino;
    a.mode = st.st_mode;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    return Identity(a);
}

// ---- the table -------------------------------------------------------------------------------

struct Row {
    const char* code;
    // Held as a string and not a pointer because strerror may reuse its buffer on the next call;
    // the copy keeps each row's own text while the table is being built.
    std::string message;  // the system's text where the tool reports an error number
    int status;           // 1 rejected, 2 rolled back, 3 partial
    // Runs when the loop reaches the row, not when the table is built. Rows build their own
    // scenarios, so one that damages its files does not disturb the next.
    std::function<Outcome()> run;
    const char* how;
};

class FailureTable : public ::testing::Test {
protected:
    // A skip here keeps the test body from running at all, so the table runs in full as root with
    // the signing tools present or not at all; a partly equipped machine does not report rows as
    // failed.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the cases run root and user moves and mount volumes";
        if (!SignedFixtures::available()) GTEST_SKIP() << "clang and ld64.lld are needed to sign fixtures";
    }
};

// A new failure in the tool needs a row here with its exact text. When one condition could be
// caught by several checks, a row has to make everything else valid so that the intended check is
// the first to object.
TEST_F(FailureTable, EveryCodeAndMessageHasACase) {
    const char* kUnsafeNode =
        "Payloads cannot contain mount crossings, hard-linked files, special nodes or locked/restricted objects.";
    const char* kUntrustedTree =
        "Administrator restore requires a root-owned tree without group/other write or set-ID permissions.";
    // Captured by reference by the three rows that need a second volume. A row sets it to false
    // when the mount is refused and returns an empty outcome; the loop reads the flag right after
    // that row and sets it back.
    bool mountsPermitted = true;

    std::vector<Row> rows = {
        // Command line and request.
        {"arguments", "Expected --snapshot, --move or --recover and one bounded JSON request.", 1,
         [] { return RunHere({"--move"}); }, "one argument"},
        {"privilegedRecovery", "Protected recovery requires explicit administrator authorization.", 1,
         [] {
             return RunAsUser({"--recover", "{}"});
         },
         "recover as a user"},
        {"privilegedRecovery", "Protected recovery only restores an authenticated quarantine payload.", 1,
         [] { return RunHere("--recover", MakeScenario(0).quarantine()); }, "recover towards the quarantine"},
        {"request", "A JSON object is required.", 1,
         [] {
             return RunHere({"--snapshot", "[]"});
         },
         "an array"},
        {"request", "An unsupported request field was supplied.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "extra", 1)); }, "a sixth key"},
        {"request", "Invalid application process guards.", 1,
         [] {
             Json guards = Json::array();
             // The numbers run from 0 to 256, which gives 257 distinct and well-formed paths, so
             // their count is the only thing wrong with the list.
             for (int i = 0; i < 257; ++i) guards.push_back("/Applications/A" + std::to_string(i) + ".app");
             return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "blockedApplicationPaths", guards));
         },
         "257 guards"},
        {"request", "Application guards must be canonical paths.", 1,
         [] {
             return RunHere("--snapshot",
                            withKey(MakeScenario(0).quarantine(), "blockedApplicationPaths", Json::array({"A.app"})));
         },
         "a relative guard"},
        {"request", "Snapshot requests cannot supply an expected snapshot.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "expected", nullptr)); },
         "a null expected in a snapshot"},
        {"request", "A complete immutable snapshot is required for a move.", 1,
         [] { return RunHere("--move", MakeScenario(0).quarantine()); }, "a move without expected"},
        {"request", "The expected snapshot is incomplete.", 1,
         [] {
             // Starts from a complete set and blanks one value, so the key is present but empty.
             // This separates an incomplete snapshot from a missing one, which the row before
             // covers.
             Json expected = fakeExpected();
             expected["fingerprint"] = "";
             return RunHere("--move", withKey(MakeScenario(0).quarantine(), "expected", expected));
         },
         "an empty expected value"},
        {"identity", "A version-one request for a non-root user is required.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "uid", 0)); }, "uid 0"},
        {"identity", "The request must match the real account home and requesting user.", 1,
         [] {
             Scenario s = MakeScenario(kUser);
             // The other account is registered with the very same home, so the home in the request
             // matches it. What remains wrong is that the caller runs as one user and asks for
             // another.
             RegisterAccount(kOtherUser, s.home.path);
             return RunAsUser("--snapshot", withKey(s.quarantine(), "uid", kOtherUser));
         },
         "a user asking for another user"},
        {"path", "Distinct canonical paths and a supported direction are required.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "direction", "Quarantine")); },
         "a capital Q"},
        {"path", "An absolute, canonical path is required.", 1,
         [] {
             // The made-up snapshot lets the move request pass the completeness check, so the
             // permit path is what gets refused. "/permit" is absolute, but the folder holding it
             // is the root folder itself.
             Json request = withKey(MakeScenario(0).quarantine(), "expected", fakeExpected());
             return RunHere("--move", withKey(request, "permitPath", "/permit"));
         },
         "a permit directly below /"},

        // Endpoints and parents.
        {"openRoot", std::strerror(EACCES), 1,
         [] {
             const std::string root = TestRoot() + "/homes/sealed-root";
             // Mode 0711 lets others pass through the folder but not open it for reading. The call
             // therefore has to run as the user, since root ignores these bits, and the path /a/b
             // need not exist because opening the root folder already fails.
             MakeDirectory(root, 0711, 0);
             return inChroot(root, true, [] { OpenDirectory("/a/b"); });
         },
         "a root folder the user cannot read"},
        {"unsafeParent", std::strerror(ENOTDIR), 1,
         [] {
             Scenario s = MakeScenario(0);
             MakeDirectory(s.home.path + "/Documents/real", 0755, kUser);
             // The payload is moved into the real folder and then named through the link, so the
             // path does lead to an existing file. The refusal is thus about the link among the
             // parents and not about a missing source.
             EXPECT_EQ(::rename(s.original.c_str(), (s.home.path + "/Documents/real/item").c_str()), 0);
             EXPECT_EQ(::symlink("real", (s.home.path + "/Documents/linked").c_str()), 0);
             s.original = s.home.path + "/Documents/linked/item";
             return RunHere("--snapshot", s.quarantine());
         },
         "a linked parent"},
        {"scope", "One endpoint must be an exact quarantine payload path.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return RunHere("--snapshot", withKey(s.quarantine(), "destination", s.home.path + "/Documents/other"));
         },
         "no quarantine endpoint"},
        {"scope", "The quarantine record and payload names must be uppercase UUIDs.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return RunHere("--snapshot",
                            withKey(s.quarantine(), "destination",
                                    s.home.recordFolder() + "/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9.payload"));
         },
         "a lower-case payload UUID"},
        {"scope", "The original path cannot overlap quarantine storage.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return RunHere("--snapshot", withKey(s.quarantine(), "source", s.home.path + "/.local/share/sorvanto"));
         },
         "an ancestor of the quarantine"},
        {"scope", "The original path is outside the supported application and user locations.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "source", "/tmp/payload")); },
         "outside every root"},
        {"protected", "A protected system path cannot be moved.", 1,
         [] { return RunHere("--snapshot", withKey(MakeScenario(0).quarantine(), "source", "/etc/hostname")); },
         "a protected root"},
        {"protected", "An important home directory cannot itself be moved.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return RunHere("--snapshot", withKey(s.quarantine(), "source", s.home.path + "/Documents"));
         },
         "Documents itself"},
        {"privateStorage", "Quarantine directories must be owned by the requesting user and privately protected.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The group gains read and search rights while the owner stays right, so the mode
             // alone breaks the privacy rule.
             Chmod(s.home.quarantineRoot(), 0750);
             return RunHere("--snapshot", s.quarantine());
         },
         "a readable quarantine folder"},
        {"privateStorage", "The pinned quarantine record directory is no longer private.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The first privacy check has passed by the time this handler runs. The row shows
             // that the opened folder is checked again, with a message of its own, so a change
             // between the two checks does not slip through.
             return snapshotWith(s.quarantine(), at("openParents", [&](int) { Chmod(s.home.recordFolder(), 0750); }));
         },
         "a record folder opened up after the endpoint check"},
        {"privateACL", "Private quarantine directories cannot contain explicit ACL access grants.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The mask entry is empty, and with a mask present the group bits of the mode show
             // the mask. The folder therefore still looks like mode 0700, and the named entry for
             // user 4242 can be found only by reading the ACL itself.
             acl_t acl = acl_from_text("u::rwx,u:4242:rwx,g::---,m::---,o::---");
             EXPECT_EQ(acl_set_file(s.home.recordFolder().c_str(), ACL_TYPE_ACCESS, acl), 0);
             acl_free(acl);
             return RunHere("--snapshot", s.quarantine());
         },
         "a named ACL entry on the record folder"},
        {"privateACL", std::strerror(EBADF), 1,
         [] {
             return direct([] {
                 // The descriptor is opened and closed at once to get a number that no longer
                 // refers to anything, so reading its ACL fails with EBADF. This calls the check
                 // directly, since a run would hand it an open folder.
                 int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                 ::close(fd);
                 PrivateACL(fd);
             });
         },
         "an ACL that cannot be read"},
        {"parentChanged", "An original parent path changed during the operation.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The payload is put one level deeper so that its parent can be swapped without
             // touching Documents. The new folder has the same name, mode and owner as the old
             // one, which leaves its inode as the sign of the swap.
             const std::string sub = s.home.path + "/Documents/sub";
             MakeDirectory(sub, 0755, kUser);
             EXPECT_EQ(::rename(s.original.c_str(), (sub + "/item").c_str()), 0);
             s.original = sub + "/item";
             return SnapshotThenMove(s.quarantine(), {.during = at("afterFingerprint", [sub](int) {
                                                          EXPECT_EQ(::rename(sub.c_str(), (sub + "-old").c_str()), 0);
                                                          MakeDirectory(sub, 0755, kUser);
                                                      })});
         },
         "the source parent swapped for another folder"},
        {"collision", "The destination already exists; nothing was overwritten.", 1,
         [] {
             Scenario s = MakeScenario(0);
             WriteFile(s.quarantined, "already here", 0600, kUser);
             return RunHere("--snapshot", s.quarantine());
         },
         "an existing destination"},
        {"destinationStat", std::strerror(ENAMETOOLONG), 1,
         [] {
             Scenario s = MakeScenario(0);
             WriteFile(s.quarantined, "x", 0644, kUser);
             // A name of 300 bytes is over the 255 that Linux file systems commonly take, so
             // looking it up fails with ENAMETOOLONG. The row uses a restore because there the
             // destination is the free-form original path; in a quarantine the destination must be
             // a UUID name.
             s.original = s.home.path + "/Documents/" + std::string(300, 'n');
             return RunHere("--snapshot", s.restore());
         },
         "a destination name longer than the file system takes"},
        {"sourceStat", std::strerror(ENOENT), 1,
         [] {
             Scenario s = MakeScenario(0);
             EXPECT_EQ(::unlink(s.original.c_str()), 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "a missing source"},

        // The fingerprint walk.
        {"treeLimit", "The payload exceeds the bounded tree limits.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             std::string path = s.original;
             // The path grows inside the call, so each turn nests one folder in the last: /d, /d/d
             // and so on to level 129. One-letter names keep the addition to 258 bytes, far from
             // the system's path length limit, so the tool's own depth limit is what stops the
             // walk.
             for (int depth = 1; depth <= 129; ++depth) MakeDirectory(path += "/d", 0755, 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "depth 129"},
        {"byteLimit", "The payload exceeds the eight GiB fingerprint limit.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // 8589934592 is 8 times 1024 to the third power, so the file is one byte over the
             // limit. Extending with truncate leaves a hole and takes almost no disk space.
             EXPECT_EQ(::truncate(s.original.c_str(), 8589934592ll + 1), 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "a sparse file over eight GiB"},
        {"unsafeNode", kUnsafeNode, 1,
         [] {
             Scenario s = MakeScenario(0, true);
             EXPECT_EQ(::mkfifo((s.original + "/fifo").c_str(), 0644), 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "a FIFO in the payload"},
        {"untrustedRestoreTree", kUntrustedTree, 1, [] { return SnapshotThenMove(MakeScenario(kUser).quarantine()); },
         "root quarantining a user's file"},
        {"untrustedRestoreTree", "A protected symbolic link has changed or grants unexpected ACL access.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string link = s.original + "/link";
             EXPECT_EQ(::symlink("inner", link.c_str()), 0);
             // The new link has the same name and the same target, so comparing the target text
             // would find no difference; the change has to be noticed from the attributes of the
             // link.
             return SnapshotThenMove(s.quarantine(), {.during = at("beforeLinkCheck", [link](int) {
                                                          EXPECT_EQ(::unlink(link.c_str()), 0);
                                                          EXPECT_EQ(::symlink("inner", link.c_str()), 0);
                                                      })});
         },
         "a link replaced while root checks it"},
        {"linkLimit", "A symbolic link target is too long.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             // Linux accepts link targets of this length, so the link can be created and it is the
             // tool's own limit that refuses it.
             EXPECT_EQ(::symlink(std::string(1024, 't').c_str(), (s.original + "/link").c_str()), 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "a 1,024-byte link target"},
        {"readlink", std::strerror(EINVAL), 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string link = s.original + "/link";
             EXPECT_EQ(::symlink("inner", link.c_str()), 0);
             // The handler puts a regular file where the walk has just seen a link, and readlink
             // on something that is not a link fails with EINVAL.
             return snapshotWith(s.quarantine(), at("beforeReadlink", [link](int) { replaceFile(link, ""); }));
         },
         "a link replaced by a file before it is read"},
        {"openNode", std::strerror(ENOENT), 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string inner = s.original + "/inner";
             return snapshotWith(s.quarantine(), at("beforeOpenNode", [inner](int) { ::unlink(inner.c_str()); }));
         },
         "a file removed before it is opened"},
        {"readDirectory", std::strerror(ENOTDIR), 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string inner = s.original + "/inner";
             // The handler swaps the folder's descriptor for that of a regular file, so the
             // listing fails although the folder on disk is untouched.
             return snapshotWith(s.quarantine(), at("beforeListing",
                                                    [inner](int fd) { replaceWithDescriptorOf(fd, inner, O_RDONLY); }));
         },
         "a folder that cannot be listed"},
        {"encoding", "Payload names must use UTF-8.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             // The byte C3 opens a two-byte UTF-8 sequence and needs a second byte from 80 to BF,
             // but 28 is a plain bracket. Linux takes any bytes in a name except a slash and a
             // zero, so the file itself can be made.
             WriteFile(s.original + "/\xC3\x28", "");
             return RunHere("--snapshot", s.quarantine());
         },
         "a name that is not UTF-8"},
        {"seek", std::strerror(ESPIPE), 1,
         [] {
             Scenario s = MakeScenario(0);
             return snapshotWith(s.quarantine(), at("beforeContent", [](int fd) { ReplaceWithPipe(fd); }));
         },
         "a file that cannot seek"},
        {"readFile", std::strerror(EISDIR), 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string folder = s.home.path + "/Documents";
             return snapshotWith(s.quarantine(), at("beforeContent", [folder](int fd) {
                                     // A folder's descriptor gets past the seek that stops the
                                     // pipe in the row before and then fails at the read with
                                     // EISDIR, so the two steps are told apart.
                                     replaceWithDescriptorOf(fd, folder, O_RDONLY | O_DIRECTORY);
                                 }));
         },
         "a file that cannot be read"},
        {"sourceChanged", "The root changed before its fingerprint was read.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return snapshotWith(s.quarantine(), at("afterPin", [&](int) { Chmod(s.original, 0600); }));
         },
         "the payload changed after it was pinned"},
        {"sourceChanged", "A payload object changed before it could be read.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string inner = s.original + "/inner";
             return snapshotWith(s.quarantine(),
                                 at("beforeOpenNode", [inner](int) { replaceFile(inner, "inner content"); }));
         },
         "a file replaced before it is opened"},
        {"sourceChanged", "The payload grew while being read.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // This row and the next two act at the same point and differ in what they change:
             // more bytes than expected, fewer bytes, or the same bytes under another mode. Each
             // must be caught by its own check, with its own message.
             return snapshotWith(s.quarantine(),
                                 at("beforeContent", [&](int) { WriteFile(s.original, "content and more"); }));
         },
         "a file that grows"},
        {"sourceChanged", "The payload size changed while being read.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return snapshotWith(s.quarantine(), at("beforeContent", [&](int) { ::truncate(s.original.c_str(), 1); }));
         },
         "a file that shrinks"},
        {"sourceChanged", "The payload metadata changed while being read.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return snapshotWith(s.quarantine(), at("beforeContent", [&](int) { Chmod(s.original, 0600); }));
         },
         "a file whose mode changes"},
        {"sourceChanged", "The payload path changed while its fingerprint was computed.", 1,
         [] {
             Scenario s = MakeScenario(0, true);
             const std::string inner = s.original + "/inner";
             return snapshotWith(s.quarantine(), at("beforeFinalStat", [inner](int) {
                                     // By now the content has been read through the open
                                     // descriptor, which follows the renamed file and would show
                                     // nothing unusual. A new file takes over the name, so it
                                     // takes a last look at the path to notice that the name and
                                     // the descriptor no longer agree.
                                     EXPECT_EQ(::rename(inner.c_str(), (inner + "-aside").c_str()), 0);
                                     WriteFile(inner, "inner content");
                                 }));
         },
         "a name that now names another file"},

        // Permit, processes and ownership proof.
        {"cancelPermit", "A cancellation permit must have a canonical path.", 1,
         [] {
             Json request = withKey(MakeScenario(0).quarantine(), "expected", fakeExpected());
             return RunHere("--move", withKey(request, "permitPath", "permit"));
         },
         "a relative permit"},
        {"cancelPermit", "The cancellation permit is missing or unsafe.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // Owner and mode are those of the accepted permit in the "cancelled" row below; the
             // single byte of content is the difference.
             WriteFile(s.home.path + "/permit", "x", 0600, kUser);
             Json request = withKey(s.quarantine(), "expected", fakeExpected());
             return RunHere("--move", withKey(request, "permitPath", s.home.path + "/permit"));
         },
         "a permit that is not empty"},
        {"cancelPermit", std::strerror(ENOENT), 1,
         [] {
             Scenario s = MakeScenario(0);
             Json request = withKey(s.quarantine(), "expected", fakeExpected());
             return RunHere("--move", withKey(request, "permitPath", s.home.path + "/permit"));
         },
         "a missing permit"},
        {"cancelled", "The move was cancelled before the rename.", 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string permit = s.home.path + "/permit";
             WriteFile(permit, "", 0600, kUser);
             return SnapshotThenMove(s.quarantine(),
                                     {.edit = [permit](Json& r) { r["permitPath"] = permit; },
                                      .during = at("beforeLastChecks", [permit](int) { ::unlink(permit.c_str()); })});
         },
         "the permit deleted mid-move"},
        {"processList", "Running processes could not be verified.", 1,
         [] { return direct([] { CheckProcesses({"/Applications/A.app"}, TestRoot() + "/homes/no-processes"); }); },
         "no process folder"},
        {"processList", "The process list changed too quickly to verify.", 1,
         [] {
             // The one process runs a program outside the guarded bundle, so it cannot be refused
             // as a running application. The handler then removes its folder between the two
             // reads, which leaves nothing that both reads agree on.
             const std::string folder = fakeProcesses(MakeHome().path + "/proc", "/usr/bin/bash");
             TestPoints points(at("processList", [folder](int) { std::filesystem::remove_all(folder + "/10"); }));
             return direct([folder] { CheckProcesses({"/Applications/A.app"}, folder); });
         },
         "every process gone between the two reads"},
        {"runningApplication", "An application or helper using this payload is still running.", 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string bundle = s.home.path + "/Documents/Running.app";
             // The process has to be held in a local variable until the tool has returned; its
             // destructor ends it afterwards. The payload is an unrelated file, since the guard
             // depends on the listed bundle path and not on what is moved.
             auto running = runFrom(bundle);
             return SnapshotThenMove(withKey(s.quarantine(), "blockedApplicationPaths", Json::array({bundle})));
         },
         "a process running from a guarded bundle"},
        {"processPath", "A running process path could not be verified.", 1,
         [] {
             const std::string folder = fakeProcesses(MakeHome().path + "/proc", std::nullopt);
             return direct([folder] { CheckProcesses({"/Applications/A.app"}, folder); });
         },
         "a live process without a readable executable"},
        {"ownerProof", "An ownership proof must be an object.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(), {.edit = [](Json& r) { r["ownerProof"] = Json::array(); }});
         },
         "a proof that is an array"},
        {"ownerProof", "An ownership proof field is unsupported.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(), {.edit = [](Json& r) {
                                         r["ownerProof"] = Json{{"method", "x"}};
                                     }});
         },
         "a proof with an unknown key"},
        {"ownerProof", "The ownership proof is incomplete.", 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(), {.edit = [](Json& r) {
                                         r["ownerProof"] = Json{{"appPath", "/a"}};
                                     }});
         },
         "a proof without its digests"},
        {"ownerProof", "The frozen application or helper code signature no longer matches.", 1,
         [] {
             Scenario s = MakeScenario(0);
             MakeDirectory(s.home.path + "/Documents/Plain.app", 0755, 0);
             // The proof has the keys and shapes of a complete one, including a digest of 64
             // characters, so it passes the checks on form and fails when the unsigned folder is
             // examined as an application.
             Json proof = {{"appPath", s.home.path + "/Documents/Plain.app"},
                           {"appCodeDigest", "00"},
                           {"requirement", "identifier \"a\""},
                           {"installedDigest", std::string(64, '0')}};
             return SnapshotThenMove(s.quarantine(), {.edit = [proof](Json& r) { r["ownerProof"] = proof; }});
         },
         "an application that is not signed code"},
        {"ownerProof", "The frozen helper ownership proof changed after authorization.", 1,
         [] {
             SignedFixtures signing;
             Scenario s = MakeScenario(0);
             signing.makeHelper(s.original);
             Json proof = signing.proof(signing.makeApp(s.home.path + "/Documents"), s.original);
             // Everything else in the proof was made for this very application and helper, so the
             // signatures agree and the digest of the helper's content is the one value that does
             // not.
             proof["installedDigest"] = std::string(64, 'a');
             return SnapshotThenMove(s.quarantine(), {.edit = [proof](Json& r) { r["ownerProof"] = proof; }});
         },
         "a helper whose content is not the authorised one"},
        {"ownerProof", "An ownership proof file cannot be safely read.", 1,
         [] {
             SignedFixtures signing;
             Scenario s = MakeScenario(0);
             signing.makeHelper(s.original);
             const std::string app = signing.makeApp(s.home.path + "/Documents");
             Json proof = signing.proof(app, s.original);
             // The content of the resource file is unchanged; the second name raises its link
             // count to 2, which is enough for the file to be refused.
             EXPECT_EQ(::link((app + "/Contents/_CodeSignature/CodeResources").c_str(),
                              (s.home.path + "/Documents/second-link").c_str()),
                       0);
             return SnapshotThenMove(s.quarantine(), {.edit = [proof](Json& r) { r["ownerProof"] = proof; }});
         },
         "a resource envelope with a second link"},
        {"ownerProof", "An ownership proof file changed while reading.", 1,
         [] {
             SignedFixtures signing;
             Scenario s = MakeScenario(0);
             signing.makeHelper(s.original);
             Json proof = signing.proof(signing.makeApp(s.home.path + "/Documents"), s.original);
             const std::string helper = s.original;
             return SnapshotThenMove(s.quarantine(), {.edit = [proof](Json& r) { r["ownerProof"] = proof; },
                                                      .during = at("fileDigest", [helper](int) {
                                                          // The helper is opened a second time by path and
                                                          // four bytes are appended while the tool holds its
                                                          // own descriptor, so the file grows between the
                                                          // moment its size is noted and the end of the read.
                                                          int fd =
                                                              ::open(helper.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                                                          EXPECT_EQ(::write(fd, "more", 4), 4);
                                                          ::close(fd);
                                                      })});
         },
         "a helper that grows while it is hashed"},
        {"ownerProofRead", std::strerror(EISDIR), 1,
         [] {
             SignedFixtures signing;
             Scenario s = MakeScenario(0);
             signing.makeHelper(s.original);
             Json proof = signing.proof(signing.makeApp(s.home.path + "/Documents"), s.original);
             const std::string folder = s.home.path + "/Documents";
             return SnapshotThenMove(s.quarantine(), {.edit = [proof](Json& r) { r["ownerProof"] = proof; },
                                                      .during = at("fileDigest", [folder](int fd) {
                                                          replaceWithDescriptorOf(fd, folder, O_RDONLY | O_DIRECTORY);
                                                      })});
         },
         "a helper that cannot be read"},

        // The move.
        {"unsafeSource", "The payload root must be a regular file or directory, never a symbolic link.", 1,
         [] {
             Scenario s = MakeScenario(0);
             EXPECT_EQ(::rename(s.original.c_str(), (s.original + "-real").c_str()), 0);
             // The link sits at the payload's own path and leads to the existing file next to it.
             // Following it would work, so the refusal shows that the root of the payload is
             // examined without following links.
             EXPECT_EQ(::symlink("item-real", s.original.c_str()), 0);
             return RunHere("--snapshot", s.quarantine());
         },
         "a linked payload"},
        {"differentVolume", "Atomic quarantine moves require one filesystem; no copy/delete fallback is permitted.", 1,
         [&mountsPermitted] {
             Scenario s = MakeScenario(0);
             const std::string volume = s.home.path + "/Documents/volume";
             MakeDirectory(volume, 0755, kUser);
             // Mounted before the payload is written, so that the file lands on the new volume,
             // and held to the end of the lambda, so that the volume is still there while the tool
             // runs.
             ScopedTmpfs mounted(volume);
             if (!mounted.mounted()) {
                 mountsPermitted = false;
                 return Outcome{};
             }
             s.original = volume + "/item";
             WriteFile(s.original, "content");
             return RunHere("--snapshot", s.quarantine());
         },
         "a payload on another volume"},
        {"differentVolume", "Administrator quarantine requires protected recovery storage on the same filesystem.", 1,
         [&mountsPermitted] {
             // The payload and the quarantine lie on the same tmpfs, so the one-filesystem rule of
             // the row above is met. The root store stays on the outer file system, and that leads
             // to the second message under the same code.
             std::optional<TmpfsHome> t = tmpfsHome();
             if (!t) {
                 mountsPermitted = false;
                 return Outcome{};
             }
             const std::string original = t->home.path + "/Documents/item";
             WriteFile(original, "content");
             return SnapshotThenMove(MakeRequest(t->home, original, t->home.payloadPath(NewUuid()), "quarantine"));
         },
         "homes on another volume than the root store"},
        {"sourceChanged", "The source changed before it could be pinned.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The file is replaced by another one under the same name between the first look at
             // the path and the open, so the opened object differs from the one that was looked
             // at.
             return snapshotWith(s.quarantine(), at("beforePinOpen", [&](int) { replaceFile(s.original, "content"); }));
         },
         "a payload replaced while it is pinned"},
        {"sourceChanged", "The source changed immediately before rename.", 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string original = s.original;
             // This row and the next make the same change at two moments: before the last checks,
             // and after the receipt has been written. The messages differ, which shows that the
             // source is compared again after the receipt is on disk.
             return SnapshotThenMove(s.quarantine(),
                                     {.during = at("beforeLastChecks", [original](int) { touch(original); })});
         },
         "a payload touched just before the last checks"},
        {"sourceChanged", "The source changed while its protected recovery receipt was persisted.", 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string original = s.original;
             return SnapshotThenMove(s.quarantine(),
                                     {.during = at("afterReceipt", [original](int) { touch(original); })});
         },
         "a payload touched while its receipt was written"},
        {"snapshotChanged", "The source, its content, or a parent changed after the snapshot.", 1,
         [] {
             Scenario s = MakeScenario(0);
             // The edit hook serves here as a moment between the snapshot and the move. The
             // request itself is left alone, which is why its parameter has no name.
             return SnapshotThenMove(s.quarantine(), {.edit = [&](Json&) { WriteFile(s.original, "changed"); }});
         },
         "a payload changed between snapshot and move"},
        {"rename", std::strerror(EEXIST), 1,
         [] {
             Scenario s = MakeScenario(0);
             const std::string destination = s.quarantined;
             return SnapshotThenMove(
                 s.quarantine(),
                 {.during = at("beforeRename", [destination](int) { WriteFile(destination, "raced", 0600, kUser); })});
         },
         "a destination created just before the rename"},
        {"movedObjectChanged", "The source leaf changed at rename; recovery must verify its location.", 3,
         [] {
             Scenario s = MakeScenario(kUser);
             const std::string destination = s.quarantined;
             return SnapshotThenMove(
                 s.quarantine(),
                 {.asUser = true, .during = at("afterRename", [destination](int) {
                                      // The moved payload is put aside and a different file takes
                                      // its name. The object at the destination is no longer the
                                      // one that was moved, so it is not renamed back; the result
                                      // is partial, status 3, not rolled back.
                                      EXPECT_EQ(::rename(destination.c_str(), (destination + "-moved").c_str()), 0);
                                      WriteFile(destination, "content", 0644, kUser);
                                  })});
         },
         "another object at the destination after the rename"},
        {"movedContentChanged", "The moved payload changed while the rename was verified.", 2,
         [] {
             Scenario s = MakeScenario(kUser, true);
             const std::string inner = s.quarantined + "/inner";
             return SnapshotThenMove(s.quarantine(), {.asUser = true, .during = at("afterRename", [inner](int) {
                                                                          // Here the moved object is still the same folder and
                                                                          // just a file inside it has changed, so it can be
                                                                          // renamed back and the status is 2. Compare the row
                                                                          // above, where the object itself was exchanged.
                                                                          WriteFile(inner, "INNER content", 0644,
                                                                                    kUser);
                                                                      })});
         },
         "content changed after the rename (user: rolled back)"},
        {"sourceRecreated", "The source path was recreated while the move was verified.", 3,
         [] {
             Scenario s = MakeScenario(kUser);
             const std::string original = s.original;
             return SnapshotThenMove(s.quarantine(), {.asUser = true, .during = at("afterRename", [original](int) {
                                                                          // With a new file at the source path there is no
                                                                          // free place to rename the payload back to, so this
                                                                          // ends as partial where the row above is rolled
                                                                          // back.
                                                                          WriteFile(original, "new", 0644, kUser);
                                                                      })});
         },
         "a new object at the source after the rename"},

        // The root recovery store.
        {"rootStore", "The root recovery storage parent is unsafe.", 1,
         [] {
             const std::string root = TestRoot() + "/homes/open-root";
             MakeDirectory(root, 0777, 0);
             // Only the fields set here are given, as the call is made without a request being
             // parsed. The folders in the destination need not exist, because the writable root
             // folder is refused before anything is created below it. The chroot provides such a
             // root without touching the machine's own, and root rights are kept.
             Request request;
             request.uid = kUser;
             request.direction = Direction::quarantine;
             request.destination =
                 "/h/.local/share/sorvanto/Threat Quarantine/"
                 "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/11111111-2222-3333-4444-555555555555.payload";
             return inChroot(root, false, [request] { RootReceiptDirectory(request, true); });
         },
         "a root folder others may write"},
        {"rootStore", "Root recovery directories must be root-owned mode 0700 without ACL grants.", 1,
         [] {
             Scenario s = MakeScenario(0);
             makeStoreFolder(s);
             // The layout is correct except for this middle level, which shows that every step
             // down to the payload's folder is checked and not just the last one.
             Chmod(StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record, 0755);
             return SnapshotThenMove(s.quarantine());
         },
         "a store folder of mode 0755"},
        {"rootStore", std::strerror(ENOTDIR), 1,
         [] {
             Scenario s = MakeScenario(0);
             MakeDirectory(StorePath(), 0700, 0);
             MakeDirectory(StorePath() + "/" + std::to_string(s.home.uid), 0700, 0);
             WriteFile(StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record, "", 0600, 0);
             return SnapshotThenMove(s.quarantine());
         },
         "a file where a store folder belongs"},
        {"rootStoreSync", std::strerror(EINVAL), 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(), {.during = at("storeSync", [](int fd) { ReplaceWithPipe(fd); })});
         },
         "a store folder that cannot be flushed"},
        {"rootRecoveryBusy", std::strerror(EWOULDBLOCK), 1,
         [] {
             Scenario s = MakeScenario(0);
             makeStoreFolder(s);
             int held = ::open(StoreFolder(s).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             // A flock lock belongs to the open file and not to the process, so this one conflicts
             // with the tool's own lock although both are taken in the same process. It has to
             // stay open until the run is over; closing it releases the lock.
             EXPECT_EQ(::flock(held, LOCK_EX), 0);
             Outcome outcome = SnapshotThenMove(s.quarantine());
             ::close(held);
             return outcome;
         },
         "another run holding the store folder"},
        {"rootReceipt", "The root recovery receipt is missing or invalid.", 1,
         [] {
             Scenario s = rootQuarantined();
             Chmod(StoreFolder(s) + "/receipt.json", 0644);
             return SnapshotThenMove(s.restore());
         },
         "a receipt of mode 0644"},
        {"rootReceipt", "The root recovery receipt could not be encoded.", 1,
         [] {
             const std::string folder = MakeHome().path + "/store";
             MakeDirectory(folder, 0700, 0);
             return direct([folder] {
                 Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                 // The JSON library refuses to write out a string that is not valid UTF-8, and the
                 // tool has to turn that into a failure of its own. The call is made directly with
                 // such a value, in a private folder made for this row.
                 WriteReceipt(fd.get(), Json{{"home", "\xC3\x28"}});
             });
         },
         "a receipt that is not valid UTF-8"},
        {"rootReceipt", "The root recovery receipt format is invalid.", 1,
         [] {
             Scenario s = rootQuarantined();
             // A valid receipt has eleven keys, as the one written by hand further down shows, so
             // any additional key makes the format wrong even when the others are right.
             editReceipt(s, [](Json& r) { r["twelfth"] = 1; });
             return SnapshotThenMove(s.restore());
         },
         "a twelfth key"},
        {"rootReceipt", "The root recovery receipt is incomplete.", 1,
         [] {
             Scenario s = rootQuarantined();
             editReceipt(s, [](Json& r) { r["fingerprint"] = ""; });
             return SnapshotThenMove(s.restore());
         },
         "an empty fingerprint"},
        {"rootReceipt", "The restore destination or original parents do not match the root recovery receipt.", 1,
         [] {
             Scenario s = rootQuarantined();
             // Nanoseconds run from 0 to 999999999, so this value is the first one out of range.
             // It is a number and passes as a complete field, which is why the message is the one
             // about a mismatch and not about the format.
             editReceipt(s, [](Json& r) { r["rootCTimeNanoseconds"] = 1000000000; });
             return SnapshotThenMove(s.restore());
         },
         "nanoseconds of one second"},
        {"rootReceipt", std::strerror(ENOENT), 1,
         [] {
             Scenario s = rootQuarantined();
             EXPECT_EQ(::unlink((StoreFolder(s) + "/receipt.json").c_str()), 0);
             return SnapshotThenMove(s.restore());
         },
         "no receipt in the store folder"},
        {"rootReceiptCollision", "A different root recovery receipt already exists.", 1,
         [] {
             Scenario s = MakeScenario(0);
             makeStoreFolder(s);
             // Owner and mode are those of a proper receipt, so it is the differing content that
             // counts. A receipt that is already there is not overwritten.
             WriteFile(StoreFolder(s) + "/receipt.json", "{\"version\":1}", 0600, 0);
             return SnapshotThenMove(s.quarantine());
         },
         "another receipt for the payload"},
        {"rootReceiptWrite", std::strerror(EBADF), 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(
                 s.quarantine(),
                 {.during = at("receiptWrite", [](int fd) { replaceWithDescriptorOf(fd, "/dev/null", O_RDONLY); })});
         },
         "a receipt that cannot be written"},
        {"rootReceiptSync", std::strerror(EINVAL), 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(),
                                     {.during = at("receiptSync", [](int fd) { ReplaceWithPipe(fd); })});
         },
         "a receipt that cannot be flushed"},
        {"rootReceiptPublish", std::strerror(EEXIST), 1,
         [] {
             Scenario s = MakeScenario(0);
             return SnapshotThenMove(s.quarantine(), {.during = at("receiptPublish", [](int folder) {
                                                          // The handler receives the descriptor of the store
                                                          // folder and creates the final name in it just
                                                          // before the tool publishes its own file. Publishing
                                                          // must not replace an existing receipt, so it ends
                                                          // with EEXIST.
                                                          int fd = ::openat(folder, "receipt.json",
                                                                            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                                                          ::close(fd);
                                                      })});
         },
         "a receipt published by someone else first"},
        {"rootReceiptPayload", "The captured payload does not match its root receipt.", 1,
         [] {
             Scenario s = rootQuarantined();
             // Written beside it first, so that the copy cannot reuse the original's inode.
             WriteFile(s.quarantined + "-copy", "content");
             EXPECT_EQ(::rename((s.quarantined + "-copy").c_str(), s.quarantined.c_str()), 0);
             return SnapshotThenMove(s.restore());
         },
         "an identical copy in the quarantine"},
        {"rootReceiptPayload", "The captured payload content or permissions do not match its root receipt.", 1,
         [] {
             Scenario s = rootQuarantined();
             // Unlike the row above, the file keeps its place and has the same length, with other
             // letters in it. The message is therefore the one about content and permissions and
             // not the one about another object.
             WriteFile(s.quarantined, "CONTENT");
             return SnapshotThenMove(s.restore());
         },
         "the quarantined content changed"},
        {"differentVolume", "Protected restore staging must be on the payload filesystem.", 1,
         [&mountsPermitted] {
             std::optional<TmpfsHome> t = tmpfsHome();
             if (!t) {
                 mountsPermitted = false;
                 return Outcome{};
             }
             Scenario s;
             s.home = t->home;
             s.payload = NewUuid();
             s.original = t->home.path + "/Documents/item";
             s.quarantined = t->home.payloadPath(s.payload);
             WriteFile(s.quarantined, "content");
             makeStoreFolder(s);
             // Written by hand because a root quarantine from such a home is refused, as an
             // earlier row shows, so no real receipt can exist. The paths and identities are true,
             // so the receipt is accepted; the fingerprint is made up, and the volume check has to
             // come before the content is compared.
             Json receipt = {{"version", 1},
                             {"uid", kUser},
                             {"home", s.home.path},
                             {"originalPath", s.original},
                             {"quarantinePath", s.quarantined},
                             {"originalParentIdentity", identityOf(s.home.path + "/Documents")},
                             {"quarantineParentIdentity", identityOf(s.home.recordFolder())},
                             {"sourceIdentity", identityOf(s.quarantined)},
                             {"fingerprint", std::string(64, 'a')},
                             {"rootCTimeSeconds", "1"},
                             {"rootCTimeNanoseconds", 0}};
             WriteFile(StoreFolder(s) + "/receipt.json", receipt.dump(), 0600, 0);
             return SnapshotThenMove(s.restore());
         },
         "a payload on another volume than the store"},
        {"rootRecoveryRequired", "A protected payload already awaits administrator recovery.", 3,
         [] {
             Scenario s = rootQuarantined();
             // The name "payload" in the store folder is where a captured payload is staged, so
             // anything already there means an earlier restore has not been finished. A new
             // restore stops with status 3 and leaves it for recovery.
             MakeDirectory(StoreFolder(s) + "/payload", 0700, 0);
             return SnapshotThenMove(s.restore());
         },
         "something staged already"},
        {"rootStage", "No verified quarantine or protected staging payload is available.", 3,
         [] {
             Scenario s = rootQuarantined();
             // The payload is now neither in the quarantine nor in the store, the two places
             // recovery looks at.
             EXPECT_EQ(::unlink(s.quarantined.c_str()), 0);
             return RunHere("--recover", s.restore());
         },
         "recover with the payload gone"},
        {"rootStage", std::strerror(ENOTDIR), 3,
         [] {
             Scenario s = rootQuarantined();
             const std::string receipt = StoreFolder(s) + "/receipt.json";
             return SnapshotThenMove(s.restore(), {.during = at("beforeStageLookup", [receipt](int fd) {
                                                       // The receipt stands in for the store folder. It is
                                                       // a regular file, so any lookup relative to that
                                                       // descriptor fails with ENOTDIR, which differs from
                                                       // a staged payload that is simply absent.
                                                       replaceWithDescriptorOf(fd, receipt, O_RDONLY);
                                                   })});
         },
         "a store folder that cannot be searched"},
        {"rootCapture", "The protected capture could not be verified.", 3,
         [] {
             Scenario s = rootQuarantined();
             const std::string staged = StoreFolder(s) + "/payload";
             // By this point the payload has left the quarantine and lies in the store, so a
             // failed check ends as partial and not as rejected. The "rootStageChanged" row makes
             // the same change at a later check.
             return SnapshotThenMove(s.restore(), {.during = at("beforePublish", [staged](int) { touch(staged); })});
         },
         "the staged payload touched before publication"},
        {"rootCapture", std::strerror(EEXIST), 1,
         [] {
             Scenario s = rootQuarantined();
             const std::string staged = StoreFolder(s) + "/payload";
             return SnapshotThenMove(s.restore(),
                                     {.during = at("beforeCapture", [staged](int) { WriteFile(staged, ""); })});
         },
         "the staging name taken just before the capture"},
        {"rootStageChanged", "The protected staged payload changed before publication.", 3,
         [] {
             Scenario s = rootQuarantined();
             const std::string staged = StoreFolder(s) + "/payload";
             return SnapshotThenMove(s.restore(),
                                     {.during = at("beforeStagedCheck", [staged](int) { touch(staged); })});
         },
         "the staged payload touched at the last check"},
        {"rootPublish", std::strerror(EEXIST), 3,
         [] {
             Scenario s = rootQuarantined();
             const std::string original = s.original;
             return SnapshotThenMove(s.restore(), {.during = at("beforePublishRename",
                                                                [original](int) { WriteFile(original, "squatter"); })});
         },
         "the original place taken just before publication"},
        {"rootPublishedChanged", "Protected publication requires journal recovery.", 3,
         [] {
             Scenario s = rootQuarantined();
             const std::string original = s.original;
             return SnapshotThenMove(s.restore(),
                                     {.during = at("afterPublishRename", [original](int) {
                                          // The published payload is put aside and a different
                                          // file takes its place after the rename, so the object
                                          // found at the original path is not the one that was
                                          // published.
                                          EXPECT_EQ(::rename(original.c_str(), (original + "-aside").c_str()), 0);
                                          WriteFile(original, "content");
                                      })});
         },
         "another object at the original place after publication"},
        {"unknown", "Verification failed.", 1, [] { return direct([] {}); }, "nothing recorded"},
    };

    // Holds the expected pairs of the rows that ran, and not what the tool answered. The same
    // system text may appear under several codes, such as EINVAL for a failed flush of a store
    // folder and of a receipt, and still counts as different pairs.
    std::set<std::pair<std::string, std::string>> covered;
    std::vector<std::string> unmountable;
    for (const Row& row : rows) {
        Outcome outcome = row.run();
        // All three signs are needed. A failed setup in the chroot helper also gives status -1 and
        // no body, and without the flag it would be passed over as a missing mount when it should
        // fail.
        if (!mountsPermitted && outcome.status == -1 && outcome.body.is_null()) {
            // A case that needs a second volume on a machine that forbids mounting one.
            mountsPermitted = true;
            // The flag has just been set back to true, so a later row that ends with status -1 for
            // another reason is not taken for a refused mount.
            unmountable.push_back(row.how);
            continue;
        }
        EXPECT_EQ(outcome.code(), row.code) << row.how << ": " << outcome.line;
        EXPECT_EQ(outcome.message(), row.message) << row.how << ": " << outcome.line;
        EXPECT_EQ(outcome.status, row.status) << row.how << ": " << outcome.line;
        // The status word has to agree with the number: 2 is "rolledBack", 3 is "partial" and the
        // remaining value 1 is "rejected". Checking both catches a reply whose exit status and
        // text say different things.
        const char* word = row.status == 2 ? "rolledBack" : row.status == 3 ? "partial" : "rejected";
        EXPECT_EQ(outcome.statusWord(), word) << row.how;
        covered.insert({row.code, row.message});
    }
    // The complete vocabulary: 102 pairs, each code with system error text counted once.
    if (!unmountable.empty()) {
        std::string names;
        for (const std::string& name : unmountable) names += "; " + name;
        // Placed after the loop so that all other rows have been checked first; failures they
        // recorded still count. The skip leaves the function, so the comparison of sizes below is
        // not made with rows missing.
        GTEST_SKIP() << "mounting a tmpfs is not permitted here, so these cases did not run" << names;
    }
    // A set keeps equal pairs once, so a smaller count here means that two rows expect the same
    // code and message and one of them adds no coverage.
    EXPECT_EQ(covered.size(), rows.size()) << "each row is a different pair";
}

}  // namespace
}  // namespace sorvanto::AtomicMove
