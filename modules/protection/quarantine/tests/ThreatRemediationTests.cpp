// Stopping a threat's processes (through a scripted process table and once with a real child)
// and clearing and restoring its lock flags (through injected flag functions over a fake home).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "modules/protection/quarantine/ThreatFileFlags.h"
#include "modules/protection/collectors/ThreatProcesses.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "platform/FileFlags.h"

namespace sorvanto {
namespace {

using ThreatProcesses::Process;

// A process table that processes leave when they get a signal they do not ignore.
struct FakeTable {
    // The live table: a signal that works erases its process from here, and later list and
    // describe calls see the change.
    std::vector<Process> processes;
    // Pids that stay after SIGTERM but leave on any other signal, SIGKILL included.
    std::set<std::int32_t> ignoreTerm;
    // Pids that stay in the table whatever signal they get; the send itself still reports success.
    std::set<std::int32_t> ignoreAll;
    std::map<std::int32_t, std::int32_t> refuse;  // pid -> error number of a send
    // Each attempted send as pid and signal, in call order, refused ones included, so a test can
    // check both who was signalled and who was spared.
    std::vector<std::pair<std::int32_t, std::int32_t>> sent;
    // Counts calls of the list function, to prove that a refused path stops the work before any
    // process is enumerated.
    int lists = 0;

    // The functions capture this table by pointer, so it must outlive the runtime and stay at its
    // address. Changes a test makes to the table afterwards are seen by a runtime already handed
    // out.
    ThreatProcesses::Runtime runtime() {
        ThreatProcesses::Runtime r;
        r.list = [this] {
            ++lists;
            return processes;
        };
        // Looks the pid up afresh in the current table, so a process that left since it was listed
        // gives nullopt.
        r.describe = [this](std::int32_t pid) -> std::optional<Process> {
            for (const auto& p : processes) {
                if (p.pid == pid) return p;
            }
            return std::nullopt;
        };
        // The result is an error number, 0 for a signal that was delivered; errno is not used.
        r.signal = [this](const Process& process, std::int32_t signal) -> std::int32_t {
            sent.emplace_back(process.pid, signal);
            // A refused send leaves the process in the table, so a pid set to ESRCH still appears
            // in later listings unless the test hides it.
            if (refuse.count(process.pid)) return refuse[process.pid];
            // With ignoreTerm = {201}, SIGTERM to 201 makes this true and it stays; SIGKILL makes
            // it false and the entry is erased below.
            const bool survives = ignoreAll.count(process.pid) || (signal == SIGTERM && ignoreTerm.count(process.pid));
            if (!survives) {
                std::erase_if(processes, [&](const Process& p) { return p.pid == process.pid; });
            }
            return 0;
        };
        // No pause between polls, so the waiting loops of terminate do not slow the tests.
        r.pollInterval = std::chrono::milliseconds(0);
        return r;
    }
};

TEST(ThreatProcesses, OnlyProcessesRunningFromThePathsAreFound) {
    testsupport::FakeMac mac;
    const std::string real = mac.folder(mac.inHome("Library/Real"));
    const std::string link = mac.symlink(real, mac.inHome("Library/Link"));
    const auto self = static_cast<std::int32_t>(::getpid());
    FakeTable table;
    // Each row is pid, optional start time and program path. Pids 0 and 1 and the test's own pid
    // must be left out even though their paths match; pid 101 shares the text of the path but lies
    // in the sibling folder "RealOther", so a plain prefix comparison would wrongly take it.
    table.processes = {
        {1, 1, real + "/init"},         {0, std::nullopt, real + "/kernel"}, {self, 5, real + "/me"},
        {100, 7, real + "/bin/agent"},  {101, 8, real + "Other/agent"},      {102, std::nullopt, real},
        {103, 9, "/usr/bin/unrelated"},
    };
    // The search is given the link while the table names the real folder, so a match needs the
    // link resolved first.
    const auto found = ThreatProcesses::running({link}, table.runtime());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 100);
    // Pid 102 runs from the path itself, not from below it, and has no start time; neither keeps
    // it from being found.
    EXPECT_EQ(found[1].pid, 102);

