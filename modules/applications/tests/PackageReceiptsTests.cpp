// The installer receipt snapshot: end to end through the package tool stand-in of this build on
// receipts in a Mac-shaped tree, and through a scripted tool for what the tool's answers, their
// timing and cancellation can do: list order whatever order reads finish in, at most eight
// reads at a time, refused identifiers, malformed answers, the fingerprint and the cache.

#include "modules/applications/PackageReceipts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/ReceiptBuilder.h"

namespace sorvanto::PackageReceipts {
namespace {

using testsupport::FakeMac;
using testsupport::ReceiptSpec;
using testsupport::writeReceipt;

// kUnreadable is the single issue when the package list itself cannot be had. kInvalid takes the
// place of a refused identifier, so the refused text is not repeated. For a package that was asked
// for and failed, the issue is its identifier.
const std::string kUnreadable = "Package records could not be read";
const std::string kInvalid = "A package record's identifier was invalid";

// The values go into the XML as they are, so they have to be free of markup characters.
// pkg-version is part of the answer but has no counterpart in the records compared here.
std::string infoPlist(const std::string& pkgid, const std::string& location = "/", const std::string& volume = "/") {
    return FakeMac::xmlPropertyList(
        "<key>pkgid</key><string>" + pkgid + "</string><key>install-location</key><string>" + location +
        "</string><key>volume</key><string>" + volume + "</string><key>pkg-version</key><string>1</string>");
}

// A package tool in the test's hands. It prints the list and, per identifier, a receipt and a
// payload list (a well-formed receipt and "payload/<identifier>" unless told otherwise), and
// records every call. With `holdReads` each package read waits at its receipt command until the
// test releases it; with `holdList` the list waits for the calling task's cancellation. A held
// command that is cancelled ends with status -1, as the process runner's does.
class ScriptedTool {
public:
    // The status defaults to 0, so an Answer made from text alone is a successful command.
    struct Answer {
        std::string output;
        int status = 0;
    };

    // The settings are plain members that tests fill in before the capture starts, because run()
    // reads them on the capture's threads.
    std::string list;
    int listStatus = 0;
    std::map<std::string, Answer> infos;
    std::map<std::string, Answer> files;
    bool holdReads = false;
    bool holdList = false;

    // The returned function refers to this object, so the tool has to outlive the capture. Tests
    // declare it before CaptureInTask, whose destructor joins the thread before the tool goes
    // away.
    Runtime runtime() {
        return Runtime{
            [this](const std::vector<std::string>& arguments, double timeout) { return run(arguments, timeout); }};
    }

    // Waits until `count` reads have started (or the list has, for count 0 with holdList). A
    // deadline far beyond any run keeps a broken build from hanging; it is no timing check.
    bool waitForStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        // started_ only grows, so a count once reached stays reached and a late waiter does not
        // miss it. False means that the deadline passed.
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return started_.size() >= count && (!holdList || listStarted_); });
    }
    // Waits until the payload list of `identifier` has been asked for.
    bool waitForFiles(const std::string& identifier) {
        std::unique_lock lock(mutex_);
        // run() notes the identifier after the receipt command has got past the hold, so true
        // shows that the read was released and has moved on.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return filesAsked_.count(identifier) > 0; });
    }
    // Call this once per identifier, after its read has started. releasedCount_ grows with every
    // call and is subtracted from the unsigned started_.size(), so an early or repeated release
    // would falsify mostHeld().
    void release(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        released_.insert(identifier);
        ++releasedCount_;
        // Held reads and the test's own thread wait on the same condition, each for something
        // else, so waking just one could pick the wrong one.
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        holdReads = false;
        changed_.notify_all();
    }

    // Returns a copy made under the lock, so a test may look while reads are still adding calls.
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<double> timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // The most reads ever started and not yet released when another started.
    std::size_t mostHeld() const {
        std::lock_guard lock(mutex_);
        return mostHeld_;
    }

