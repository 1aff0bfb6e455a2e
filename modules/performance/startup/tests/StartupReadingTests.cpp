// Reading what starts: the registrations dump, launch job lists and launchd's answers, and the
// login items of the autostart folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "modules/applications/AppStartupItems.h"
#include "modules/performance/startup/BackgroundItemReader.h"
#include "modules/performance/startup/LaunchJobInspector.h"
#include "modules/performance/startup/LegacyLoginList.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace startup_reading_tests {

using BackgroundItemInventory::InventoryError;
using ErrorKind = InventoryError::Kind;
using testsupport::FakeMac;
using testsupport::StartupWorld;

// The section header without its leading space, which dump() adds. Tests pass another header to
// vary the user.
const char* const kSection = "Records for UID 501 : 12345678-1234-1234-1234-123456789ABC";

// One numbered item in the dump's layout, ending in a line break so that items can be joined with
// +. The URL, generation and bundle identifier are fixed, so two items differ just in the
// arguments, which the duplicate and conflict cases rely on.
std::string item(int number, const std::string& uuid, const std::string& identifier,
                 const std::string& type = "login item (0x4)",
                 const std::string& disposition = "[enabled, allowed, visible, notified] (0x3)",
                 const std::string& name = "Example Sync") {
    return " #" + std::to_string(number) + ":\n                 UUID: " + uuid + "\n                 Name: " + name +
           "\n                 Type: " + type + "\n          Disposition: " + disposition +
           "\n           Identifier: " + identifier +
           "\n                  URL: file:///Applications/Example%20Sync.app/\n           Generation: 1\n"
           "    Bundle Identifier: com.example.sync\n";
}

// Wraps items in a complete section: ruled header, the two status lines and the Items heading. The
// last line break makes the empty line that ends the section, and a dump without it is refused.
std::string dump(const std::string& items, const std::string& header = kSection) {
    return "========================\n " + header +
           "\n========================\n\n ServiceManagement migrated: true\n\n LaunchServices registered: true\n\n"
           " Items:\n\n" +
           items + "\n";
}

// Lower case on purpose: the parser is expected to return UUIDs in upper case.
const std::string kUUID1 = "9c2a1b3e-0000-4000-8000-000000000001";
const std::string kUUID2 = "9C2A1B3E-0000-4000-8000-000000000002";