    // The search above has already listed once, so the count starts again from zero.
    table.lists = 0;
    // The root folder or an empty path would match every program on the machine; both must be
    // dropped before the table is even read.
    EXPECT_TRUE(ThreatProcesses::running({"/", ""}, table.runtime()).empty());
    ThreatProcesses::terminate({"/"}, table.runtime(), std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    EXPECT_EQ(table.lists, 0);
}

TEST(ThreatProcesses, TerminationEscalatesOnlyForSurvivorsAndNeverSignalsAReusedPid) {
    const std::string root = "/Applications/Bad.app";
    // Signals erase entries, so each scenario needs a table of its own.
    auto base = [&] {
        FakeTable table;
        table.processes = {{200, 1, root + "/Contents/MacOS/bad"}, {201, 2, root + "/Contents/MacOS/helper"}};
        return table;
    };
    // Used for both time limits of terminate: the outcome then depends on the table alone and not
    // on elapsed time.
    const auto none = std::chrono::milliseconds(0);

    // Both leave on SIGTERM: no SIGKILL.
    FakeTable polite = base();
    ThreatProcesses::terminate({root}, polite.runtime(), none, none);
    EXPECT_EQ(polite.sent, (std::vector<std::pair<std::int32_t, std::int32_t>>{{200, SIGTERM}, {201, SIGTERM}}));

    // One ignores SIGTERM and dies on SIGKILL.
    FakeTable stubborn = base();
    stubborn.ignoreTerm = {201};
    ThreatProcesses::terminate({root}, stubborn.runtime(), none, none);
    // Pid 201 gets the second signal because it is still in the table; 200 left on SIGTERM and
    // must not appear again.
    EXPECT_EQ(stubborn.sent,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{200, SIGTERM}, {201, SIGTERM}, {201, SIGKILL}}));

    // One survives both.
    FakeTable immortal = base();
    immortal.ignoreAll = {200};
    try {
        ThreatProcesses::terminate({root}, immortal.runtime(), none, none);
        // Reached only when terminate returned normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const ThreatProcesses::Failure& failure) {
        EXPECT_EQ(failure.kind(), ThreatProcesses::Failure::Kind::stillRunning);
        // The failure names the program of the surviving process, not the path that was asked for.
        EXPECT_EQ(failure.path(), root + "/Contents/MacOS/bad");
    }

    // Already gone when signalled (ESRCH) counts as stopped.
    FakeTable gone = base();
    gone.refuse = {{200, ESRCH}};
    gone.ignoreAll = {};
    auto runtime = gone.runtime();
    // Keeps the table's own lookup before the member is replaced, since the replacement falls back
    // to it for other pids.
    auto describe = runtime.describe;
    runtime.describe = [&](std::int32_t pid) -> std::optional<Process> {
        // After the refused send, the process is no longer there.
        if (pid == 200 && !gone.sent.empty()) return std::nullopt;
        return describe(pid);
    };
    // Returning without an exception is the whole check here: an ESRCH from the send must not turn
    // into a failure.
    ThreatProcesses::terminate({root}, runtime, none, none);

    // Another user's process: notPermitted, and the next target is not signalled.
    FakeTable foreign = base();
    foreign.refuse = {{200, EPERM}};
    try {
        ThreatProcesses::terminate({root}, foreign.runtime(), none, none);
        ADD_FAILURE() << "no failure";
    } catch (const ThreatProcesses::Failure& failure) {
        EXPECT_EQ(failure.kind(), ThreatProcesses::Failure::Kind::notPermitted);
    }
    // The refused attempt is recorded and 201 is missing, so the first refusal ended the round.
    EXPECT_EQ(foreign.sent, (std::vector<std::pair<std::int32_t, std::int32_t>>{{200, SIGTERM}}));

    // A pid reused by another program between listing and signalling is skipped.
    FakeTable reused = base();
    auto reusedRuntime = reused.runtime();
    reusedRuntime.list = [&] { return reused.processes; };
    // The table, which describe reads, now says that pid 200 started at 99, as if another program
    // had taken the number.
    reused.processes[0].started = 99;
    // The listing still carries start time 1. Pid and path agree with the table, so the start time
    // alone tells the two processes apart.
    const auto listed = std::vector<Process>{{200, 1, root + "/Contents/MacOS/bad"}};
    reusedRuntime.list = [&] { return listed; };
    ThreatProcesses::terminate({root}, reusedRuntime, none, none);
    EXPECT_TRUE(reused.sent.empty());
}

