// The user's systemd units as background items: listed from the enabling links, switched off and
// on through the user manager with the recovery journal, and removed; on a Linux-shaped home with
// a stand-in systemctl that can do what the real one does (edit the links itself, reach a manager
// only where one runs), and once with the real tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "model/SafetyGuard.h"
#include "modules/cleanup/BrokenDesktopStartup.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "modules/performance/startup/LegacyLoginList.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/StartupRecoveryStore.h"
#include "platform/UserUnits.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/CommandRunner.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace {

using testsupport::FakeLinux;
using testsupport::UserUnitSpec;

// `systemctl --user` over the unit folder of $XDG_CONFIG_HOME. Like the real tool on a system not
// started by systemd, enable and disable edit the links themselves (enable follows the unit's
// WantedBy=, and does nothing for a unit without one); everything that needs the manager fails
// with the real tool's message unless the file "manager" beside the script says one runs. The
// manager's running units are the lines of "active"; every call is appended to "calls".
constexpr const char* kSystemctl = R"SH(#!/bin/sh
here=${0%/*}
printf '%s\n' "$*" >>"$here/calls"
[ "$1" = "--user" ] || exit 1
shift
units="$XDG_CONFIG_HOME/systemd/user"
nobus() { echo "Failed to connect to bus: No medium found" >&2; exit 1; }
verb=$1
shift
[ "$1" = "--" ] && shift
case "$verb" in
is-active)
    [ -f "$here/manager" ] || nobus
    if /usr/bin/grep -qx -- "$1" "$here/active" 2>/dev/null; then echo active; exit 0; fi
    echo inactive; exit 3 ;;
enable)
    file=
    for folder in "$units" "$VENDOR"; do [ -f "$folder/$1" ] && { file="$folder/$1"; break; }; done
    [ -n "$file" ] || { echo "Failed to enable unit: Unit file $1 does not exist." >&2; exit 1; }
    for target in $(/usr/bin/sed -n 's/^WantedBy=//p' "$file"); do
        /usr/bin/mkdir -p "$units/$target.wants"
        [ -L "$units/$target.wants/$1" ] || /usr/bin/ln -s "$file" "$units/$target.wants/$1"
    done
    exit 0 ;;
disable)
    for link in "$units"/*.wants/"$1" "$units"/*.requires/"$1"; do [ -L "$link" ] && /usr/bin/rm -f "$link"; done
    exit 0 ;;
start)
    [ -f "$here/manager" ] || nobus
    echo "$1" >>"$here/active"; exit 0 ;;
stop)
    [ -f "$here/manager" ] || nobus
    /usr/bin/grep -vx -- "$1" "$here/active" >"$here/active.new"; /usr/bin/mv "$here/active.new" "$here/active"; exit 0 ;;
daemon-reload)
    [ -f "$here/manager" ] || nobus
    exit 0 ;;
esac
exit 1
)SH";

class UserUnitItems : public ::testing::Test {
protected:
    FakeLinux linux;
    std::string tools;
    std::string folder;
    std::shared_ptr<StartupRecoveryStore> store;
    PerformOptions options;

    void SetUp() override {
        platform::SystemPaths::setCurrent({linux.root()});
        tools = linux.folder(linux.system("/fake-systemd"));
        linux.file(tools + "/systemctl", kSystemctl, 0755);
        folder = linux.userUnitsFolder();
        linux.folder(folder);
        store = std::make_shared<StartupRecoveryStore>(SafetyGuard::resolveFully(linux.home()) +
                                                       "/.local/share/sorvanto/StartupRecovery");
        options.home = linux.home();
    }
    void TearDown() override { platform::SystemPaths::setCurrent({"/"}); }

    void startManager(const std::vector<std::string>& active) const {
        linux.file(tools + "/manager", "");
        std::string lines;
        for (const auto& unit : active) lines += unit + "\n";
        linux.file(tools + "/active", lines);
    }
    std::string calls() const { return testsupport::readText(tools + "/calls"); }

    // The stand-in, run with the session's environment of the fake home.
    platform::UserUnits::Manager manager() const {
        platform::UserUnits::Manager manager;
        const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + linux.configHome(),
                                                      "VENDOR=" + linux.vendorUnitsFolder()};
        manager.systemctl = [=, tool = tools + "/systemctl"](const std::vector<std::string>& arguments,
                                                             const std::string&) {
            std::vector<std::string> full = environment;
            full.push_back(tool);
            full.push_back("--user");
            full.insert(full.end(), arguments.begin(), arguments.end());
            return CommandRunner::run("/usr/bin/env", full, 20).status == 0;
        };
        manager.isActive = [run = manager.systemctl, tools = tools](const std::string& unit,
                                                                    const std::string& at) -> std::optional<bool> {
            // The manager's answer, as the live reading takes it (no manager: no answer).
            if (!std::filesystem::exists(tools + "/manager")) {
                (void)run({"is-active", "--", unit}, at);
                return std::nullopt;
            }
            return run({"is-active", "--", unit}, at);
        };
        return manager;
    }

    StartupRecoveryActions::Operations operations() const {
        StartupRecoveryActions::Operations operations;
        operations.units = manager();
        operations.trash = [](const std::string& path, const std::string& home) {
            platform::Trash::moveToTrash(path, home);
        };
        return operations;
    }

    std::vector<CleanCategory> scan() const {
        LaunchItemsScanner scanner(false);
        scanner.captureInventory = [] { return BackgroundItemInventory::Snapshot{}; };
        scanner.sources = [](const std::string&) { return std::vector<LaunchSource>{}; };
        scanner.unitIsActive = manager().isActive;
        scanner.store = store;
        ScanContext context;
        context.home = linux.home();
        return scanner.scan(context, [](const ProgressUpdate&) {});
    }
    std::map<std::string, CleanItem> listed(const std::string& categoryID) const {
        std::map<std::string, CleanItem> items;
        for (const auto& category : scan()) {
            if (category.id != categoryID) continue;
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) items.emplace(item.id, item);
            }
        }
        return items;
    }
    std::string wants(const std::string& name) const { return folder + "/default.target.wants/" + name; }
    static bool isLink(const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    std::string onlyRecordID() const {
        const auto records = store->records();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? "" : records.front().id;
    }
};

TEST_F(UserUnitItems, EnabledServicesTimersAndVendorUnitsAreListedWithTheirFacts) {
    const auto sync = linux.program(linux.inHome(".local/bin/sync-notes"));
    linux.userUnit({.name = "notes.service", .description = "Notes Sync", .execStart = sync + " --watch"});
    linux.userUnit({.name = "gone.service", .description = "Old Helper", .execStart = "/opt/old/helper"});
    linux.userUnit({.name = "quiet.service", .description = "Quiet", .execStart = "/bin/true", .enabled = false});
    linux.userUnit({.name = "backup.service", .description = "Backup", .execStart = "/usr/bin/true", .wantedBy = {}});
    linux.file(folder + "/backup.timer", "[Unit]\nDescription=Nightly Backup\n[Timer]\nOnCalendar=daily\n");
    linux.symlink(folder + "/backup.timer", folder + "/timers.target.wants/backup.timer");
    linux.program(linux.system("/usr/bin/true"));
    linux.vendorUserUnit({.name = "indexer.service", .description = "File Indexer", .execStart = "/usr/bin/true"});
    linux.symlink(folder + "/missing.service", wants("missing.service"));
    startManager({"notes.service"});

    const auto items = listed("backgroundItems");
    ASSERT_EQ(items.size(), 4u);
    const auto& notes = items.at("unit:notes.service");
    EXPECT_EQ(notes.name, "Notes Sync");
    EXPECT_EQ(notes.detail, "Running \u00B7 Starts at login \u00B7 ~/.local/bin/sync-notes");
    EXPECT_EQ(notes.paths, std::vector<std::string>{wants("notes.service")});
    EXPECT_EQ(notes.allowedRoot, folder);
    EXPECT_TRUE(notes.alternateAction.has_value());
    EXPECT_EQ(items.at("unit:gone.service").detail,
              "Program is missing \u00B7 Not running \u00B7 Starts at login \u00B7 /opt/old/helper");
    EXPECT_TRUE(items.at("unit:gone.service").tags.count("launch:missingProgram"));
    EXPECT_EQ(items.at("unit:backup.timer").detail, "Not running \u00B7 Starts on a schedule \u00B7 /usr/bin/true");
    const auto& indexer = items.at("unit:indexer.service");
    EXPECT_EQ(indexer.detail, "Not running \u00B7 Starts at login \u00B7 /usr/bin/true \u00B7 Installed by a package");
    EXPECT_FALSE(indexer.alternateAction.has_value());  // a package's unit is only switched off
    for (const auto& [id, item] : items) EXPECT_FALSE(item.selectedByDefault) << id;
}

// The note says how a user service is switched off and what Re-enable checks, with no word of a
// launch file where none is listed.
TEST_F(UserUnitItems, TheNoteSaysHowAUserServiceIsSwitchedAndChecked) {
    linux.userUnit({.name = "notes.service", .description = "Notes", .execStart = "/bin/true"});
    std::optional<std::string> note;
    for (const auto& category : scan()) {
        if (category.id == "backgroundItems") note = category.note;
    }
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "Disable switches a user service off through the user's service manager, which takes away its links in "
              "the unit folder; the unit file stays where it is. Sorvanto records those links and a checksum of the "
              "unit file, and Re-enable puts the links back only while the unit file is unchanged and they lead to "
              "it. Remove moves a unit file of your own to the Trash. The system's own services are not listed.");
}

// A program named through the unit's specifiers is looked for where the manager would start it.
TEST_F(UserUnitItems, AProgramNamedThroughTheHomeSpecifierIsFoundOrMissingThere) {
    linux.program(linux.inHome(".local/bin/present"));
    linux.userUnit({.name = "gone.service", .description = "Gone", .execStart = "%h/.local/bin/tool"});
    linux.userUnit({.name = "here.service", .description = "Here", .execStart = "%h/.local/bin/present --watch"});
    startManager({});
    const auto items = listed("backgroundItems");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("unit:gone.service").detail,
              "Program is missing \u00B7 Not running \u00B7 Starts at login \u00B7 ~/.local/bin/tool");
    EXPECT_TRUE(items.at("unit:gone.service").tags.count("launch:missingProgram"));
    EXPECT_EQ(items.at("unit:here.service").detail, "Not running \u00B7 Starts at login \u00B7 ~/.local/bin/present");
}

TEST_F(UserUnitItems, DisablingAndReEnablingRoundTripThroughTheManagerAndTheJournal) {
    struct Case {
        const char* name;
        bool manager;
        const char* after;  // the manager's calls after the switches
        // The enabling link as the user wrote it by hand (the manager writes an absolute one).
        const char* wantsTarget = nullptr;
    };
    const Case cases[] = {
        {"a running manager", true,
         "--user disable -- notes.service\n--user stop -- notes.service\n"
         "--user enable -- notes.service\n--user daemon-reload\n"
         "--user start -- notes.service\n"},
        {"no manager", false,
         "--user disable -- notes.service\n--user enable -- notes.service\n"
         "--user daemon-reload\n"},
        {"a relative link made by hand", false,
         "--user disable -- notes.service\n--user enable -- notes.service\n"
         "--user daemon-reload\n",
         "../notes.service"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(tools + "/manager");
        std::filesystem::remove_all(store->root());
        const auto file = linux.userUnit({.name = "notes.service", .description = "Notes", .execStart = "/bin/true"});
        // A link made by hand, which the unit's [Install] section does not name.
        linux.symlink(file, folder + "/graphical-session.target.wants/notes.service");
        if (test.wantsTarget) {
            std::filesystem::remove(wants("notes.service"));
            linux.symlink(test.wantsTarget, wants("notes.service"));
        }
        const std::string wantsTarget = std::filesystem::read_symlink(wants("notes.service"));
        if (test.manager) startManager({"notes.service"});

        const auto item = listed("backgroundItems").at("unit:notes.service");
        ASSERT_EQ(item.paths.size(), 2u);
        std::filesystem::remove(tools + "/calls");
        StartupRecoveryActions::disableUnit(item, options, store, operations());
        EXPECT_FALSE(isLink(wants("notes.service")));
        EXPECT_FALSE(isLink(folder + "/graphical-session.target.wants/notes.service"));
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(listed("backgroundItems").count("unit:notes.service"), 0u);
        const auto disabled = listed("disabledBackgroundItems");
        ASSERT_EQ(disabled.size(), 1u);
        EXPECT_EQ(store->records().front().state, StartupRecoveryStore::State::disabled);

        StartupRecoveryActions::enable(onlyRecordID(), options, store, operations());
        EXPECT_TRUE(isLink(wants("notes.service")));
        EXPECT_TRUE(isLink(folder + "/graphical-session.target.wants/notes.service"));
        EXPECT_EQ(std::filesystem::read_symlink(folder + "/graphical-session.target.wants/notes.service"), file);
        EXPECT_EQ(std::filesystem::read_symlink(wants("notes.service")), wantsTarget);
        EXPECT_EQ(store->records().front().state, StartupRecoveryStore::State::enabled);
        EXPECT_TRUE(listed("disabledBackgroundItems").empty());
        std::string after = calls();
        // Only the switching calls, not the scans' questions.
        std::string switching;
        std::istringstream lines(after);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("is-active") == std::string::npos) switching += line + "\n";
        }
        EXPECT_EQ(switching, test.after);
        if (test.manager) {
            EXPECT_EQ(testsupport::readText(tools + "/active"), "notes.service\n");
        }
        // Back as it was, it switches off again.
        StartupRecoveryActions::disableUnit(listed("backgroundItems").at("unit:notes.service"), options, store,
                                            operations());
        EXPECT_FALSE(isLink(wants("notes.service")));
        std::filesystem::remove_all(folder);
        linux.folder(folder);
    }
}

TEST_F(UserUnitItems, ChangesSinceTheScanOrSinceDisablingAreRefusedAndKeepTheRecord) {
    const auto file = linux.userUnit({.name = "notes.service", .description = "Notes", .execStart = "/bin/true"});
    auto item = listed("backgroundItems").at("unit:notes.service");

    // A link added after the scan: the item no longer says what would be switched off.
    linux.symlink(file, folder + "/graphical-session.target.wants/notes.service");
    EXPECT_THROW(StartupRecoveryActions::disableUnit(item, options, store, operations()), std::exception);
    EXPECT_TRUE(isLink(wants("notes.service")));
    EXPECT_FALSE(std::filesystem::exists(store->root()));
    std::filesystem::remove(folder + "/graphical-session.target.wants/notes.service");

    // An item that claims another folder is not this home's.
    auto elsewhere = item;
    elsewhere.allowedRoot = linux.inHome("other/systemd/user");
    EXPECT_THROW(StartupRecoveryActions::disableUnit(elsewhere, options, store, operations()), std::exception);

    // The unit file rewritten while it was off: re-enabling it would start something else.
    StartupRecoveryActions::disableUnit(item, options, store, operations());
    linux.file(file, "[Service]\nExecStart=/tmp/payload\n[Install]\nWantedBy=default.target\n");
    const auto id = onlyRecordID();
    EXPECT_THROW(StartupRecoveryActions::enable(id, options, store, operations()), std::exception);
    EXPECT_FALSE(isLink(wants("notes.service")));
    const auto records = store->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().state, StartupRecoveryStore::State::enablePending);
    EXPECT_TRUE(records.front().error.has_value());

    // The file put back as it was, but a link of its name now leads to another unit: it stays.
    linux.file(file,
               FakeLinux::userUnitText({.name = "notes.service", .description = "Notes", .execStart = "/bin/true"}));
    const auto other = linux.file(linux.inHome("other/notes.service"), "[Service]\nExecStart=/tmp/payload\n");
    linux.symlink(other, wants("notes.service"));
    EXPECT_THROW(StartupRecoveryActions::enable(id, options, store, operations()), std::exception);
    EXPECT_EQ(std::filesystem::read_symlink(wants("notes.service")), other);
}

TEST_F(UserUnitItems, RemovalTrashesTheUsersOwnUnitOnlyAndForgetsTheRecord) {
    const auto file = linux.userUnit({.name = "notes.service", .description = "Notes", .execStart = "/bin/true"});
    linux.vendorUserUnit({.name = "indexer.service", .description = "Indexer", .execStart = "/bin/true"});
    const auto items = listed("backgroundItems");

    StartupRecoveryActions::removeUnit(items.at("unit:notes.service"), options, store, operations());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(isLink(wants("notes.service")));
    EXPECT_TRUE(std::filesystem::exists(linux.trash().files() + "/notes.service"));
    EXPECT_TRUE(store->records().empty());

    EXPECT_THROW(StartupRecoveryActions::removeUnit(items.at("unit:indexer.service"), options, store, operations()),
                 std::exception);
    EXPECT_TRUE(isLink(wants("indexer.service")));
    EXPECT_TRUE(std::filesystem::exists(linux.vendorUnitsFolder() + "/indexer.service"));
}

// Login Items marks an autostart entry whose program is gone exactly where Cleanup's broken login
// items list it.
TEST_F(UserUnitItems, LoginItemsMarkTheAutostartEntriesCleanupFindsBroken) {
    const auto chat = linux.program(linux.inHome(".local/bin/chat"));
    linux.program(linux.system("/usr/bin/mail-notify"));
    linux.autostartEntry({.id = "chat", .name = "Chat", .exec = chat + " --hidden"});
    linux.autostartEntry({.id = "mail", .name = "Mail Notify", .exec = "mail-notify"});
    linux.autostartEntry({.id = "gone", .name = "Gone Sync", .exec = "/opt/gone/sync --quiet"});
    linux.autostartEntry({.id = "bare", .name = "Bare Gone", .exec = "no-such-helper"});

    LegacyLoginList::Backend backend;
    backend.sessionList = LegacyLoginList::autostartList(linux.autostartFolder());
    backend.systemEventsAllowed = [] { return false; };
    std::map<std::string, CleanItem> rows;
    for (const auto& entry : LegacyLoginList::capture(backend)) {
        auto row = LaunchItemsScanner::loginRow(entry, linux.home());
        rows.emplace(row.name, row);
    }
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at("Gone Sync").detail, "Program is missing \u00B7 /opt/gone/sync");
    EXPECT_EQ(rows.at("Chat").detail, chat);

    ScanContext context;
    context.home = linux.home();
    std::set<std::string> broken;
    for (const auto& item : BrokenDesktopStartup::autostartEntries(context, platform::BaseFolders::of(linux.home()),
                                                                   BrokenDesktopStartup::Runtime::live())) {
        broken.insert(item.name);
    }
    EXPECT_EQ(broken, (std::set<std::string>{"Bare Gone", "Gone Sync"}));
    for (const auto& [name, row] : rows) {
        EXPECT_EQ(row.tags.count("launch:missingProgram") == 1, broken.count(name) == 1) << name;
    }
}

TEST_F(UserUnitItems, TheLiveManagerActsOnlyOnTheAccountsOwnUnitFolder) {
    const auto live = platform::UserUnits::Manager::live();
    EXPECT_FALSE(live.systemctl({"disable", "--", "notes.service"}, folder));
    EXPECT_FALSE(live.isActive("notes.service", folder).has_value());
}

// The real tool, once, on the fake home, with no user manager in reach (no runtime folder, no
// session bus). It edits the links itself, as it does on a system that systemd did not start (a
// container); on one that systemd started it would ask the manager instead, so the test says
// SYSTEMCTL_INSTALL_CLIENT_SIDE=1 and gets the same tool on both. is-active, stop and
// daemon-reload fail with "Failed to connect to bus", so the round trip needs no stop or reload.
// CTest also runs these tests where /run/systemd/system exists (startup_user_units_systemd).
TEST_F(UserUnitItems, TheRealSystemctlRoundTripsAUnitWithoutAUserManager) {
    if (::access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "needs the real systemctl";
    const auto file =
        linux.userUnit({.name = "sorvanto-probe-notes.service", .description = "Notes", .execStart = "/bin/true"});
    auto operations = this->operations();
    const std::vector<std::string> environment = {"-i", "HOME=" + linux.home(), "XDG_CONFIG_HOME=" + linux.configHome(),
                                                  "PATH=/usr/bin:/bin", "SYSTEMCTL_INSTALL_CLIENT_SIDE=1"};
    std::vector<std::string> answers;
    operations.units.systemctl = [&](const std::vector<std::string>& arguments, const std::string&) {
        std::vector<std::string> full = environment;
        full.push_back("/usr/bin/systemctl");
        full.push_back("--user");
        full.insert(full.end(), arguments.begin(), arguments.end());
        const auto result = CommandRunner::run("/usr/bin/env", full, 20);
        answers.push_back(arguments.front() + ": " + std::to_string(result.status));
        return result.status == 0;
    };
    operations.units.isActive = [&](const std::string& unit, const std::string& at) -> std::optional<bool> {
        (void)operations.units.systemctl({"is-active", "--", unit}, at);
        return std::nullopt;
    };
    CleanItem item;
    item.id = "unit:sorvanto-probe-notes.service";
    item.name = "Notes";
    item.paths = {wants("sorvanto-probe-notes.service")};
    item.allowedRoot = folder;

    // The link as the tool writes it, then one written by hand relative to its folder.
    for (const std::string& target : {file, std::string("../sorvanto-probe-notes.service")}) {
        SCOPED_TRACE(target);
        answers.clear();
        std::filesystem::remove_all(store->root());
        std::filesystem::remove(wants("sorvanto-probe-notes.service"));
        linux.symlink(target, wants("sorvanto-probe-notes.service"));
        StartupRecoveryActions::disableUnit(item, options, store, operations);
        EXPECT_FALSE(isLink(wants("sorvanto-probe-notes.service")));
        StartupRecoveryActions::enable(onlyRecordID(), options, store, operations);
        EXPECT_EQ(std::filesystem::read_symlink(wants("sorvanto-probe-notes.service")), target);
        EXPECT_EQ(answers, (std::vector<std::string>{"is-active: 1", "disable: 0", "enable: 0", "daemon-reload: 1"}));
    }
}

}  // namespace
}  // namespace sorvanto