// Gives the kind of refusal, or nothing when the text parses. An exception of another type is not
// caught and fails the test.
std::optional<ErrorKind> failure(const std::string& text) {
    try {
        BackgroundItemInventory::parse(text);
    } catch (const InventoryError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(StartupRegistrations, AWellFormedDumpGivesItsRecords) {
    const auto snapshot = BackgroundItemInventory::parse(
        dump(item(1, kUUID1, "4.com.example.sync") + item(2, kUUID2, "16.com.example.daemon", "legacy daemon (0x10010)",
                                                          "[disabled, allowed] (0x2)", "(null)")));
    ASSERT_EQ(snapshot.records.size(), 2u);
    const auto& first = snapshot.records[0];
    EXPECT_EQ(first.uid, 501);
    // The dump spelled this UUID in lower case, so comparing UUIDs from different readings does
    // not depend on their spelling.
    EXPECT_EQ(first.uuid, "9C2A1B3E-0000-4000-8000-000000000001");
    EXPECT_EQ(first.kind, BackgroundItemInventory::Kind::loginItem);
    EXPECT_TRUE(first.enabled && first.allowed);
    EXPECT_EQ(first.bundleIdentifier, "com.example.sync");
    const auto& second = snapshot.records[1];
    // The type text was "legacy daemon (0x10010)": the word "legacy" does not make a kind of its
    // own.
    EXPECT_EQ(second.kind, BackgroundItemInventory::Kind::daemon);
    // Enabled and allowed are separate answers: "[disabled, allowed] (0x2)" is a registration that
    // is permitted but switched off.
    EXPECT_FALSE(second.enabled);
    EXPECT_TRUE(second.allowed);
    EXPECT_FALSE(second.name) << "(null) is absent";
    // CRLF line ends read the same.
    std::string crlf;
    // Replaces each line feed with a carriage return and line feed, leaving the other characters
    // as they are.
    for (char c : dump(item(1, kUUID1, "4.com.example.sync")))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(BackgroundItemInventory::parse(crlf).records.size(), 1u);
    EXPECT_TRUE(BackgroundItemInventory::parse(dump("")).records.empty()) << "an empty items list";
}

TEST(StartupRegistrations, AnythingNotFullyUnderstoodIsRefused) {
    const std::string good = item(1, kUUID1, "4.com.example.sync");
    // One text and the refusal it should cause. An empty `expected` means the text must parse, so
    // near misses that are valid sit beside the invalid ones.
    struct Case {
        std::string name;
        std::string text;
        std::optional<ErrorKind> expected;
    };
    std::string unterminated = dump(good);
    // Drops the last line break, so the text stops right after the item's own last line and a
    // cut-off dump cannot pass for a full one.
    unterminated.pop_back();
    // Faults in the section's frame, such as its header, status lines or stray text, give
    // unsupportedFormat; faults inside one item give malformedRecord; well-formed records that
    // contradict each other give conflictingRecords. The disposition words must match the number:
    // enabled is bit 0x1 and allowed 0x2, so "[enabled, allowed] (0x1)" lacks a bit and is
    // refused. A short "#2: name" line is valid just under its "Embedded Item Identifiers:"
    // heading; elsewhere it looks like a broken item. An exact repeat of a record is accepted, but
    // one extra line under the same UUID makes it a conflict.
    const std::vector<Case> cases = {
        {"no final empty line", unterminated, ErrorKind::unsupportedFormat},
        {"leading zero uid", dump(good, "Records for UID 0501 : 12345678-1234-1234-1234-123456789ABC"),
         ErrorKind::unsupportedFormat},
        {"signed uid", dump(good, "Records for UID +501 : 12345678-1234-1234-1234-123456789ABC"),
         ErrorKind::unsupportedFormat},
        {"uid -2", dump(good, "Records for UID -2 : 12345678-1234-1234-1234-123456789ABC"), std::nullopt},
        {"uid -3", dump(good, "Records for UID -3 : 12345678-1234-1234-1234-123456789ABC"),
         ErrorKind::unsupportedFormat},
        {"header without UUID", dump(good, "Records for UID 501 : nothing"), ErrorKind::unsupportedFormat},
        {"missing registration line",
         " Records for UID 501 : 12345678-1234-1234-1234-123456789ABC\n ServiceManagement migrated: true\n Items:\n\n",
         ErrorKind::unsupportedFormat},
        {"item gap", dump(good + item(3, kUUID2, "x")), ErrorKind::malformedRecord},
        {"empty item", dump(" #1:\n" + item(2, kUUID2, "x")), ErrorKind::malformedRecord},
        {"no Name line",
         dump(" #1:\n UUID: " + kUUID1 +
              "\n Type: agent (0x8)\n Disposition: [enabled] (0x1)\n"
              " Identifier: a\n URL: (null)\n Generation: 1\n"),
         ErrorKind::malformedRecord},
        {"legacy daemon number", dump(item(1, kUUID1, "a", "daemon (0x10010)")), std::nullopt},
        {"type without number", dump(item(1, kUUID1, "a", "daemon")), ErrorKind::malformedRecord},
        {"enabled and disabled", dump(item(1, kUUID1, "a", "agent (0x8)", "[enabled, disabled] (0x1)")),
         ErrorKind::malformedRecord},
        {"allowed alone", dump(item(1, kUUID1, "a", "agent (0x8)", "[allowed] (0x2)")), ErrorKind::malformedRecord},
        {"bits disagree", dump(item(1, kUUID1, "a", "agent (0x8)", "[enabled, allowed] (0x1)")),
         ErrorKind::malformedRecord},
        {"entry line without its list", dump(good + " #2: 4.com.example.helper\n"), ErrorKind::malformedRecord},
        {"entry line in its list", dump(good + " Embedded Item Identifiers:\n #1: 4.com.example.helper\n"),
         std::nullopt},
        {"same record twice", dump(good + item(2, kUUID1, "4.com.example.sync")), std::nullopt},
        {"same uuid, one line differs", dump(good + item(2, kUUID1, "4.com.example.sync") + " Extra: 1\n"),
         ErrorKind::conflictingRecords},
        {"one identifier under two uuids", dump(good + item(2, kUUID2, "4.com.example.sync")),
         ErrorKind::conflictingRecords},
        {"text before the first section", "hello\n" + dump(good), ErrorKind::unsupportedFormat},
        {"a NUL", dump(good) + std::string(1, '\0') + "\n\n", ErrorKind::unsupportedFormat},
    };
    // The case name is printed on failure, since the line number is the same for the whole table.
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.expected) << c.name;
    // The same identifier under two users is two records.
    const auto two =
        BackgroundItemInventory::parse(dump(good) + dump(item(1, kUUID1, "4.com.example.sync"),
                                                         "Records for UID 502 : 12345678-1234-1234-1234-123456789ABC"));
    // The UUID is repeated as well, so the user's number must be part of what identifies a record.
    EXPECT_EQ(two.records.size(), 2u);
}

TEST(StartupRegistrations, TheStoredSnapshotIsOnlyTakenWhileFresh) {
    // The snapshot is held outside any one test, so one left by an earlier test would satisfy the
    // capture that has to throw.
    BackgroundItemInventory::clearStored();
    const auto now = [] { return std::chrono::system_clock::now(); };
    // Where the dump tool exists, nothing read yet asks for a reading.
    EXPECT_THROW(BackgroundItemInventory::capture(now, "/bin/sh"), InventoryError);
    // Where it does not, as on this system, there are no registrations and nothing to ask.
    EXPECT_TRUE(BackgroundItemInventory::capture(now, "/nonexistent/dump-tool").records.empty());
    // The default arguments look for the real dump tool, so this line holds on a system that has
    // none.
    EXPECT_TRUE(BackgroundItemInventory::capture().records.empty());
    // Without the dump tool there is nothing to read, and nobody is asked.
    bool asked = false;
    // The runner callback just notes that it was called. With the tool missing, the reading must
    // fail before reaching it, or the user would be asked for rights that lead nowhere.
    try {
        BackgroundItemInventory::readRegistrations([] { return std::chrono::system_clock::now(); },
                                                   [&](const PrivilegedRunner::Batch&) {
                                                       asked = true;
                                                       return PrivilegedRunner::ScriptResult{};
                                                   },
                                                   "/nonexistent/dump-tool");
        // Returns from the test at once if nothing was thrown.
        FAIL();
    } catch (const InventoryError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::unavailable);
    }
    EXPECT_FALSE(asked);
}