// The live runtime stops a real child that runs from a copy of a program in a fake home.
TEST(ThreatProcesses, TheLiveRuntimeStopsARealProcessUnderThePath) {
    testsupport::FakeMac mac;
    const std::string folder = mac.folder(mac.inHome("Downloads/Bad.app/Contents/MacOS"));
    const std::string program = folder + "/bad";
    // Processes are matched by the path of their program, so the child must run from a copy inside
    // the fake home and not from /bin.
    std::filesystem::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only replaces itself or leaves through _exit, which skips the exit handlers and
    // buffered output inherited from the test process.
    if (child == 0) {
        ::execl(program.c_str(), "bad", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto runtime = ThreatProcesses::Runtime::live();
    runtime.pollInterval = std::chrono::milliseconds(5);
    // The child shows up once it has replaced itself with the program.
    std::vector<Process> found;
    // Until the exec the child still runs the test's own program and does not match. The waitpid
    // below returns 0 while the child lives, so a failed exec ends the loop with a failure instead
    // of spinning forever.
    while (found.empty()) {
        found = ThreatProcesses::running({mac.inHome("Downloads/Bad.app")}, runtime);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended early";
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child);
    // The start time must be known, because it is what guards against signalling a reused pid.
    EXPECT_TRUE(found[0].started);
    // The full listing does include the test process; leaving it out is the job of the search by
    // path.
    const auto all = ThreatProcesses::listAll();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Process& p) { return p.pid == ::getpid(); }));

    // The child is not reaped until the waitpid below, so after SIGTERM it remains as a zombie.
    // terminate must count that as stopped, or it would run into its time limits.
    ThreatProcesses::terminate({mac.inHome("Downloads/Bad.app")}, runtime, std::chrono::seconds(10),
                               std::chrono::seconds(10));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by SIGTERM shows that no escalation to SIGKILL was needed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // A recorded start time that no longer matches is never signalled.
    EXPECT_EQ(runtime.signal(Process{static_cast<std::int32_t>(::getpid()), 1, "/x"}, 0), ESRCH);
}

// ---- File flags ----

class FileFlagsTest : public ::testing::Test {
protected:
    testsupport::FakeMac mac;
    // Pretend flags by path, with a missing entry meaning none. They are not on the real files, so
    // the file system enforces no lock, and a file replaced at the same path inherits the old
    // entry.
    std::map<std::string, std::uint32_t> flags;
    // The user the code under test believes it runs as. The files really belong to the test's
    // user, so another value here makes them all look foreign.
    uid_t user = ::getuid();
    // Paths in the order their flags were set, through unlocking and putting back alike; empty
    // means no flag was touched.
    std::vector<std::string> sets;
    // Called before a new flag value is stored, which lets a test alter the tree in the middle of
    // an unlock.
    std::function<void(const std::string&)> onSet;

    ThreatFileFlags::Runtime runtime() {
        ThreatFileFlags::Runtime r;
        r.status = [this](const std::string& path) -> std::optional<ThreatFileFlags::NodeStatus> {
            ThreatFileFlags::NodeStatus node;
            // lstat describes a link itself, so the status of its target is not mistaken for that
            // of a node in the tree.
            if (::lstat(path.c_str(), &node.status) != 0) return std::nullopt;
            node.flags = flags.count(path) ? flags[path] : 0;
            return node;
        };
        r.setFlags = [this](const std::string& path, std::uint32_t value) {
            sets.push_back(path);
            if (onSet) onSet(path);
            flags[path] = value;
            return true;
        };
        // Read at each call, so a later change of the member also reaches runtimes made earlier.
        r.user = [this] { return user; };
        return r;
    }
};