private:
    // Called from several threads at once during the package reads. The lock is held throughout
    // except while waiting, so calls_ and timeouts_ stay in step index by index.
    CommandRunner::Result run(const std::vector<std::string>& arguments, double timeout) {
        // A held command can be cancelled only if the stop token of the capture's task is the
        // current one on the thread that calls the tool.
        const std::stop_token stop = concurrency::currentTask().stop;
        std::unique_lock lock(mutex_);
        calls_.push_back(arguments);
        timeouts_.push_back(timeout);
        if (arguments.size() == 1 && arguments[0] == "--pkgs") {
            listStarted_ = true;
            changed_.notify_all();
            if (holdList) {
                // The predicate is never true, so a stop request alone ends this wait.
                changed_.wait(lock, stop, [] { return false; });
                return {-1, ""};
            }
            return {listStatus, list};
        }
        // The remaining commands carry an identifier as second argument; at() throws if one does
        // not.
        const std::string& identifier = arguments.at(1);
        if (arguments[0] == "--pkg-info-plist") {
            started_.push_back(identifier);
            // Eight reads started and none released give 8. After one release the ninth start
            // gives 9 - 1 = 8 again, while a ninth start without a release would give 9 and stay
            // visible in mostHeld().
            mostHeld_ = std::max(mostHeld_, started_.size() - releasedCount_);
            changed_.notify_all();
            // The wait returns the predicate's last value, so false means stopped while still
            // held. A read that was released before the stop goes on to its answer.
            if (holdReads &&
                !changed_.wait(lock, stop, [&] { return !holdReads || released_.count(identifier) > 0; })) {
                return {-1, ""};
            }
            if (auto it = infos.find(identifier); it != infos.end()) return {it->second.status, it->second.output};
            return {0, infoPlist(identifier)};
        }
        // Whatever is neither the list nor the receipt command is answered as the payload command.
        filesAsked_.insert(identifier);
        changed_.notify_all();
        if (auto it = files.find(identifier); it != files.end()) return {it->second.status, it->second.output};
        return {0, "payload/" + identifier + "\n"};
    }

    // Guards the members below. It is mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    // The "any" variant is needed because it has waits that take a stop token;
    // std::condition_variable has none.
    std::condition_variable_any changed_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<double> timeouts_;
    std::vector<std::string> started_;
    std::set<std::string> released_;
    std::set<std::string> filesAsked_;
    std::size_t releasedCount_ = 0;
    std::size_t mostHeld_ = 0;
    bool listStarted_ = false;
};

// Mirrors what run() answers by default, the locations of infoPlist() and the one payload line. A
// change to either default has to be made here too.
PackageReceiptRecord scriptedRecord(const std::string& identifier) {
    return {identifier, "/", "/", {"payload/" + identifier}};
}