TEST(StartupLaunchJobs, LaunchdAnswersAreReadAsTheyMean) {
    using LaunchJobInspector::LoadState;
    // The exit status is judged before the text: 113 means not loaded, and another nonzero status
    // is unknown even when the output says "state = running".
    EXPECT_EQ(LaunchJobInspector::parseLoadState(113, ""), LoadState::notLoaded);
    EXPECT_EQ(LaunchJobInspector::parseLoadState(1, "state = running"), LoadState::unknown);
    EXPECT_EQ(LaunchJobInspector::parseLoadState(0, "job = {\n    state = running\n}"), LoadState::running);
    // With status 0, a state other than running, or no output at all, still means launchd knows
    // the job.
    EXPECT_EQ(LaunchJobInspector::parseLoadState(0, "job = {\n    state = waiting\n}"), LoadState::loaded);
    EXPECT_EQ(LaunchJobInspector::parseLoadState(0, ""), LoadState::loaded);
    const auto disabled = LaunchJobInspector::parseDisabled(
        "disabled services = {\n\t\"com.example.a\" => disabled\n\t\"com.example.b\" => enabled\n"
        "\t\"com.example.c\" => maybe\n\t\"com.example.b\" => true\n}");
    // True means disabled. "com.example.b" is listed as enabled and later as true, and ends up
    // disabled; "com.example.c" has a word that is not understood and is left out instead of being
    // given a guess.
    EXPECT_EQ(disabled, (std::map<std::string, bool>{{"com.example.a", true}, {"com.example.b", true}}));

    LaunchJobInspector::Job job;
    job.runAtLoad = job.keepAlive = true;
    EXPECT_EQ(LaunchJobInspector::statusSummary(LoadState::running, false, job, true),
              "Running \u00B7 Starts with the computer \u00B7 Restarts automatically");
    // Being turned off outranks the running state, which is not mentioned.
    EXPECT_EQ(LaunchJobInspector::statusSummary(LoadState::running, true, {}, false), "Turned off in launchd");
    // An unknown state adds no words, and a job without start or restart flags adds none either,
    // so the summary is empty.
    EXPECT_EQ(LaunchJobInspector::statusSummary(LoadState::unknown, false, {}, false), "");
}

