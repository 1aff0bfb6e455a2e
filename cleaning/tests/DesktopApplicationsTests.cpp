// Running applications on a Linux-shaped desktop, with real processes: a process is the
// application of the installed desktop entry whose program it runs (found through PATH and
// links, a browser's executable behind its launcher script), or of the Flatpak instance that
// names it; its helpers are not applications; the gates, the preflight and the quit reach it;
// and a browser profile's own lock stops the preflight even where no application is seen.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cleaning/CleaningAppsGate.h"
#include "cleaning/CleanupPreflight.h"
#include "cleaning/ProcessTable.h"
#include "cleaning/RunningAppsGate.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "platform/SystemPaths.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/FakeLinux.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace desktop_applications_tests {

std::optional<ProcessTable::Application> listed(pid_t pid) {
    const auto applications = ProcessTable::runningApplications();
    if (!applications) return std::nullopt;
    const auto found =
        std::find_if(applications->begin(), applications->end(),
                     [&](const ProcessTable::Application& application) { return application.pid == pid; });
    if (found == applications->end()) return std::nullopt;
    return *found;
}

// A Linux-shaped desktop whose XDG variables and system root the process uses while it lives.
struct Desktop {
    FakeLinux tree;
    ScopedEnvironment environment{tree.environment()};
    platform::SystemPaths previous = platform::SystemPaths::current();

    Desktop() { platform::SystemPaths::setCurrent({tree.root()}); }
    ~Desktop() { platform::SystemPaths::setCurrent(previous); }

    // Started with the entry's own command line.
    BrowserStandIn start(const std::string& entry, BrowserStandIn::Options options = {}) const {
        options.argv = BrowserStandIn::commandOf(entry, tree.searchPath());
        return BrowserStandIn(options);
    }
};

TEST(DesktopApplications, AProcessRunningAnEntrysProgramIsItsApplicationAndItsHelpersAreNot) {
    Desktop desktop;
    auto& tree = desktop.tree;
    const auto program = BrowserStandIn::installAt(tree.system("/usr/lib/editor/editor-bin"));
    tree.symlink(program, tree.system("/usr/bin/editor"));
    const auto entry = tree.systemDesktopEntry(
        {.id = "org.example.Editor", .name = "Editor", .exec = "editor %F", .icon = "accessories-text-editor"});
    // The user's own entry of another program; one that runs through an interpreter claims nothing.
    tree.desktopEntry({.id = "scripted", .name = "Scripted", .exec = "sh -c editor"});

    auto editor = desktop.start(entry, {.helperChild = true});
    BrowserStandIn unlisted({.argv = {BrowserStandIn::installAt(tree.system("/opt/other/other"))}});
    ASSERT_TRUE(editor.childPid());

    const auto application = listed(editor.pid());
    ASSERT_TRUE(application);
    ASSERT_TRUE(application->desktop);
    EXPECT_EQ(application->bundlePath, entry);
    EXPECT_EQ(application->executablePath, program);
    EXPECT_EQ(application->desktop->desktopID, "org.example.Editor");
    EXPECT_EQ(application->desktop->identifier, "org.example.Editor");
    const auto description = ProcessTable::describe(*application);
    EXPECT_EQ(description.bundleID, "org.example.Editor");
    EXPECT_EQ(description.name, "Editor");
    EXPECT_EQ(description.icon, "accessories-text-editor");
    EXPECT_TRUE(description.isForeground);

    EXPECT_EQ(listed(*editor.childPid()), std::nullopt);
    EXPECT_EQ(listed(unlisted.pid()), std::nullopt);
    EXPECT_EQ(ProcessTable::application(editor.pid()), application);
    EXPECT_EQ(ProcessTable::application(*editor.childPid()), std::nullopt);
    EXPECT_EQ(ProcessTable::application(unlisted.pid()), std::nullopt);

    // The gate's listing names it after its entry, and its quit reaches it.
    const auto processes = RunningAppsGate::runningApplications();
    const auto process = std::find_if(processes.begin(), processes.end(),
                                      [&](const RunningProcess& p) { return p.pid == editor.pid(); });
    ASSERT_NE(process, processes.end());
    EXPECT_EQ(process->name, "Editor");
    EXPECT_EQ(process->bundleIdentifier, "org.example.Editor");
    EXPECT_TRUE(process->isApplication);
    EXPECT_TRUE(process->isOwnedByUser);
    EXPECT_TRUE(RunningAppsGate::terminate(*process));
    EXPECT_TRUE(editor.waitForExit());
}