// capture() on a worker thread whose task the test can cancel.
class CaptureInTask {
public:
    explicit CaptureInTask(Runtime runtime, bool cancelledAtStart = false) {
        // Requested before the thread exists, so the capture cannot get ahead of the cancellation.
        if (cancelledAtStart) stop_.request_stop();
        thread_ = std::thread([this, runtime = std::move(runtime)] {
            // Makes the stop token current for this thread, which is how capture() learns of a
            // cancel() from the test.
            concurrency::TaskScope scope(concurrency::TaskContext{stop_.get_token(), nullptr});
            // An exception that leaves a thread function ends the process, so it is stored here
            // and examined later by threwCancellation().
            try {
                snapshot_ = capture(runtime);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }
    ~CaptureInTask() {
        // After join() there is nothing left to join. Without it, as when a failed ASSERT returns
        // early, destroying a thread that is still joinable would end the process.
        if (thread_.joinable()) thread_.join();
    }
    void cancel() { stop_.request_stop(); }
    // The thread writes snapshot_ and error_ without a lock, so snapshot() and threwCancellation()
    // are to be used after this has returned.
    void join() { thread_.join(); }
    const std::optional<PackageReceiptSnapshot>& snapshot() const { return snapshot_; }
    // An exception of another kind gives false, so an ordinary failure is not mistaken for a
    // cancellation.
    bool threwCancellation() const {
        if (!error_) return false;
        try {
            std::rethrow_exception(error_);
        } catch (const concurrency::CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::stop_source stop_;
    std::optional<PackageReceiptSnapshot> snapshot_;
    std::exception_ptr error_;
    std::thread thread_;
};

// Points the shared system paths at the tree, so receipt folders are looked up below mac.root().
// The former paths come back in the destructor, which also runs after a failed ASSERT.
class PackageReceiptsTest : public ::testing::Test {
protected:
    PackageReceiptsTest() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    }
    ~PackageReceiptsTest() override { platform::SystemPaths::setCurrent(previous_); }

    // The stand-in of this build, with every call counted.
    Runtime countingTool() {
        const Runtime tool = Runtime::usingTool(SORVANTO_PKGUTIL_TOOL);
        return Runtime{[this, tool](const std::vector<std::string>& arguments, double timeout) {
            {
                // The lock covers the recording alone. The hook and the tool run outside it, so
                // parallel reads are not forced into a queue.
                std::lock_guard lock(callsMutex);
                toolCalls.push_back(arguments);
            }
            // Runs on the calling read's thread before the tool starts, so a test can alter a
            // receipt in the middle of a read.
            if (beforeTool) beforeTool(arguments);
            return tool.run(arguments, timeout);
        }};
    }
    std::vector<std::vector<std::string>> takeCalls() {
        std::lock_guard lock(callsMutex);
        // Empties the list as well, so each check sees the calls made since the last one.
        return std::exchange(toolCalls, {});
    }

    FakeMac mac;
    std::mutex callsMutex;
    std::vector<std::vector<std::string>> toolCalls;
    std::function<void(const std::vector<std::string>&)> beforeTool;

private:
    platform::SystemPaths previous_;
};

TEST_F(PackageReceiptsTest, ReadsTheReceiptsOfTheTreeThroughThePackageTool) {
    writeReceipt(mac, {.identifier = "com.example.app",
                       .installLocation = "Applications",
                       .payload = {"Example.app/Contents/Info.plist"}});
    writeReceipt(mac, {.identifier = "com.example.helper",
                       .installLocation = "/",
                       .payload = {"Library/PrivilegedHelperTools/com.example.helper"},
                       .systemFolder = true});
    // Refused before the tool runs, whatever the receipt folder holds.
    writeReceipt(mac, {.identifier = "-rf", .payload = {"bin"}});
    // The receipt names another package than its file: the reader's case-exact check.
    writeReceipt(mac, {.identifier = "com.example.case", .storedIdentifier = "com.Example.case"});
    writeReceipt(mac, {.identifier = "com.example.nobom", .writeBom = false});

    const PackageReceiptSnapshot snapshot = capture(countingTool());
    const std::vector<PackageReceiptRecord> records = {
        {"com.example.app",
         "Applications",
         "/",
         {"Example.app", "Example.app/Contents", "Example.app/Contents/Info.plist"}},
        {"com.example.helper",
         "/",
         "/",
         {"Library", "Library/PrivilegedHelperTools", "Library/PrivilegedHelperTools/com.example.helper"}},
    };
    EXPECT_EQ(snapshot.records, records);
    // A receipt that differs from its file name in letter case and a package without its bill of
    // materials are both issues, and neither leaves a partial record.
    EXPECT_EQ(snapshot.issues, (std::vector<std::string>{kInvalid, "com.example.case", "com.example.nobom"}));
    // Package commands end with the identifier, so a call made for the refused package would show
    // it in back().
    for (const auto& call : takeCalls()) EXPECT_NE(call.back(), "-rf");

    // A tool that cannot run leaves one issue and no records.
    EXPECT_EQ(capture(Runtime::usingTool(mac.root() + "/missing/pkgutil")),
              (PackageReceiptSnapshot{{}, {kUnreadable}}));
}

TEST_F(PackageReceiptsTest, RunsEachCommandWithItsArgumentsAndTimeLimit) {
    ScriptedTool tool;
    tool.list = "com.example.a\n";
    EXPECT_EQ(capture(tool.runtime()).records, std::vector<PackageReceiptRecord>{scriptedRecord("com.example.a")});
    EXPECT_EQ(tool.calls(), (std::vector<std::vector<std::string>>{
                                {"--pkgs"}, {"--pkg-info-plist", "com.example.a"}, {"--files", "com.example.a"}}));
    // One limit per command, in the order of the calls above: 15 for the list, 5 for the receipt
    // and 10 for the payload list.
    EXPECT_EQ(tool.timeouts(), (std::vector<double>{15, 5, 10}));
}

TEST_F(PackageReceiptsTest, KeepsListOrderWhateverOrderReadsFinishIn) {
    ScriptedTool tool;
    tool.list = "p1\np2\np3\np4\np5\n";
    tool.files["p2"] = {"", 1};  // an issue among the records
    tool.holdReads = true;
    CaptureInTask task(tool.runtime());
    // Five is below the limit of eight, so all reads can be held together and then let go in any
    // order.
    ASSERT_TRUE(tool.waitForStarted(5));
    for (const char* identifier : {"p5", "p3", "p1", "p4", "p2"}) {
        tool.release(identifier);
        // Waits until the released read has reached its payload command, so the next release
        // cannot overtake it there.
        ASSERT_TRUE(tool.waitForFiles(identifier));
    }
    task.join();
    ASSERT_TRUE(task.snapshot());
    // p5 was let go first, yet the records follow the list. p2 leaves no gap among them and
    // appears as the issue.
    EXPECT_EQ(task.snapshot()->records,
              (std::vector<PackageReceiptRecord>{scriptedRecord("p1"), scriptedRecord("p3"), scriptedRecord("p4"),
                                                 scriptedRecord("p5")}));
    EXPECT_EQ(task.snapshot()->issues, std::vector<std::string>{"p2"});
}

TEST_F(PackageReceiptsTest, ReadsAtMostEightPackagesAtATimeInListOrder) {
    // Three stays below the limit of eight, and twenty goes beyond it.
    for (std::size_t count : {3u, 20u}) {
        SCOPED_TRACE(count);
        ScriptedTool tool;
        std::vector<std::string> identifiers;
        for (std::size_t i = 0; i < count; ++i) {
            // Two digits make alphabetical order equal to list order: p02 sorts before p10, while
            // p2 would not. The sort below relies on this.
            identifiers.push_back(fmt::format("com.example.p{:02}", i));
            tool.list += identifiers.back() + "\n";
        }
        tool.holdReads = true;
        CaptureInTask task(tool.runtime());
        const std::size_t first = std::min<std::size_t>(count, 8);
        ASSERT_TRUE(tool.waitForStarted(first));
        // The first reads start together (their threads reach the tool in any order), the
        // first ones of the list.
        std::vector<std::string> started = tool.started();
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, std::vector<std::string>(identifiers.begin(), identifiers.begin() + first));
        // Then one more starts as each finishes, in list order.
        for (std::size_t done = 0; done < count; ++done) {
            tool.release(identifiers[done]);
            // With twenty packages the first release brings the ninth start. min() caps the
            // expectation at the end, when all have started and further releases start nothing.
            ASSERT_TRUE(tool.waitForStarted(std::min(count, first + done + 1)));
        }
        task.join();
        started = tool.started();
        // No sorting here: reads are released one at a time and the next start is awaited each
        // time, so the later starts have a definite order.
        EXPECT_EQ(std::vector<std::string>(started.begin() + first, started.end()),
                  std::vector<std::string>(identifiers.begin() + first, identifiers.end()));
        // Equality also rules out too little parallelism: eight reads have to be held together, or
        // all three when the list is shorter.
        EXPECT_EQ(tool.mostHeld(), first);
        ASSERT_TRUE(task.snapshot());
        EXPECT_EQ(task.snapshot()->records.size(), count);
    }
}

TEST_F(PackageReceiptsTest, RefusesUnusableIdentifiersBeforeAnyCommand) {
    ScriptedTool tool;
    // The fourth identifier contains a null character. The length is passed explicitly because a
    // string built from the pointer alone would end there; sizeof also counts the closing null,
    // hence the minus one.
    const char list[] = "-rf\n--files\n-\ncom.\0x\ncom.example.a\n";
    tool.list = std::string(list, sizeof list - 1);
    const PackageReceiptSnapshot snapshot = capture(tool.runtime());
    EXPECT_EQ(snapshot.records, std::vector<PackageReceiptRecord>{scriptedRecord("com.example.a")});
    // One entry for each refused line: -rf, --files, the lone dash and the one with the null
    // character. An identifier with a leading dash could be read by the tool as an option.
    EXPECT_EQ(snapshot.issues, std::vector<std::string>(4, kInvalid));
    EXPECT_EQ(tool.calls().size(), 3u);  // the list and the one usable package
}

TEST_F(PackageReceiptsTest, AnswersThatDoNotDescribeThePackageMakeItAnIssue) {
    struct Case {
        const char* what;
        ScriptedTool::Answer info;
        ScriptedTool::Answer files;
    };
    const ScriptedTool::Answer payload{"a\n"};
    // Each case spoils one answer and leaves the other good. A failing status counts even when the
    // output is well formed, and the pkgid has to match the requested identifier including letter
    // case.
    const std::vector<Case> cases = {
        {"receipt command fails", {infoPlist("com.example.a"), 1}, payload},
        {"payload command fails", {infoPlist("com.example.a")}, {"a\n", 1}},
        {"pkgid differs in letter case", {infoPlist("com.Example.a")}, payload},
        {"no pkgid",
         {FakeMac::xmlPropertyList("<key>install-location</key><string>/</string><key>volume</key><string>/</string>")},
         payload},
        {"volume not a string",
         {FakeMac::xmlPropertyList("<key>pkgid</key><string>com.example.a</string><key>install-location</key><string>/"
                                   "</string><key>volume</key><integer>1</integer>")},
         payload},
        {"not a dictionary",
         {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>com.example.a</string></array></plist>"},
         payload},
        {"not a property list", {"pkgid: com.example.a"}, payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tree holds no receipt files for com.example.a, so it has no fingerprint and its
        // record is not cached. That lets the cases reuse one identifier without affecting each
        // other.
        ScriptedTool tool;
        tool.list = "com.example.a\n";
        tool.infos["com.example.a"] = c.info;
        tool.files["com.example.a"] = c.files;
        EXPECT_EQ(capture(tool.runtime()), (PackageReceiptSnapshot{{}, {"com.example.a"}}));
    }
}

TEST_F(PackageReceiptsTest, SplitsListsAtLineFeedsOnly) {
    ScriptedTool tool;
    // Blank lines go, spaces stay, and a package listed twice is read twice.
    tool.list = "\ncom.example.a\n\ncom.example.a\n";
    tool.infos["com.example.a"] = {infoPlist("com.example.a", "Applications", "/")};
    // Three entries come out of this. Blank lines vanish, but spaces at either end belong to the
    // name, and so does the carriage return before a line feed.
    tool.files["com.example.a"] = {"\nExample.app\n\n  Example.app/ spaced \nExample.app/Icon\r\n\n"};
    const PackageReceiptRecord record{
        "com.example.a", "Applications", "/", {"Example.app", "  Example.app/ spaced ", "Example.app/Icon\r"}};
    // A repeated identifier is not merged: both reads give equal records, one after the other.
    EXPECT_EQ(capture(tool.runtime()), (PackageReceiptSnapshot{{record, record}, {}}));

    ScriptedTool empty;
    // An empty list from a successful command is a complete answer and no issue, unlike the
    // failing command below.
    EXPECT_EQ(capture(empty.runtime()), PackageReceiptSnapshot{});
    ScriptedTool failing;
    failing.list = "com.example.a\n";
    // The output looks usable, but a nonzero status discards it and yields no records.
    failing.listStatus = 1;
    EXPECT_EQ(capture(failing.runtime()), (PackageReceiptSnapshot{{}, {kUnreadable}}));
}

TEST_F(PackageReceiptsTest, CancellationThrowsInsteadOfReturningASnapshot) {
    {
        SCOPED_TRACE("during the package list");
        ScriptedTool tool;
        // The cancelled command answers with status -1 and no text, much like a tool that failed.
        // capture() has to tell the two apart and throw, or a cancelled run would pass for an
        // unreadable list.
        tool.holdList = true;
        CaptureInTask task(tool.runtime());
        ASSERT_TRUE(tool.waitForStarted(0));
        task.cancel();
        task.join();
        EXPECT_TRUE(task.threwCancellation());
        EXPECT_FALSE(task.snapshot());
    }
    {
        SCOPED_TRACE("during the package reads");
        ScriptedTool tool;
        for (int i = 0; i < 20; ++i) tool.list += fmt::format("com.example.p{:02}\n", i);
        tool.holdReads = true;
        CaptureInTask task(tool.runtime());
        // Eight reads are held and twelve are still waiting, so a capture that went on after the
        // cancellation would raise the count checked below.
        ASSERT_TRUE(tool.waitForStarted(8));
        task.cancel();
        task.join();
        EXPECT_TRUE(task.threwCancellation());
        EXPECT_FALSE(task.snapshot());
        EXPECT_EQ(tool.started().size(), 8u);  // nothing starts after the cancellation
    }
    {
        SCOPED_TRACE("before the capture");
        ScriptedTool tool;
        // The stop request is already there when capture() begins, so not even the package list is
        // asked for.
        CaptureInTask task(tool.runtime(), true);
        task.join();
        EXPECT_TRUE(task.threwCancellation());
        EXPECT_TRUE(tool.calls().empty());
    }
}

TEST_F(PackageReceiptsTest, FingerprintsTheFirstFolderHoldingBothFiles) {
    const std::string installer = mac.system("/var/db/receipts");
    const std::string system = mac.system("/Library/Apple/System/Library/Receipts");
    // Rebuilds one file's part of the fingerprint: device, inode, size, modification time and
    // change time. lstat describes the entry itself and does not follow a link.
    const auto status = [](const std::string& path) {
        struct stat s {};
        EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
        // The device number is narrowed to a signed 32-bit value, which can print differently from
        // the wider st_dev, so the expected text has to use the same form.
        return fmt::format("{}:{}:{}:{}.{}:{}.{}", static_cast<std::int32_t>(s.st_dev), s.st_ino, s.st_size,
                           s.st_mtim.tv_sec, s.st_mtim.tv_nsec, s.st_ctim.tv_sec, s.st_ctim.tv_nsec);
    };

    // Both files in the installer's folder.
    writeReceipt(mac, {.identifier = "com.example.both"});
    // The folder appears in its system form, not by its place in the tree. A null character ends
    // it, and a bar separates the property list's part from that of the bill of materials.
    EXPECT_EQ(receiptFingerprint("com.example.both"), std::string("/var/db/receipts") + '\0' +
                                                          status(installer + "/com.example.both.plist") + "|" +
                                                          status(installer + "/com.example.both.bom"));

    const auto folderOf = [](const std::optional<std::string>& fingerprint) -> std::optional<std::string> {
        if (!fingerprint) return std::nullopt;
        // The rest of the fingerprint depends on inodes and times, so these cases compare the
        // folder alone.
        return fingerprint->substr(0, fingerprint->find('\0'));
    };
    // Only in the system's folder; the installer's folder holding only one of the two.
    writeReceipt(mac, {.identifier = "com.example.system", .systemFolder = true});
    writeReceipt(mac, {.identifier = "com.example.split", .systemFolder = true});
    // The installer's folder now has the property list without a bill of materials. The system's
    // folder is then used for both files; the pair is not put together from two folders.
    writeReceipt(mac, {.identifier = "com.example.split", .writeBom = false});
    // A bill of materials that is a link leaves its folder out.
    writeReceipt(mac, {.identifier = "com.example.linked", .writeBom = false});
    mac.symlink(system + "/com.example.split.bom", installer + "/com.example.linked.bom");
    writeReceipt(mac, {.identifier = "com.example.linked2", .writeBom = false});
    mac.symlink(system + "/com.example.split.bom", installer + "/com.example.linked2.bom");
    // The installer's folder is passed over because of the link, and the system's folder supplies
    // both files. com.example.linked has no such second folder and gets no fingerprint.
    writeReceipt(mac, {.identifier = "com.example.linked2", .systemFolder = true});
    // A folder where a file belongs.
    writeReceipt(mac, {.identifier = "com.example.folder", .writeBom = false});
    mac.folder(installer + "/com.example.folder.bom");
    mac.folder(installer + "/sub");
    // An identifier with a slash would reach into the subfolder. It has to give no fingerprint
    // even with a receipt written there.
    writeReceipt(mac, {.identifier = "sub/inner"});

    const std::string systemName = "/Library/Apple/System/Library/Receipts";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"com.example.system", systemName},   {"com.example.split", systemName},
        {"com.example.linked", std::nullopt}, {"com.example.linked2", systemName},
        {"com.example.folder", std::nullopt}, {"com.example.missing", std::nullopt},
        {"sub/inner", std::nullopt},
    };
    for (const auto& [identifier, folder] : cases) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(folderOf(receiptFingerprint(identifier)), folder);
    }
}

TEST_F(PackageReceiptsTest, CachesRecordsWhileTheirReceiptKeepsItsFingerprint) {
    const auto files = writeReceipt(mac, {.identifier = "com.example.cached", .payload = {"Library/Example/a"}});
    const std::vector<std::vector<std::string>> fullRead = {
        {"--pkgs"}, {"--pkg-info-plist", "com.example.cached"}, {"--files", "com.example.cached"}};
    const std::vector<std::vector<std::string>> listOnly = {{"--pkgs"}};

    const PackageReceiptSnapshot first = capture(countingTool());
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(takeCalls(), fullRead);
    // The entry pairs the record with the fingerprint of the files it was read from. A later
    // capture uses the record as long as the two still agree.
    EXPECT_EQ(recordCache().get("com.example.cached"),
              (CachedRecord{*receiptFingerprint("com.example.cached"), first.records[0]}));

    EXPECT_EQ(capture(countingTool()), first);
    // The package list is asked for again each time; the cache saves the two commands per package.
    EXPECT_EQ(takeCalls(), listOnly);

    // A receipt written again (a reinstall) changes its modification time: read again, and the
    // cache entry replaced.
    writeReceipt(mac, {.identifier = "com.example.cached", .payload = {"Library/Example/b"}});
    // A fixed time makes the fingerprint differ without relying on how finely the file system
    // records times or on a change in size.
    mac.setTimes(files.plist, 1800000000);
    const PackageReceiptSnapshot second = capture(countingTool());
    EXPECT_EQ(takeCalls(), fullRead);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(second.records[0].relativePaths,
              (std::vector<std::string>{"Library", "Library/Example", "Library/Example/b"}));
    EXPECT_EQ(recordCache().get("com.example.cached"),
              (CachedRecord{*receiptFingerprint("com.example.cached"), second.records[0]}));

    // A receipt that changes while it is read gives its fresh record, but the cache keeps the
    // entry it had.
    beforeTool = [&](const std::vector<std::string>& arguments) {
        // The bill of materials changes after the receipt command and before the payload command,
        // so the fingerprint from before the read no longer matches the one after it.
        if (arguments.front() == "--files") mac.setTimes(files.bom, 1900000000);
    };
    writeReceipt(mac, {.identifier = "com.example.cached", .payload = {"Library/Example/c"}});
    const PackageReceiptSnapshot third = capture(countingTool());
    // Left in place, the hook would alter the receipt again in the captures below.
    beforeTool = nullptr;
    ASSERT_EQ(third.records.size(), 1u);
    EXPECT_EQ(third.records[0].relativePaths.back(), "Library/Example/c");
    // This is still the record with Library/Example/b. Storing the new one under a fingerprint
    // that changed during the read could tie it to files it was not read from.
    EXPECT_EQ(recordCache().get("com.example.cached")->record, second.records[0]);
    // Drops the third capture's calls, so the loop below starts from an empty list.
    takeCalls();

    // Without a fingerprint (a linked bill of materials) a package is read every time.
    writeReceipt(mac, {.identifier = "com.example.unpinned", .writeBom = false});
    mac.symlink(files.bom, mac.system("/var/db/receipts/com.example.unpinned.bom"));
    // Two passes are needed: the second would skip the package commands if the first had stored a
    // record.
    for (int pass = 0; pass < 2; ++pass) {
        capture(countingTool());
        const auto calls = takeCalls();
        // Looks for this package's payload command instead of comparing all calls, because
        // com.example.cached is on the list too and may be read in the same capture.
        EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"--files", "com.example.unpinned"}),
                  calls.end());
    }
    EXPECT_FALSE(recordCache().get("com.example.unpinned"));
}

}  // namespace
}  // namespace sorvanto::PackageReceipts