// The test framework builds a new object for each test, so each one starts with fresh folders, and
// the destructor puts the paths back even after a fatal assertion.
class StartupJobLists : public ::testing::Test, public StartupWorld {};

TEST_F(StartupJobLists, JobListsAreReadAsLaunchdReadsThem) {
    // Takes the body of the property list alone and returns the new file's path, ready to pass to
    // a reader.
    auto write = [&](const std::string& name, const std::string& body) {
        return mac.file(agents + "/" + name, FakeMac::xmlPropertyList(body));
    };
    const auto unlabelled =
        LaunchJobInspector::job(write("com.example.nolabel.plist", "<key>Program</key><string>tool</string>"));
    ASSERT_TRUE(unlabelled);
    // With no Label key, the label is the file name without ".plist".
    EXPECT_EQ(unlabelled->label, "com.example.nolabel");
    EXPECT_FALSE(unlabelled->resolvedProgram) << "a relative program";
    // A Label that is present but empty refuses the list; the file name fallback is for a missing
    // key.
    EXPECT_FALSE(LaunchJobInspector::job(write("empty.plist", "<key>Label</key><string></string>")));
    const auto arguments = LaunchJobInspector::job(
        write("args.plist",
              "<key>ProgramArguments</key><array><integer>1</integer><string>/bin/sh</string>"
              "<string>-c</string></array><key>KeepAlive</key><dict><key>SuccessfulExit</key><false/>"
              "</dict>"));
    ASSERT_TRUE(arguments);
    // The integer in front is skipped, so "/bin/sh" moves to first place and, with no Program key,
    // becomes the declared program.
    EXPECT_EQ(arguments->arguments, (std::vector<std::string>{"/bin/sh", "-c"}));
    EXPECT_EQ(arguments->declaredProgram, "/bin/sh");
    EXPECT_TRUE(arguments->keepAlive) << "a dictionary with an entry, even one saying false";
    // An empty dictionary sets no condition for restarting, so it does not count as keep-alive.
    EXPECT_FALSE(LaunchJobInspector::job(write("emptydict.plist", "<key>KeepAlive</key><dict/>"))->keepAlive);

    // The owning application: the outer bundle, its main executable opening it.
    const std::string bundle =
        mac.app(mac.system("/Applications"), {.name = "Outer", .bundleIdentifier = "com.example.outer"});
    // A login item nested in an application: two ".app" folders lie on this path, and the owner
    // must be the outer one.
    const std::string inner =
        mac.file(bundle + "/Contents/Library/LoginItems/Inner.app/Contents/MacOS/Inner", "x", 0755);
    LaunchJobInspector::Job helperJob;
    helperJob.declaredProgram = inner;
    const auto owner = LaunchJobInspector::owningApplication(helperJob);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->path, SafetyGuard::resolveFully(bundle));
    // The program belongs to the nested bundle and is not Outer's main executable, so starting it
    // does not open Outer.
    EXPECT_FALSE(owner->launchesApplication);
    LaunchJobInspector::Job plain;
    plain.declaredProgram = mac.file(mac.system("/opt/.app/tool"), "x", 0755);
    // With nothing before ".app" the folder has no application name and is not taken for a bundle.
    EXPECT_FALSE(LaunchJobInspector::owningApplication(plain)) << "a component named just .app";

    // The service record: domain and administrator flag by folder; links, BundleProgram and a
    // folder as program refused; a missing program accepted.
    const std::string tool = program("svc");
    // The same runnable program serves several of the reads below, so their results differ by
    // folder or by the one key that changes.
    const auto user = LaunchServiceReader::read(plist(agents, "com.example.u", tool), {}, mac.home());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->domain, "gui/" + std::to_string(::getuid()));
    EXPECT_FALSE(user->requiresAdministrator);
    const auto system = LaunchServiceReader::read(plist(systemAgents, "com.example.s", tool), {}, mac.home());
    // Agents in the system-wide folder run in the user's own domain, yet changing their files
    // needs an administrator. The leading test of `system` guards the dereferences after it.
    EXPECT_TRUE(system && system->requiresAdministrator && system->domain == user->domain);
    const auto daemon = LaunchServiceReader::read(plist(daemons, "com.example.d", tool), {}, mac.home());
    EXPECT_TRUE(daemon && daemon->domain == "system" && daemon->requiresAdministrator);
    // A job can outlive its program, and such a leftover must still be readable to be dealt with.
    EXPECT_TRUE(LaunchServiceReader::read(plist(agents, "com.example.gone", "/opt/none/tool"), {}, mac.home()));
    // The /opt folder exists here because program() and the ".app" case put files below it. Were
    // it missing, this would be the accepted case above and not a folder used as program.
    EXPECT_FALSE(LaunchServiceReader::read(plist(agents, "com.example.dir", mac.system("/opt")), {}, mac.home()));
    // The program itself is valid, which leaves BundleProgram as the reason for the refusal.
    EXPECT_FALSE(LaunchServiceReader::read(
        plist(agents, "com.example.bp", tool, "<key>BundleProgram</key><string>x</string>"), {}, mac.home()));
    // The link leads to the job list that was accepted first in this group, so the link alone
    // causes the refusal.
    EXPECT_FALSE(LaunchServiceReader::read(mac.symlink(agents + "/com.example.u.plist", agents + "/link.plist"), {},
                                           mac.home()));
}

