// Setting threats: command-line payloads, crontab parsing and line removal with recovery records
// (through an in-memory crontab and through a fake crontab program), the recovery store,
// configuration-profile parsing on fixture property lists, and browser start pages.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/ScanAccessError.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/ThreatSettings.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "platform/Uuid.h"
#include "platform/CommandRunner.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

using testsupport::contentsOf;
using testsupport::present;
using testsupport::writeBytes;

// Runs the body and returns the message of the std::exception it throws. A body that throws
// nothing gives "no error", so comparing the result with an expected message also fails when the
// failure did not happen. An exception of another type passes through.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// ---- Command lines ----

TEST(ThreatCommandLine, WordsSplitAsAShellSplitsThem) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // The operators ; | & ( ) < > and the backquote end a word just as blanks do and do not appear
    // in the result, so "a;b|c&&d" gives four words. Inside single quotes a backslash stays as it
    // is; inside double quotes it escapes the quote. An unclosed quote runs to the end of the line
    // with its blanks kept, adjoining quoted pieces join into one word, and an empty pair of
    // quotes or a trailing backslash adds nothing.
    const std::vector<Case> cases{
        {R"(a\ b c)", {"a b", "c"}},
        {R"('a\ b' c)", {R"(a\ b)", "c"}},
        {R"("say \"hi\"" x)", {R"(say "hi")", "x"}},
        {"a;b|c&&d (e) <f >g `h`", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {" ; | & ", {}},
        {"run 'open quote  kept", {"run", "open quote  kept"}},
        {"x'y'\"z\"", {"xyz"}},
        {"''", {}},
        {"tail\\", {"tail"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ThreatCommandLine::tokens(c.line), c.words) << c.line;
}

TEST(ThreatCommandLine, HomeShorthandsExpandAndNamesCompare) {
    // Each shorthand is expanded when a slash follows it. A bare "~" or "$HOME", another user's
    // "~bob" and an absolute path come back unchanged, as the next loop checks.
    for (const char* word : {"~/bin/x", "$HOME/bin/x", "${HOME}/bin/x"}) {
        EXPECT_EQ(ThreatCommandLine::expand(word, "/Users/a"), "/Users/a/bin/x") << word;
    }
    for (const char* word : {"~", "~bob/x", "$HOME", "/abs"}) EXPECT_EQ(ThreatCommandLine::expand(word, "/h"), word);
    // A name is the last path component in lower case, without its version: "python3.11" becomes
    // "python", and "MyPython" is also taken for "python". A trailing slash does not matter, and a
    // component made up of just digits and dots leaves an empty name.
    EXPECT_EQ(ThreatCommandLine::name("/usr/bin/python3.11"), "python");
    EXPECT_EQ(ThreatCommandLine::name("/opt/x/MyPython"), "python");
    EXPECT_EQ(ThreatCommandLine::name("/bin/Bash/"), "bash");
    EXPECT_EQ(ThreatCommandLine::name("/x/1.2.3"), "");
    // These counts pin the size of the three name lists, so adding or dropping an entry there has
    // to be matched here.
    EXPECT_EQ(ThreatCommandLine::shells().size(), 8u);
    EXPECT_EQ(ThreatCommandLine::interpreters().size(), 11u);
    EXPECT_EQ(ThreatCommandLine::launchers().size(), 9u);
    EXPECT_EQ(threatDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A trailing blank changes the digest: a crontab line is identified by its exact text, not by
    // a trimmed form.
    EXPECT_NE(threatDigest("a"), threatDigest("a "));
}

TEST(ThreatCommandLine, PayloadsFollowShellsInterpretersAndLaunchers) {
    testsupport::FakeMac mac;
    const std::string home = mac.home();
    // The script and the tool are real files with the executable bit set, because the result
    // depends on what exists: a path to a missing file is not returned as a payload.
    const std::string script = mac.file(mac.inHome("Library/agent.sh"), "#!/bin/sh\n", 0755);
    const std::string tool = mac.file(mac.inHome("Library/tool"), "x", 0755);

    using ThreatCommandLine::payload;
    // With -c the next word is itself split into commands. "cd" and "/bin/echo" are passed over
    // and the script in the home folder is the answer, with its "~" expanded and its "--run"
    // argument dropped.
    EXPECT_EQ(payload({"-c", "cd ~; /bin/echo hi; ~/Library/agent.sh --run"}, home), script);
    // Here one command is a system program and the other does not exist, so nothing is left to
    // name.
    EXPECT_EQ(payload({"-c", "/bin/true; /nonexistent/x"}, home), std::nullopt);
    // A leading assignment and the interpreter's name are skipped to reach the file that the
    // interpreter would run.
    EXPECT_EQ(payload({"FOO=1", "python", tool}, home), tool);
    EXPECT_EQ(payload({"-n", tool}, home), tool);
    // The number after "-n" is skipped like an option, so the search goes on past "10" and "-q" to
    // the tool.
    EXPECT_EQ(payload({"-n", "10", "-q", tool}, home), tool);
    // A launcher chain ends at the script; a shell whose script is missing is the answer itself.
    EXPECT_EQ(payload({"/usr/bin/nohup", "/bin/sh", "-c", "~/Library/agent.sh"}, home), script);
    EXPECT_EQ(payload({"/bin/zsh", "-c", "/missing"}, home), "/bin/zsh");
    EXPECT_EQ(payload({}, home), std::nullopt);

    // The same search starting from a crontab command, a single string that is split first.
    // Leading assignments are dropped; a shell with no script to run is reported itself; a bare
    // name such as "tool" is not looked up, and a line of assignments alone has no program.
    EXPECT_EQ(ThreatCron::executable("PATH=/x ~/Library/tool arg", home), tool);
    EXPECT_EQ(ThreatCron::executable("/bin/bash ~/Library/agent.sh", home), script);
    EXPECT_EQ(ThreatCron::executable("/bin/bash", home), "/bin/bash");
    EXPECT_EQ(ThreatCron::executable("tool arg", home), std::nullopt);
    EXPECT_EQ(ThreatCron::executable("A=1 B=2", home), std::nullopt);
}

// ---- Crontab text ----

TEST(ThreatCron, ParsingSkipsCommentsSettingsAndIncompleteLines) {
    // Of these lines, "1 2 3 4" lacks a schedule field, "1 2 3 4 5" has a schedule but no command,
    // and the first "@reboot" has no command either. None of them may become an entry, nor may the
    // setting, the comment or the blank line.
    const std::string text =
        "MAILTO=me@example.com\n"
        "# a comment\n"
        "*/5 * * * *  /usr/bin/thing --x=1\n"
        "\n"
        "1 2 3 4\n"
        "1 2 3 4 5\n"
        "@reboot\n"
        "@reboot   ~/bin/start now \n"
        "  PATH = /bin\n"
        "0 0 * * * A=1 /bin/run\r\n0 1 * * * /bin/other\n";
    const auto entries = ThreatCron::parse(text);
    // "PATH = /bin" has whitespace before its "=": a schedule line, too short for one.
    ASSERT_EQ(entries.size(), 3u);
    // An entry holds the whole line, the schedule and the command. With five fields a single blank
    // separates schedule and command, so the second of the two blanks here stays at the front of
    // the command. The "@reboot" form below loses the blanks on both sides of its command, while
    // its whole line keeps them.
    EXPECT_EQ(entries[0],
              (ThreatCron::Entry{"*/5 * * * *  /usr/bin/thing --x=1", "*/5 * * * *", " /usr/bin/thing --x=1"}));
    EXPECT_EQ(entries[1], (ThreatCron::Entry{"@reboot   ~/bin/start now ", "@reboot", "~/bin/start now"}));
    EXPECT_EQ(entries[2].schedule, "0 0 * * *");
    // A carriage return before the line feed does not end the line.
    EXPECT_EQ(entries[2].command, "A=1 /bin/run\r\n0 1 * * * /bin/other");
}

// The first argument is the line to drop, the second the crontab text. A text that ended in a line
// feed still ends in one, and a text without one ("a\nb") does not gain it.
TEST(ThreatCron, RemovingDropsEveryCopyAndKeepsTheFinalLineFeed) {
    using ThreatCron::removing;
    EXPECT_EQ(removing("a", "a\nb\na\n"), "b\n");
    EXPECT_EQ(removing("b", "a\nb\n"), "a\n");
    EXPECT_EQ(removing("b", "a\nb"), "a");
    EXPECT_EQ(removing("a", "a\n"), "");
    // When just blank lines would remain, the result is the empty text rather than a crontab of
    // blanks.
    EXPECT_EQ(removing("a", "a\n\n  \n"), "");
    // A line that does not occur leaves the text as it was.
    EXPECT_EQ(removing("x", "a\n"), "a\n");
}

// An in-memory crontab with a log of writes and scriptable failures.
struct FakeCrontab {
    // No value means that the user has no crontab, which differs from an empty one.
    std::optional<std::string> text;
    std::vector<std::string> writes;
    int reads = 0;
    // Called with the number of the read, counting from 1, before the text is handed out. It can
    // therefore change the text that this very read returns, or throw in its place.
    std::function<void(int read)> beforeRead;
    // Runs before the write is logged or applied, so a hook that throws leaves both the log and
    // the text untouched, like a refused write.
    std::function<void()> beforeWrite;

    // The callbacks point back at this object, so it must outlive the runtime. Every runtime made
    // from the same object shares its text, log and read counter, which lets a removal and a later
    // restore work on one crontab.
    ThreatCron::Runtime runtime() {
        ThreatCron::Runtime r;
        r.read = [this]() -> std::optional<std::string> {
            ++reads;
            if (beforeRead) beforeRead(reads);
            return text;
        };
        r.write = [this](const std::string& updated) {
            if (beforeWrite) beforeWrite();
            writes.push_back(updated);
            text = updated;
        };
        return r;
    }
};

// Fixture for removals: a crontab that holds the unwanted line twice with another job between the
// copies, and a finding whose evidence names that line by digest.
class CrontabRemoval : public ::testing::Test {
protected:
    testsupport::FakeMac mac;
    PerformOptions options;
    const std::string line = "*/10 * * * * ~/Library/agent.sh";
    FakeCrontab crontab;

    // Also called by hand in the loop over failures to bring back the starting text. It does not
    // touch the hooks, the read counter or the log of writes, so a test that reuses the fixture
    // resets those itself.
    void SetUp() override {
        options.home = mac.home();
        crontab.text = "MAILTO=x\n" + line + "\n0 1 * * * /bin/backup\n" + line + "\n";
    }
    CleanItem item() const {
        CleanItem item;
        item.id = "threat:cron";
        item.name = "agent.sh";
        // The subject is "cron:" followed by the digest of the line. It has to agree with the
        // digest passed to the removal; a mismatch is refused as a changed crontab.
        item.threatEvidence = ThreatFindingEvidence{"r", "Setting, not a program", {}, "cron:" + threatDigest(line)};
        return item;
    }
    std::int64_t remove() { return ThreatCron::remove(item(), threatDigest(line), options, crontab.runtime()); }
};

// Both identical copies go; restoring the record brings both back, at the end.
TEST_F(CrontabRemoval, EveryRemovedCopyOfALineIsRestored) {
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(crontab.text, "MAILTO=x\n0 1 * * * /bin/backup\n");
    const auto records = ThreatRecovery::records(mac.home());
    // Two copies make one record with a count of 2, not two records.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].original, line);
    // The detail is the command without its schedule, as written in the crontab, with "~" not
    // expanded.
    EXPECT_EQ(records[0].detail, "~/Library/agent.sh");
    EXPECT_EQ(records[0].count, 2);
    EXPECT_EQ(records[0].name, "agent.sh");

    ThreatCron::restore(records[0], options, crontab.runtime());
    EXPECT_EQ(crontab.text, "MAILTO=x\n0 1 * * * /bin/backup\n" + line + "\n" + line + "\n");
    // Already there: nothing is written.
    const auto writes = crontab.writes.size();
    ThreatCron::restore(records[0], options, crontab.runtime());
    EXPECT_EQ(crontab.writes.size(), writes);
}

// A single line keeps the record's seven keys.
TEST_F(CrontabRemoval, ARecordOfOneLineHasItsSevenKeys) {
    crontab.text = line + "\n";
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(crontab.text, "");
    const auto record = ThreatRecovery::records(mac.home()).at(0);
    const std::string file = ThreatRecovery::folderPath(mac.home()) + "/" + record.id + ".json";
    const auto object = nlohmann::json::parse(contentsOf(file));
    EXPECT_EQ(object.size(), 7u);
    // The count is left out of the file when it is 1. The reader has to take a missing count as
    // one copy, which the restore below confirms by adding the line once.
    EXPECT_EQ(object.count("count"), 0u);
    ThreatCron::restore(record, options, crontab.runtime());
    EXPECT_EQ(crontab.text, line + "\n");
}

// A removed line whose bytes are not UTF-8 (Latin-1 here) is recorded exactly, and restoring it
// writes those bytes back; what the record shows is text.
TEST_F(CrontabRemoval, ALineThatIsNotUtf8IsRecordedAndRestoredByteForByte) {
    // The bytes E9 and FF are each invalid UTF-8 where they stand, so the line cannot be put into
    // a JSON string as it is.
    const std::string latin1 = "0 * * * * /tmp/caf\xe9 --mode=\xff";
    crontab.text = "MAILTO=x\n" + latin1 + "\n";
    CleanItem latin1Item = item();
    // The fixture's item names the default line, so the evidence is pointed at this line's digest;
    // otherwise the removal would be refused.
    latin1Item.threatEvidence->subject = "cron:" + threatDigest(latin1);
    EXPECT_EQ(ThreatCron::remove(latin1Item, threatDigest(latin1), options, crontab.runtime()), 0);
    EXPECT_EQ(crontab.text, "MAILTO=x\n");
    const auto record = ThreatRecovery::records(mac.home()).at(0);
    // The record read back from disk has the exact bytes, although the "original" key in the file,
    // checked below, holds the text with a replacement character for each bad byte. Restoring must
    // therefore use the record's bytes and not that key's text.
    EXPECT_EQ(record.original, latin1);
    EXPECT_EQ(record.detail, "/tmp/caf\uFFFD --mode=\uFFFD");
    const auto object =
        nlohmann::json::parse(contentsOf(ThreatRecovery::folderPath(mac.home()) + "/" + record.id + ".json"));
    EXPECT_EQ(object.at("original"), "0 * * * * /tmp/caf\uFFFD --mode=\uFFFD");
    ThreatCron::restore(record, options, crontab.runtime());
    EXPECT_EQ(crontab.text, "MAILTO=x\n" + latin1 + "\n");
}

// Once the new crontab was written, the record may be the only copy of the line: a confirmation
// read that fails passes its error on and keeps the record.
TEST_F(CrontabRemoval, AFailedConfirmationReadKeepsTheRecord) {
    // A removal reads the crontab three times: to find the line, again just before writing to
    // notice an edit, and after the write to confirm that the line is gone. The third read is the
    // one that fails here.
    crontab.beforeRead = [](int read) {
        if (read == 3) throw ScanAccessError::unreadableLocation("the crontab");
    };
    EXPECT_THROW(remove(), ScanAccessError);
    EXPECT_EQ(crontab.writes.size(), 1u);
    EXPECT_EQ(ThreatRecovery::records(mac.home()).size(), 1u);
}

TEST_F(CrontabRemoval, EveryOtherFailureLeavesNoRecord) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const std::string changed = ThreatCron::changedMessage();
    // Each case sets one hook or text and names the message expected. The cases differ in the step
    // that fails: the first read, the second read, the write or the confirmation. In all of them
    // the line is still in the crontab or was not there to begin with, so a record would offer to
    // restore something that was not removed.
    const std::vector<Case> cases{
        {"no crontab", [&] { crontab.text.reset(); }, changed},
        {"line not there", [&] { crontab.text = "0 1 * * * /bin/backup\n"; }, changed},
        {"edited between the reads",
         [&] {
             // The edit is added to what the second read returns. The unwanted line is still
             // there, but the text differs from the first read, and writing the result of the
             // first read would lose the edit.
             crontab.beforeRead = [&](int read) {
                 if (read == 2) crontab.text = *crontab.text + "# edit\n";
             };
         },
         changed},
        {"second read fails",
         [&] {
             crontab.beforeRead = [](int read) {
                 if (read == 2) throw std::runtime_error("read failed");
             };
         },
         "read failed"},
        {"write refused", [&] { crontab.beforeWrite = [] { throw std::runtime_error("write refused"); }; },
         "write refused"},
        {"still there after the write",
         [&] {
             // The third read succeeds and shows the line again, so the removal did not take
             // effect and its record goes. This is the opposite of a third read that fails, where
             // the outcome is unknown and the record stays.
             crontab.beforeRead = [&](int read) {
                 if (read == 3) crontab.text = line + "\n";
             };
         },
         changed},
    };
    for (const auto& c : cases) {
        SetUp();
        // The hooks look for read number 2 or 3, so the count must start from zero in each case.
        crontab.reads = 0;
        crontab.beforeRead = nullptr;
        crontab.beforeWrite = nullptr;
        // Clears records left by an earlier case, so that the check for an empty store below
        // speaks for the current case alone.
        for (const auto& left : ThreatRecovery::records(mac.home())) ThreatRecovery::remove(left, mac.home());
        c.arrange();
        EXPECT_EQ(failureOf([&] { remove(); }), c.error) << c.what;
        EXPECT_TRUE(ThreatRecovery::records(mac.home()).empty()) << c.what;
    }

    // Evidence of another line, and a dry run that reads nothing.
    SetUp();
    EXPECT_EQ(failureOf([&] { ThreatCron::remove(item(), threatDigest("other"), options, crontab.runtime()); }),
              changed);
    PerformOptions dry = options;
    dry.dryRun = true;
    crontab.reads = 0;
    EXPECT_EQ(ThreatCron::remove(item(), threatDigest(line), dry, crontab.runtime()), 0);
    // The dry run reports the same result as a removal without reading the crontab, even though
    // the line is there.
    EXPECT_EQ(crontab.reads, 0);
}

// The live runtime drives the crontab program by argument vector and a private temporary file.
TEST(ThreatCronLive, TheCrontabProgramIsReadAndReplacedThroughATemporaryFile) {
    testsupport::TemporaryFolder folder("fake-crontab");
    const std::string store = folder / "store";
    const std::string log = folder / "log";
    const std::string program = folder / "crontab";
    writeBytes(program,
               "#!/bin/sh\n"
               "echo \"$@\" >> '" +
                   log +
                   "'\n"
                   "if [ \"$1\" = -l ]; then\n"
                   "  [ -f '" +
                   store +
                   "' ] || { echo 'no crontab for tester' >&2; exit 1; }\n"
                   "  [ -f '" +
                   folder.path() +
                   "/unreadable' ] && { echo 'permission denied' >&2; exit 1; }\n"
                   "  cat '" +
                   store +
                   "'; exit 0\n"
                   "fi\n"
                   "if [ \"$1\" = -e ]; then cat '" +
                   folder.path() +
                   "/editing-copy'; exit 0; fi\n"
                   "[ -f '" +
                   folder.path() +
                   "/refuse' ] && exit 1\n"
                   "cat \"$1\" > '" +
                   store + "'\n",
               0700);
    const auto runtime = ThreatCron::Runtime::live(program);
    // No crontab and a denied listing both exit with status 1 and differ just in the message on
    // standard error. The first must read as "no value", the second, at the end of this test, must
    // throw, or an unreadable crontab would pass for a missing one.
    EXPECT_EQ(runtime.read(), std::nullopt);
    runtime.write("* * * * * /bin/x\n");
    EXPECT_EQ(runtime.read(), "* * * * * /bin/x\n");
    // The temporary folder never outlives the write.
    const std::string written = contentsOf(log).substr(contentsOf(log).find('\n') + 1);
    EXPECT_NE(written.find("/SorvantoCron-"), std::string::npos);
    const std::string temporary = written.substr(0, written.find('\n'));
    EXPECT_FALSE(present(temporary));

    // A listing that may hide a carriage return or backspace is read from the program's editing
    // copy instead, when that copy lists the same; otherwise the crontab counts as unreadable.
    runtime.write("# a\\r\n0 1 * * * /bin/x\\b\n");
    writeBytes(folder / "editing-copy", "# a\r\n0 1 * * * /bin/x\b\n");
    EXPECT_EQ(runtime.read(), "# a\r\n0 1 * * * /bin/x\b\n");
    // This copy has the two plain characters. It lists the same as the one before, so it is
    // believed as well, and the text comes back with its backslashes.
    writeBytes(folder / "editing-copy", "# a\\r\n0 1 * * * /bin/x\\b\n");
    EXPECT_EQ(runtime.read(), "# a\\r\n0 1 * * * /bin/x\\b\n");
    // The copy now lists differently from the store, so it cannot stand for the same crontab and
    // the read throws instead of choosing one of them.
    writeBytes(folder / "editing-copy", "# changed\r\n");
    EXPECT_THROW(runtime.read(), ScanAccessError);

    writeBytes(folder / "refuse", "");
    EXPECT_EQ(failureOf([&] { runtime.write(""); }), ThreatCron::updateFailedMessage());
    writeBytes(folder / "unreadable", "");
    EXPECT_THROW(runtime.read(), ScanAccessError);
}

// The system's own crontab program, run for the unprivileged user "nobody": its listing shows a
// carriage return as "\r" and a backspace as "\b", and removing one line keeps every other line
// byte for byte, as its spool file shows. Root runs the program through setpriv (and opens the
// new crontab for it, since the file lies in root's private temporary folder).
TEST(ThreatCronLive, RemovingALineFromTheSystemsCrontabKeepsEveryOtherLineByteForByte) {
    const std::string crontabProgram = "/usr/bin/crontab";
    const std::string spool = "/var/spool/cron/crontabs/nobody";
    // All three conditions are checked before anything is touched: root to switch user and read
    // the spool file, and both programs to be executable.
    if (::geteuid() != 0 || ::access(crontabProgram.c_str(), X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the system's crontab program and setpriv";
    // Locals are destroyed in reverse order, so the lock, declared first, is held until the user's
    // crontab has been put back and the temporary folder with the script is gone.
    const testsupport::NobodyCrontabLock lock;

    testsupport::TemporaryFolder folder("real-crontab");
    const std::string program = folder / "crontab-of-nobody";
    // Arguments that begin with "-" are passed on as they are. A file argument is instead opened
    // by this script, still running as root, and fed to the program's standard input.
    writeBytes(program,
               "#!/bin/sh\n"
               "run() { exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                   crontabProgram +
                   " \"$@\"; }\n"
                   "case \"$1\" in -*) run \"$@\" ;; *) run - < \"$1\" ;; esac\n",
               0700);
    const auto runtime = ThreatCron::Runtime::live(program);
    // Whatever crontab the user had comes back, whichever check fails.
    struct Restore {
        const ThreatCron::Runtime& runtime;
        std::string program;
        std::optional<std::string> before;
        ~Restore() {
            if (before) {
                runtime.write(*before);
            } else {
                CommandRunner::run(program, {"-r"}, 10);
            }
        }
    } restore{runtime, program, runtime.read()};

    const std::string threat = "*/10 * * * * /tmp/agent.sh";
    const std::string others[] = {
        "# kept\r",                                  // a carriage return, listed as "\r"
        "MAILTO=a\\rb",                              // a backslash and an r, listed the same way
        "0 1 * * * /bin/backup\b \\b",               // a backspace and its look-alike
        "0 2 * * * /bin/other \x1b[0m caf\xc3\xa9",  // bytes the listing passes through
        "0 3 * * * /bin/caf\xe9 # \xa0\xff",         // Latin-1, not UTF-8
    };
    // The unwanted line sits in the middle, so lines both before and after it have to survive the
    // removal.
    const std::string original =
        others[0] + "\n" + others[1] + "\n" + threat + "\n" + others[2] + "\n" + others[3] + "\n" + others[4] + "\n";
    runtime.write(original);
    const auto spooled = [&] {
        // The spool file starts with three comment lines the program writes itself.
        std::string text = contentsOf(spool);
        // Each pass cuts one line. If a text had no line feed left, the position not found plus
        // one wraps to zero and nothing is cut.
        for (int i = 0; i < 3; ++i) text.erase(0, text.find('\n') + 1);
        return text;
    };
    // Fatal on purpose: the later comparisons mean nothing unless the spool file shows exactly
    // what was written.
    ASSERT_EQ(spooled(), original);
    // The plain listing would show the carriage return and the backspace as escapes, so an equal
    // text proves that the read got the real bytes back.
    EXPECT_EQ(runtime.read(), original);

    CleanItem item;
    item.id = "threat:cron";
    item.name = "agent.sh";
    item.threatEvidence = ThreatFindingEvidence{"r", "Setting, not a program", {}, "cron:" + threatDigest(threat)};
    // The recovery record goes into a made-up home folder, not into that of the account running
    // the test.
    testsupport::FakeMac mac;
    PerformOptions options;
    options.home = mac.home();
    EXPECT_EQ(ThreatCron::remove(item, threatDigest(threat), options, runtime), 0);
    EXPECT_EQ(spooled(), others[0] + "\n" + others[1] + "\n" + others[2] + "\n" + others[3] + "\n" + others[4] + "\n");
}

// ---- Recovery records ----

class RecoveryStore : public ::testing::Test {
protected:
    testsupport::FakeMac mac;

    // Builds a valid record without saving it. The id is new on each call and the digest is taken
    // from the original line; the seconds set the date, by which the listing is sorted.
    ThreatRecovery::Record recordAt(double seconds) const {
        ThreatRecovery::Record record;
        record.id = platform::Uuid::make();
        record.name = "task";
        record.detail = "/bin/x";
        record.original = "* * * * * /bin/x";
        record.digest = threatDigest(record.original);
        record.date = dateFromReferenceSeconds(seconds);
        return record;
    }
    std::string folder() const { return ThreatRecovery::folderPath(mac.home()); }
};

TEST_F(RecoveryStore, RecordsAreSavedPrivatelyAndListedNewestFirst) {
    // Before the first save there is no record, and both listings are empty rather than an error.
    EXPECT_TRUE(ThreatRecovery::records(mac.home()).empty());
    EXPECT_TRUE(ThreatRecovery::items(mac.home()).empty());
    const auto older = ThreatRecovery::save(recordAt(1), mac.home());
    const auto newer = ThreatRecovery::save(recordAt(2), mac.home());
    struct stat status {};
    ASSERT_EQ(::lstat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((folder() + "/" + older.id + ".json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The records are saved oldest first and must come back the other way round. The comparison
    // also shows that what is read from disk equals what the save returned.
    EXPECT_EQ(ThreatRecovery::records(mac.home()), (std::vector<ThreatRecovery::Record>{newer, older}));

    const auto items = ThreatRecovery::items(mac.home());
    ASSERT_EQ(items.size(), 2u);
    // The prefix "recovery:" marks the item as a record, and the same string is repeated in the
    // action so that a restore can find it again.
    EXPECT_EQ(items[0].id, "recovery:" + newer.id);
    EXPECT_EQ(items[0].action, ItemAction(ItemActions::Custom{"restoreQuarantine|recovery:" + newer.id}));
    EXPECT_TRUE(items[0].detail->starts_with("Removed scheduled task · "));
    EXPECT_EQ(items[0].tags, (std::set<std::string>{"quarantine", "quarantineState:quarantined", "recovery"}));

    EXPECT_EQ(ThreatRecovery::record(newer.id, mac.home()), newer);
    std::string lower = newer.id;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An id must match in its exact spelling. The lower-case form is refused, even where the file
    // system would find the file under either spelling.
    EXPECT_THROW(ThreatRecovery::record(lower, mac.home()), CleanupPreflight::Failure);
    EXPECT_THROW(ThreatRecovery::record("nope", mac.home()), CleanupPreflight::Failure);
    ThreatRecovery::remove(newer, mac.home());
    EXPECT_THROW(ThreatRecovery::record(newer.id, mac.home()), CleanupPreflight::Failure);
    // The file is already gone, so a second removal reports the system error instead of passing
    // quietly.
    EXPECT_THROW(ThreatRecovery::remove(newer, mac.home()), std::system_error);
}

TEST_F(RecoveryStore, UnreadableOversizedMisnamedAndForeignFilesAreSkipped) {
    const auto good = ThreatRecovery::save(recordAt(1), mac.home());
    // The bytes of a good record serve as the template for the variants below. Each one changes
    // just what its case is about, so a skipped file can be put down to that change.
    const std::string base = contentsOf(folder() + "/" + good.id + ".json");

    auto placed = [&](const std::string& name, const std::string& bytes) { writeBytes(folder() + "/" + name, bytes); };
    // Another valid id inside than in the name.
    const auto other = recordAt(3);
    auto renamed = nlohmann::json::parse(base);
    renamed["id"] = other.id;
    // The file name and the id inside are both valid but differ. A record is accepted under its
    // own name alone, since lookup and removal build the path from the id.
    placed(platform::Uuid::make() + ".json", renamed.dump());
    // A non-UUID id named after itself.
    auto notUuid = nlohmann::json::parse(base);
    notUuid["id"] = "plain";
    placed("plain.json", notUuid.dump());
    // Another kind.
    auto launch = nlohmann::json::parse(base);
    launch["id"] = other.id;
    launch["kind"] = "launch";
    placed(other.id + ".json", launch.dump());
    EXPECT_EQ(ThreatRecovery::records(mac.home()), std::vector<ThreatRecovery::Record>{good});

    // Whitespace pads a valid record to the size limit and one byte below.
    auto sized = recordAt(5);
    auto withId = nlohmann::json::parse(base);
    withId["id"] = sized.id;
    const std::string text = withId.dump();
    // Trailing blanks are valid JSON, so just the size decides. At 1048576 bytes the file is
    // skipped; one byte less is accepted.
    placed(sized.id + ".json", text + std::string(1048576 - text.size(), ' '));
    EXPECT_EQ(ThreatRecovery::records(mac.home()).size(), 1u);
    placed(sized.id + ".json", text + std::string(1048575 - text.size(), ' '));
    EXPECT_EQ(ThreatRecovery::records(mac.home()).size(), 2u);
}

TEST_F(RecoveryStore, AFolderThatIsSharedOrALinkIsRefused) {
    ThreatRecovery::save(recordAt(1), mac.home());
    // Mode 0770 lets the group write, and then neither listing nor saving goes ahead. Mode 0755
    // below lets others read but not write, and the records are listed again.
    ASSERT_EQ(::chmod(folder().c_str(), 0770), 0);
    EXPECT_TRUE(ThreatRecovery::records(mac.home()).empty());
    EXPECT_THROW(ThreatRecovery::save(recordAt(2), mac.home()), CleanupPreflight::Failure);
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    EXPECT_EQ(ThreatRecovery::records(mac.home()).size(), 1u);

    ASSERT_EQ(::rename(folder().c_str(), (folder() + "-real").c_str()), 0);
    // Sets the strict mode again before the link is made, so that the refusal can come from the
    // link alone and not from the permissions.
    ASSERT_EQ(::chmod((folder() + "-real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((folder() + "-real").c_str(), folder().c_str()), 0);
    EXPECT_TRUE(ThreatRecovery::records(mac.home()).empty());
    EXPECT_THROW(ThreatRecovery::save(recordAt(2), mac.home()), CleanupPreflight::Failure);
}

// ---- Configuration profiles ----

std::string profilesPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

TEST(ThreatProfiles, ProfilesAreParsedWithTheBrowserSettingsTheyForce) {
    // Managed preferences nest the settings deeply: the payload's content holds the browser's
    // identifier, then "Forced", then an array whose entries carry "mcx_preference_settings".
    // "Unrelated" lies among them to show that an unknown key is not reported.
    const std::string chrome =
        "<dict><key>ProfileIdentifier</key><string>com.bad.chrome</string>"
        "<key>ProfileDisplayName</key><string>Search Helper</string>"
        "<key>ProfileOrganization</key><string>Bad Inc</string>"
        "<key>ProfileItems</key><array>"
        "<dict><key>PayloadType</key><string>com.apple.ManagedClient.preferences</string>"
        "<key>PayloadContent</key><dict><key>com.google.Chrome</key><dict><key>Forced</key><array><dict>"
        "<key>mcx_preference_settings</key><dict>"
        "<key>HomepageLocation</key><string>http://bad.example/</string>"
        "<key>Unrelated</key><string>x</string>"
        "<key>RestoreOnStartupURLs</key><array><string>a</string><string>b</string></array>"
        "<key>ExtensionSettings</key><dict><key>x</key><string>y</string></dict>"
        "</dict></dict></array></dict></dict></dict>"
        "</array></dict>";
    // Here the settings lie directly in the payload's content, and the payload type names the
    // browser. The second payload has no type and adds neither a type nor a setting.
    const std::string safari =
        "<dict><key>ProfileIdentifier</key><string>com.bad.safari</string>"
        "<key>ProfileItems</key><array>"
        "<dict><key>PayloadType</key><string>com.apple.Safari</string>"
        "<key>PayloadContent</key><dict><key>HomePage</key><string>http://s.example</string>"
        "<key>NewTabBehavior</key><integer>4</integer></dict></dict>"
        "<dict><key>PayloadContent</key><dict/></dict>"
        "</array></dict>";
    const std::string bare = "<dict><key>ProfileIdentifier</key><string>com.bare</string></dict>";
    const std::string noId = "<dict><key>ProfileDisplayName</key><string>x</string></dict>";
    // The bare profile comes first in the file but last in the result, after those of
    // "_computerlevel". The profile without an identifier is dropped, and the key "other" is
    // passed over because its value is not an array.
    const std::string xml = profilesPlist("<key>zeta</key><array>" + bare + "</array><key>_computerlevel</key><array>" +
                                          chrome + safari + noId + "</array><key>other</key><string>x</string>");
    const auto profiles = ThreatProfiles::parse(xml);
    ASSERT_EQ(profiles.size(), 3u);

    EXPECT_EQ(profiles[0].identifier, "com.bad.chrome");
    EXPECT_EQ(profiles[0].name, "Search Helper");
    EXPECT_EQ(profiles[0].organization, "Bad Inc");
    EXPECT_EQ(profiles[0].user, "_computerlevel");
    EXPECT_EQ(profiles[0].payloadTypes, std::vector<std::string>{"com.apple.ManagedClient.preferences"});
    // Settings are sorted by key, not kept in file order. An array is joined with commas, and a
    // dictionary, which has no short text form, shows as "custom value".
    EXPECT_EQ(profiles[0].browserSettings,
              (std::vector<ThreatProfiles::BrowserSetting>{{"Google Chrome", "ExtensionSettings", "custom value"},
                                                           {"Google Chrome", "HomepageLocation", "http://bad.example/"},
                                                           {"Google Chrome", "RestoreOnStartupURLs", "a, b"}}));
    EXPECT_EQ(profiles[0].digest.size(), 64u);

    // Without a display name the identifier serves as the name.
    EXPECT_EQ(profiles[1].name, "com.bad.safari");
    EXPECT_EQ(profiles[1].payloadTypes, std::vector<std::string>{"com.apple.Safari"});
    EXPECT_EQ(profiles[1].browserSettings,
              (std::vector<ThreatProfiles::BrowserSetting>{{"Safari", "HomePage", "http://s.example"},
                                                           {"Safari", "NewTabBehavior", "4"}}));
    EXPECT_EQ(profiles[2].identifier, "com.bare");
    EXPECT_TRUE(profiles[2].payloadTypes.empty());
    EXPECT_TRUE(profiles[2].browserSettings.empty());

    // An unchanged profile gives the same digest every time; a changed one another.
    EXPECT_EQ(ThreatProfiles::parse(xml)[0].digest, profiles[0].digest);
    std::string edited = xml;
    // The replacement has the same seven characters in length, so the digest has to depend on the
    // content and not just on the size.
    edited.replace(edited.find("Bad Inc"), 7, "Bad Co.");
    EXPECT_NE(ThreatProfiles::parse(edited)[0].digest, profiles[0].digest);

    // Input that cannot be parsed gives an empty list, not an exception.
    EXPECT_TRUE(ThreatProfiles::parse("not a property list").empty());
    EXPECT_TRUE(ThreatProfiles::parse(profilesPlist("")).empty());
}

TEST(ThreatProfiles, OutputLargerThanTheLimitYieldsNoProfiles) {
    const std::string xml = profilesPlist(
        "<key>u</key><array><dict><key>ProfileIdentifier</key><string>p</string>"
        "</dict></array>");
    // Blanks after the closing tag leave the property list valid, so the two checks differ in size
    // alone: 16777215 bytes are parsed, and one more yields nothing.
    const std::string atLimit = xml + std::string(16777215 - xml.size(), ' ');
    EXPECT_EQ(ThreatProfiles::parse(atLimit).size(), 1u);
    EXPECT_TRUE(ThreatProfiles::parse(atLimit + " ").empty());
}

TEST(ThreatProfiles, RemovalGivesGuidanceAndTouchesNothing) {
    CleanItem item;
    item.name = "Search Helper";
    PerformOptions options;
    options.dryRun = true;
    // A dry run returns 0, while a real run has nothing it can remove and throws the guidance as
    // its error, with the item's name in it.
    EXPECT_EQ(ThreatProfiles::remove(item, options), 0);
    options.dryRun = false;
    // Nothing opens here, so the guidance does not say that anything is open.
    EXPECT_EQ(failureOf([&] { ThreatProfiles::remove(item, options); }),
              "This system has no settings for configuration profiles. Remove \u201cSearch Helper\u201d with the "
              "tool that installed it, then scan again.");
}

// ---- Start pages ----

TEST(ThreatHomepages, AddressesReduceToTheirHost) {
    // Blanks around the address, the scheme, the user and password, the port, the path, the query
    // and the fragment are cut off, and the host is put in lower case. An address without a scheme
    // is read up to its first slash. A bracketed IPv6 address keeps its port. A search template
    // that starts with a placeholder, a host with a blank in it and an empty address have no host.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {" https://user:pw@Search.Example.COM:8080/path?q=1#frag \n", "search.example.com"},
        {"bad.example/start", "bad.example"},
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"{google:baseURL}search?q={searchTerms}", std::nullopt},
        {"http://a b.example/", std::nullopt},
        {"http://bücher.example/", "bücher.example"},
        {"", std::nullopt},
    };
    for (const auto& [address, host] : cases) EXPECT_EQ(ThreatHomepages::host(address), host) << address;
}

TEST(ThreatHomepages, ChromiumPreferencesYieldSortedDistinctStartPages) {
    // Parses the preferences and returns just the addresses. On the way it checks that each
    // setting carries the browser name and the file path it was given.
    auto values = [](const std::string& json) {
        std::vector<std::string> result;
        for (const auto& s : ThreatHomepages::chromium(json, "Brave", "com.brave.Browser", "/p/Preferences")) {
            EXPECT_EQ(s.browser, "Brave");
            EXPECT_EQ(s.source, "/p/Preferences");
            result.push_back(s.value);
        }
        return result;
    };
    // The homepage and the first startup address are the same and appear once. The search address
    // counts as a start page too, and the result is in text order, not in the order of the keys.
    EXPECT_EQ(values(R"({"homepage":"http://z.example","session":{"restore_on_startup":4,
        "startup_urls":["http://z.example","http://a.example"]},
        "default_search_provider_data":{"template_url_data":{"url":"http://s.example/?q={searchTerms}"}}})"),
              (std::vector<std::string>{"http://a.example", "http://s.example/?q={searchTerms}", "http://z.example"}));
    // A stored homepage does not count while the new-tab page is set as the homepage.
    EXPECT_TRUE(values(R"({"homepage":"http://z.example","homepage_is_newtabpage":true})").empty());
    // The startup addresses take effect when "restore_on_startup" is 4; with 1 they are ignored
    // even though they are present.
    EXPECT_TRUE(values(R"({"session":{"restore_on_startup":1,"startup_urls":["http://a.example"]}})").empty());
    // One entry that is not a string discards the whole list, including the valid address before
    // it.
    EXPECT_TRUE(values(R"({"session":{"restore_on_startup":4,"startup_urls":["http://a.example",3]}})").empty());
    EXPECT_TRUE(values("[]").empty());
    EXPECT_TRUE(values("{broken").empty());
}

TEST(ThreatHomepages, SafariIsReadFromItsPreferenceFileAndRemovalGivesGuidance) {
    testsupport::FakeMac mac;
    // A missing preference file means no setting, not a failure.
    EXPECT_TRUE(ThreatHomepages::safari(mac.home()).empty());
    const std::string file =
        mac.file(mac.inHome("Library/Containers/com.apple.Safari/Data/Library/Preferences/com.apple.Safari.plist"),
                 testsupport::FakeMac::xmlPropertyList("<key>HomePage</key><string>http://bad.example</string>"));
    EXPECT_EQ(ThreatHomepages::safari(mac.home()),
              (std::vector<ThreatHomepages::Setting>{{"Safari", "com.apple.Safari", "http://bad.example", file}}));

    PerformOptions options;
    CleanItem item;
    // The guidance is chosen by the browser's identifier. The item is left empty here, so the text
    // cannot depend on its name.
    EXPECT_EQ(failureOf([&] { ThreatHomepages::remove(item, "com.apple.Safari", options); }),
              "Change the start page in Safari > Settings > General, then scan again.");
    EXPECT_EQ(failureOf([&] { ThreatHomepages::remove(item, "com.brave.Browser", options); }),
              "Change the start page and search engine in Brave's settings (On startup, Search engine). If the "
              "browser says they are managed by your organization, a policy sets them, and an administrator must "
              "remove that policy first. Then scan again.");
    // An unknown identifier gets general wording in place of a browser's name; just its beginning
    // is compared.
    EXPECT_TRUE(failureOf([&] {
                    ThreatHomepages::remove(item, "org.unknown", options);
                }).starts_with("Change the start page and search engine in the browser's settings"));
    options.dryRun = true;
    EXPECT_EQ(ThreatHomepages::remove(item, "com.apple.Safari", options), 0);
}

}  // namespace
}  // namespace sorvanto