TEST_F(FileFlagsTest, LockedNodesAndTheirFolderAreUnlockedAndRestoredExactly) {
    const std::string folder = mac.folder(mac.inHome("Downloads/Bad"));
    const std::string file = mac.file(folder + "/payload", "x");
    const std::string inner = mac.file(folder + "/sub/inner", "y");
    mac.symlink("/etc/passwd", folder + "/link");
    const std::string holder = mac.inHome("Downloads");

    // Nothing locked: nothing changed and the check is not called.
    int verified = 0;
    EXPECT_TRUE(ThreatFileFlags::unlock(
                    {folder}, [&] { ++verified; }, runtime())
                    .empty());
    EXPECT_EQ(verified, 0);

    // The folder that holds the threat is locked too: an immutable folder does not let its entries
    // be renamed away, so unlocking has to include it although it lies outside the given path.
    flags[holder] = FileFlags::kUserImmutable;
    flags[file] = FileFlags::kUserImmutable | 0x8000;  // hidden stays
    flags[inner] = FileFlags::kUserAppend;
    const auto changes = ThreatFileFlags::unlock(
        {folder}, [&] { ++verified; }, runtime());
    // One call covers all three locked nodes; the check is not repeated for each.
    EXPECT_EQ(verified, 1);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].path, holder);
    EXPECT_EQ(changes[0].original, FileFlags::kUserImmutable);
    EXPECT_EQ(flags[holder], 0u);
    // Only the lock bit is cleared: 0x8000 was set beside it and must survive.
    EXPECT_EQ(flags[file], 0x8000u);
    EXPECT_EQ(flags[inner], 0u);

    // Each change carries the complete original value, so the file gets back its lock together
    // with the 0x8000 bit.
    ThreatFileFlags::restore(changes, runtime());
    EXPECT_EQ(flags[holder], FileFlags::kUserImmutable);
    EXPECT_EQ(flags[file], FileFlags::kUserImmutable | 0x8000);
    EXPECT_EQ(flags[inner], FileFlags::kUserAppend);

    // A node replaced since keeps its new flags.
    mac.file(inner + ".new", "new");
    ASSERT_EQ(::rename((inner + ".new").c_str(), inner.c_str()), 0);
    // The map goes by path, so the entry left by the old file is reset to stand for a new file
    // without flags.
    flags[inner] = 0;
    ThreatFileFlags::restore(changes, runtime());
    // The path is the same but the file is another one, so restore must compare identity; going by
    // path alone would put the append-only flag on the new file.
    EXPECT_EQ(flags[inner], 0u);
}

TEST_F(FileFlagsTest, SystemFlagsOtherOwnersAndChangedContentRefuseWithEverythingPutBack) {
    const std::string folder = mac.folder(mac.inHome("Downloads/Bad"));
    const std::string a = mac.file(folder + "/a", "a");
    const std::string b = mac.file(folder + "/b", "b");

    flags[a] = FileFlags::kUserImmutable;
    flags[b] = FileFlags::kSystemRestricted;
    try {
        ThreatFileFlags::unlock(
            {folder}, [] {}, runtime());
        ADD_FAILURE();
    } catch (const ThreatFileFlags::Failure& failure) {
        EXPECT_EQ(failure.kind(), ThreatFileFlags::Failure::Kind::systemLocked);
        EXPECT_EQ(failure.path(), b);
    }
    // a could have been unlocked, yet no flag was set: the system lock on b is found before the
    // first change.
    EXPECT_TRUE(sets.empty());

    // b belongs to someone else, or is the user's own but the system refuses to clear its lock
    // (here only an administrator may clear the immutable attribute): each says which, and a is
    // put back.
    flags[b] = FileFlags::kUserImmutable;
    // clears tells whether setting flags on b succeeds, and text is how the failure's message must
    // begin.
    struct Case {
        const char* name;
        uid_t owner;
        bool clears;
        ThreatFileFlags::Failure::Kind kind;
        const char* text;
    };
    for (const Case& item :
         {Case{"another user's", ::getuid() + 1, true, ThreatFileFlags::Failure::Kind::notOwned,
               "This locked file belongs to another user and was kept."},
          Case{"the user's own", ::getuid(), false, ThreatFileFlags::Failure::Kind::administratorOnly,
               "This file is locked: its immutable attribute is set, which only an administrator "
               "can clear on this system. It was kept; remove the lock as an administrator, then "
               "try again: "}}) {
        SCOPED_TRACE(item.name);
        // The value becomes the acting user, while the files keep their real owner; the mismatch
        // is what makes b foreign in the first case.
        user = item.owner;
        auto refusing = runtime();
        // The wrapper below holds this copy by value, so it calls the plain function and not
        // itself.
        const auto set = refusing.setFlags;
        refusing.setFlags = [&, set](const std::string& path, std::uint32_t value) {
            // For b in the second case this gives false before anything is recorded or stored, as
            // a refusing system would; a can still be cleared and put back.
            return (path != b || item.clears) && set(path, value);
        };
        try {
            ThreatFileFlags::unlock(
                {folder}, [] {}, refusing);
            ADD_FAILURE() << "unlocked";
        } catch (const ThreatFileFlags::Failure& failure) {
            EXPECT_EQ(failure.kind(), item.kind);
            EXPECT_EQ(failure.path(), b);
            EXPECT_TRUE(std::string(failure.what()).starts_with(item.text)) << failure.what();
        }
        EXPECT_EQ(flags[a], FileFlags::kUserImmutable);
        EXPECT_EQ(flags[b], FileFlags::kUserImmutable);
    }
    user = ::getuid();

    // A file rewritten between the two digests.
    onSet = [&](const std::string&) {
        // Runs at the first flag change, so after the first digest and before the second, and
        // clears itself so that later flag changes rewrite nothing.
        mac.file(b, "rewritten");
        onSet = nullptr;
    };
    try {
        ThreatFileFlags::unlock(
            {folder}, [] {}, runtime());
        ADD_FAILURE();
    } catch (const ThreatFileFlags::Failure& failure) {
        EXPECT_EQ(failure.kind(), ThreatFileFlags::Failure::Kind::changed);
        // The digest covers the whole tree, so the failure names the given folder and not the
        // rewritten file.
        EXPECT_EQ(failure.path(), folder);
    }
    EXPECT_EQ(flags[a], FileFlags::kUserImmutable);
    EXPECT_EQ(flags[b], FileFlags::kUserImmutable);

    // The caller's check refuses: nothing changes.
    sets.clear();
    // The exception of the check comes through with its own type, and it is thrown before any flag
    // is set.
    EXPECT_THROW(ThreatFileFlags::unlock(
                     {folder}, [] { throw std::runtime_error("evidence changed"); }, runtime()),
                 std::runtime_error);
    EXPECT_TRUE(sets.empty());
}