TEST_F(StartupJobLists, LoginItemsOfTheAutostartFolder) {
    const std::string chat = program("chat");
    autostartEntry("chat.desktop", "Chat", chat);
    // Same program as the Chat entry, so what keeps this one out of the list is Hidden=true.
    mac.file(autostart + "/off.desktop",
             "[Desktop Entry]\nType=Application\nName=Off\nExec=" + chat + "\nHidden=true\n");
    mac.file(autostart + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.com\n");
    const auto entries = LegacyLoginList::capture(loginBackend());
    ASSERT_EQ(entries.size(), 1u) << "switched-off entries and links are not login items";
    EXPECT_EQ(entries[0].name, "Chat");
    // The " --quiet" argument written by autostartEntry is gone, leaving the program's path.
    EXPECT_EQ(entries[0].canonicalPath, chat);
    EXPECT_TRUE(AppStartupItems::isActionable(entries[0]));

    // Removing one that is already gone succeeds; restoring adds it with its own name and path.
    LegacyLoginList::remove(entries[0], loginBackend());
    LegacyLoginList::remove(entries[0], loginBackend());
    // The switched-off entry and the web link are still in the folder, but neither counts as a
    // login item.
    EXPECT_TRUE(LegacyLoginList::capture(loginBackend()).empty());
    // The quotation marks in the name must survive being written to an entry and read back.
    LegacyLoginItems::Entry fresh{"Fresh \"one\"", program("fresh"), "", false};
    // Set in a second step because the path is known only once program() has returned. The entry
    // must equal what capture gives, and for this unlinked file both paths are the same.
    fresh.canonicalPath = fresh.path;
    LegacyLoginList::restore(fresh, loginBackend());
    // Restoring an item that is already there must not add a second entry; the count below checks
    // this.
    LegacyLoginList::restore(fresh, loginBackend());
    const auto after = LegacyLoginList::capture(loginBackend());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], fresh);
    // The desktop has no "open hidden": such an item cannot be put back as it was.
    LegacyLoginItems::Entry hidden{"Hidden", chat, chat, true};
    // The call throws instead of adding the item in plain form, which would change how it opens.
    EXPECT_THROW(LegacyLoginList::restore(hidden, loginBackend()), LoginItemsFailure);

    // Two entries that cannot be told apart.
    autostartEntry("fresh-copy.desktop", fresh.name, fresh.path);
    // Name and path are what tell items apart, so with two equal ones a removal could not know
    // which was meant; the whole capture fails.
    EXPECT_THROW(LegacyLoginList::capture(loginBackend()), LoginItemsFailure);
    // Neither a readable list nor System Events.
    LegacyLoginList::Backend none;
    // The session list is left unset, so no source remains and the failure is reported. An empty
    // result would wrongly mean that nothing opens at login.
    none.systemEventsAllowed = [] { return false; };
    EXPECT_THROW(LegacyLoginList::capture(none), LoginItemsFailure);
}