TEST(DesktopApplications, BrowsersAreKnownByTheirBundleIdentifiersAlsoBehindLauncherScripts) {
    Desktop desktop;
    auto& tree = desktop.tree;
    tree.symlink(BrowserStandIn::installAt(tree.system("/usr/lib/firefox-esr/firefox-esr")),
                 tree.system("/usr/bin/firefox-esr"));
    // Found through PATH and the link there, as Debian's alternatives link it.
    const auto firefoxEntry = tree.systemDesktopEntry(
        {.id = "firefox-esr", .name = "Firefox ESR", .exec = "firefox-esr %u", .icon = "firefox-esr"});
    BrowserStandIn::installAt(tree.system("/usr/lib/chromium/chromium"));
    const auto launcher =
        tree.program(tree.system("/usr/bin/chromium"),
                     "#!/bin/sh\nexec \"" + tree.system("/usr/lib/chromium/chromium") + "\" \"$@\"\n");
    const auto chromiumEntry =
        tree.systemDesktopEntry({.id = "chromium", .name = "Chromium", .exec = launcher + " %U", .icon = "chromium"});

    auto firefox = desktop.start(firefoxEntry, {.helperChild = true});
    auto chromium = desktop.start(chromiumEntry);

    const struct {
        pid_t pid;
        const char* bundleID;
        const char* name;
    } cases[] = {{firefox.pid(), "org.mozilla.firefox", "Firefox ESR"},
                 {chromium.pid(), "org.chromium.Chromium", "Chromium"}};
    const auto preflight = CleanupPreflight::runningApplications();
    for (const auto& c : cases) {
        const auto application = listed(c.pid);
        ASSERT_TRUE(application) << c.bundleID;
        EXPECT_EQ(ProcessTable::describe(*application).bundleID, c.bundleID);
        // What the removal preflight and the quit gates read.
        const auto seen = std::find_if(preflight.begin(), preflight.end(),
                                       [&](const auto& a) { return a.processIdentifier == c.pid; });
        ASSERT_NE(seen, preflight.end()) << c.bundleID;
        EXPECT_EQ(seen->bundleID, c.bundleID);
        EXPECT_EQ(seen->name, c.name);
    }
    EXPECT_EQ(listed(*firefox.childPid()), std::nullopt);

    RunningAppsRequirement requirement;
    requirement.id = "firefox";
    requirement.name = "Firefox";
    requirement.bundleIdentifiers = {"org.mozilla.firefox"};
    const auto groups = RunningAppsGate::blocking({requirement}, {});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].processes.size(), 1u);
    EXPECT_EQ(groups[0].processes[0].pid, firefox.pid());
}