TEST_F(FileFlagsTest, TheContentDigestIgnoresFlagsAndFollowsNoLink) {
    const std::string folder = mac.folder(mac.inHome("Downloads/Bad"));
    mac.file(folder + "/a", "a");
    const std::string target = mac.file(mac.inHome("target"), "t");
    mac.symlink(target, folder + "/link");
    const std::string digest = ThreatFileFlags::contentDigest(folder);
    mac.file(target, "changed target");
    // The link is unchanged, so new content in its target must not count as a change of the
    // threat.
    EXPECT_EQ(ThreatFileFlags::contentDigest(folder), digest);
    mac.file(folder + "/a", "b");
    EXPECT_NE(ThreatFileFlags::contentDigest(folder), digest);
    // A missing path is an error and not an empty digest, which could otherwise compare equal to
    // another missing one.
    EXPECT_THROW(ThreatFileFlags::contentDigest(mac.inHome("missing")), ThreatFileFlags::Failure);
}

// Every walk of a threat tree stops after 100,000 entries, the root included: one tree of exactly
// that many passes, one more entry is refused, naming the given path.
TEST_F(FileFlagsTest, TreesOfMoreThanOneHundredThousandEntriesAreRefusedByEveryWalk) {
    const std::string folder = mac.folder(mac.inHome("Downloads/Big"));
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    // 99,999 files and the folder itself make exactly 100,000 entries, the largest tree that
    // passes.
    for (int i = 0; i < 99999; ++i) {
        const int fd = ::openat(dirfd, std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_NO_THROW(ThreatQuarantine::treeDigest(folder));
    EXPECT_NO_THROW(ThreatFileFlags::lockedNodes({folder}, runtime()));
    // One more file brings the tree to 100,001 entries.
    const int fd = ::openat(dirfd, "more", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ::close(dirfd);
    try {
        ThreatQuarantine::treeDigest(folder);
        ADD_FAILURE() << "a tree of 100,001 entries was hashed";
    } catch (const AppActions::ActionError& error) {
        // treeDigest reports the limit as an action error with the path at the end of its message,
        // unlike the two walks below.
        EXPECT_TRUE(error.message()->ends_with(": " + folder));
    }
    // These two walks share a failure type of their own, which carries the given folder as its
    // payload.
    for (const auto& walk : std::vector<std::function<void()>>{
             [&] { ThreatFileFlags::lockedNodes({folder}, runtime()); },
             [&] { ThreatFileFlags::contentDigest(folder); },
         }) {
        try {
            walk();
            ADD_FAILURE() << "a tree of 100,001 entries was walked";
        } catch (const CleanupPreflight::Failure& failure) {
            EXPECT_EQ(failure.kind(), CleanupPreflight::Failure::Kind::unreadable);
            EXPECT_EQ(failure.payload(), folder);
        }
    }
}

}  // namespace
}  // namespace sorvanto