// The one way the desktop's list is unavailable is an autostart folder that cannot be opened (here
// a file stands where the folder belongs): the user is told that, in this computer's terms.
TEST(StartupLoginItemsOnLinux, AnAutostartFolderThatCannotBeOpenedIsSaidSo) {
    testsupport::FakeLinux linux;
    // A plain file at the folder's path makes opening it as a folder fail, also for a user whom
    // permissions would not stop.
    linux.file(linux.autostartFolder(), "not a folder");
    LegacyLoginList::Backend backend;
    backend.sessionList = LegacyLoginList::autostartList(linux.autostartFolder());
    backend.systemEventsAllowed = [] { return false; };
    try {
        LegacyLoginList::capture(backend);
        // Reached when capture returned normally; without it, a missing exception would let the
        // test pass.
        ADD_FAILURE() << "an unreadable list was captured";
    } catch (const LoginItemsFailure& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find("folder of apps that open at login could not be opened"), std::string::npos) << text;
        // These words belong to the Mac's settings and would send a Linux user looking for
        // something that is not there.
        for (const char* otherPlatform : {"Automation", "System Events", "General"}) {
            EXPECT_EQ(text.find(otherPlatform), std::string::npos) << text;
        }
    }
}

// An entry's program is the one its Exec starts, as the session starts it: past `env` and its
// assignments, a bare name found in PATH.
TEST(StartupLoginItemsOnLinux, TheProgramIsWhatExecStartsPastEnv) {
    testsupport::FakeLinux linux;
    // This one lies in the system's program folder and is started by bare name; the other is in
    // the home and is given by full path.
    const auto tool = linux.program(linux.system("/usr/bin/tray-tool"));
    const auto own = linux.program(linux.inHome(".local/bin/notes"));
    // In "env GDK_BACKEND=x11 tray-tool --tray", the reader passes over env and the assignment and
    // looks up tray-tool. In the second case -u takes the next word as its value, so skipping just
    // the option would make DISPLAY the program. Quotation marks around a path are removed, and
    // trailing arguments or field codes such as %U are ignored.
    const struct {
        const char* name;
        std::string exec;
        std::string program;
    } cases[] = {
        {"Env", "env GDK_BACKEND=x11 tray-tool --tray", tool},
        {"Env path", "/usr/bin/env -u DISPLAY LANG=C " + own + " %U", own},
        {"Quoted", "\"" + own + "\" --hidden", own},
        {"Bare", "tray-tool", tool},
    };
    for (const auto& c : cases) {
        linux.autostartEntry({.id = c.name, .name = c.name, .exec = c.exec});
    }
    // PATH points at the fake system's folders until the test ends, so a bare name cannot match a
    // program installed on the real machine.
    testsupport::ScopedEnvironment path(std::map<std::string, std::string>{{"PATH", linux.searchPath()}});
    LegacyLoginList::Backend backend;
    backend.sessionList = LegacyLoginList::autostartList(linux.autostartFolder());
    std::map<std::string, std::string> programs;
    for (const auto& entry : LegacyLoginList::capture(backend)) programs[entry.name] = entry.path;
    // Indexing a name that was not captured gives an empty path, so a lost entry shows up as a
    // mismatch naming its Exec line.
    for (const auto& c : cases) EXPECT_EQ(programs[c.name], c.program) << c.exec;
}