TEST(DesktopApplications, AFlatpakInstanceIsItsApplicationWhileItRuns) {
    Desktop desktop;
    auto& tree = desktop.tree;
    const FlatpakAppSpec notes{.id = "org.example.Notes", .name = "Notes", .command = "notes"};
    const auto app = tree.flatpakApp(notes);
    BrowserStandIn::installAt(app.program);

    const auto ref = tree.file(tree.runtimeDir() + "/.flatpak/1234567/.ref");
    BrowserStandIn running({.argv = {app.program}, .heldFiles = {ref}});
    tree.flatpakInstance(notes, running.pid(), "1234567");

    // A sandbox whose first process is its own init: the application is that init's child.
    const auto init = BrowserStandIn::installAt(tree.system("/usr/bin/bwrap"));
    const auto sandboxRef = tree.file(tree.runtimeDir() + "/.flatpak/7654321/.ref");
    BrowserStandIn sandbox({.argv = {init}, .heldFiles = {sandboxRef}, .helperChild = true});
    tree.flatpakInstance(notes, sandbox.pid(), "7654321");

    // An instance that ended: its folder stays, its .ref is free, and its pid is another process's.
    BrowserStandIn other({.argv = {BrowserStandIn::installAt(tree.system("/opt/other/other"))}});
    tree.file(tree.runtimeDir() + "/.flatpak/999/.ref");
    tree.flatpakInstance(notes, other.pid(), "999");

    const auto application = listed(running.pid());
    ASSERT_TRUE(application);
    ASSERT_TRUE(application->desktop);
    EXPECT_EQ(application->desktop->desktopID, "org.example.Notes");
    EXPECT_EQ(application->desktop->flatpakInstance, "1234567");
    EXPECT_EQ(application->desktop->name, "Notes");
    EXPECT_EQ(application->bundlePath, app.exportedEntry);

    const auto child = listed(*sandbox.childPid());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->desktop->flatpakInstance, "7654321");
    EXPECT_EQ(listed(sandbox.pid()), std::nullopt);
    EXPECT_EQ(listed(other.pid()), std::nullopt);
    EXPECT_EQ(ProcessTable::application(*sandbox.childPid()), child);
}

TEST(DesktopApplications, TheRemovalPreflightRefusesAFileInAProfileItsBrowserHasOpen) {
    FakeLinux tree;
    const auto profile = tree.firefoxProfile();
    auto item = removalItem({profile + "/cookies.sqlite"}, "Cookies");
    item.allowedRoot = tree.firefoxFolder();
    PerformOptions options;
    options.home = tree.home();
    // A runtime that sees no application: only the lock tells.
    CleanupPreflight::Runtime runtime;
    runtime.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
    runtime.processExecutables = [] { return std::vector<std::string>{}; };

    BrowserStandIn browser({.argv = {BrowserStandIn::program()}, .firefoxProfile = profile});
    try {
        CleanupPreflight::requireApplicationsStopped(item, {"org.mozilla.firefox"}, options, runtime);
        ADD_FAILURE() << "a file of a profile in use passed";
    } catch (const CleanupPreflight::Failure& failure) {
        EXPECT_EQ(failure.kind(), CleanupPreflight::Failure::Kind::activeApplication);
        EXPECT_EQ(failure.payload(), "Firefox");
    }
    // Not a browser's item: the profile's lock is not its concern.
    EXPECT_NO_THROW(CleanupPreflight::requireApplicationsStopped(item, {"com.example.other"}, options, runtime));

    ASSERT_EQ(::kill(browser.pid(), SIGTERM), 0);
    ASSERT_TRUE(browser.waitForExit());
    EXPECT_NO_THROW(CleanupPreflight::requireApplicationsStopped(item, {"org.mozilla.firefox"}, options, runtime));
}

TEST(DesktopApplications, ReopeningAnApplicationOfADesktopEntryRunsItsCommand) {
    Desktop desktop;
    auto& tree = desktop.tree;
    const std::string fifo = tree.root() + "/opened";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Found through PATH; the field code is left out and the quoted argument stays one.
    tree.program(tree.system("/usr/bin/opener"), "#!/bin/sh\nprintf '%s|' \"$@\" > '" + fifo + "'\n");
    const auto entry = tree.systemDesktopEntry({.id = "opener", .name = "Opener", .exec = "opener \"a b\" %U"});

    CleaningAppsGate::reopenLive(
        {{"gone", tree.system("/usr/share/applications/gone.desktop"), "Gone"}, {"opener", entry, "Opener"}});
    pollfd wait{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30'000), 1) << "the application was not started";
    char text[16] = {};
    EXPECT_EQ(::read(reader, text, sizeof text), 4);
    EXPECT_STREQ(text, "a b|");
    ::close(reader);
}

}  // namespace desktop_applications_tests