// The desktop's login scripts (run at login, sourced into the session, run at its end) are login
// items of the live list, beside the autostart entries.
TEST(StartupLoginItemsOnLinux, TheDesktopsLoginScriptsAreListed) {
    testsupport::FakeLinux linux;
    const auto tool = linux.program(linux.inHome(".local/bin/notes"));
    linux.autostartEntry({.id = "notes", .name = "Notes", .exec = tool});
    const std::string config = linux.configHome();
    const auto login = linux.program(config + "/autostart-scripts/mount-shares");
    const auto sourced = linux.file(config + "/plasma-workspace/env/path.sh", "export PATH=$HOME/bin:$PATH\n");
    const auto shutdown = linux.program(config + "/plasma-workspace/shutdown/sync.sh");
    // In this folder the executable bit decides: the script beside it has the bit and is listed,
    // this file is not.
    linux.file(config + "/autostart-scripts/readme.txt", "not executable: not run");
    // Sourced files need no executable bit, as path.sh shows, so here the .sh ending has to tell
    // scripts from other files.
    linux.file(config + "/plasma-workspace/env/notes.txt", "not sourced");
    // Must be in place before live() is called, so that the live list looks in the fake home and
    // not in that of the person running the tests.
    testsupport::ScopedEnvironment session(linux.environment());
    std::map<std::string, std::string> listed;
    for (const auto& entry : LegacyLoginList::capture(LegacyLoginList::Backend::live())) {
        listed[entry.name] = entry.path;
    }
    // Comparing the whole map also proves that the two text files were left out.
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"Notes", tool}, {"mount-shares", login}, {"path.sh", sourced}, {"sync.sh", shutdown}}));
}

TEST(StartupLoginScripts, ScriptsQuoteTheirValuesAndResultsAreSorted) {
    LegacyLoginItems::Entry entry{"A \"quoted\\ name", "/Applications/A.app", "/Applications/A.app", true};
    const auto removal = LegacyLoginList::removalScript(entry);
    EXPECT_EQ(removal.substr(0, removal.find('\n')), "set expectedName to \"A \\\"quoted\\\\ name\"");
    // The hidden flag is written as a bare true, and the comparison that follows heeds case, so an
    // item whose name differs in capitals is not removed.
    EXPECT_NE(removal.find("set expectedHidden to true\nconsidering case"), std::string::npos);

    LegacyLoginList::ScriptValue list{"list", 0, false, "", {}};
    // One item with a name and a path but no third value, which is read as not hidden.
    list.items.push_back({"list", 0, false, "", {{"utxt", 0, false, "A", {}}, {"utxt", 0, false, "/a", {}}}});
    EXPECT_FALSE(LegacyLoginList::parse(list)[0].hidden);
    // A number where the hidden flag belongs is refused, not read as true, because a wrong flag
    // would be saved with the item and used when it is restored.
    list.items[0].items.push_back({"long", 1, false, "", {}});
    EXPECT_THROW(LegacyLoginList::parse(list), LoginItemsFailure);

    // Returns the failure's text, or an empty string when parsing succeeds, so that wordings can
    // be compared directly.
    auto kindOf = [](std::optional<int> number, std::optional<std::string> message) {
        try {
            LegacyLoginList::parseLoginItems(std::nullopt, number, message);
        } catch (const LoginItemsFailure& failure) {
            return std::string(failure.what());
        }
        return std::string();
    };
    // This error number gets advice on allowing access, not the script's own message.
    EXPECT_NE(kindOf(-1743, "denied").find("Allow Sorvanto"), std::string::npos);
    // Without a message from the script, the text falls back to the error number so that the cause
    // is not lost.
    EXPECT_EQ(kindOf(5, std::nullopt), "Login items could not be read: the login item script stopped with error 5");
    // Empty output without an error is a real answer: there are no login items.
    EXPECT_TRUE(LegacyLoginList::parseLoginItems("", std::nullopt, std::nullopt).empty());
    // Each line is cut at its first tab, so "A\t/p\tq" gives the name A and the path "/p\tq". A
    // line with an empty name is dropped, and "B", which has no tab, keeps an empty path.
    EXPECT_EQ(LegacyLoginList::parseLoginItems("A\t/p\tq\n\tdropped\nB", std::nullopt, std::nullopt),
              (std::vector<LegacyLoginList::LoginItem>{{"A", "/p\tq"}, {"B", ""}}));
}

}  // namespace startup_reading_tests
}  // namespace sorvanto
