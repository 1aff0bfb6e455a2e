// Which applications own an item, and the check that none of them, nor a Gradle or Xcode build,
// runs while it is removed: through a scripted runtime and through the live one.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stop_token>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "platform/UserHome.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/SafetyGuard.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

using namespace sorvanto;
using CleanupPreflight::Failure;
using CleanupPreflight::Owners;
using CleanupPreflight::RunningApplication;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::removalItem;

namespace {

// Folds a refusal and a pass into one string, so a table row can hold either. An exception of
// another type is not caught here and fails the test, so it cannot be mistaken for a refusal.
std::string ownersOutcome(const std::function<void()>& call) {
    try {
        call();
        return "(passes)";
    } catch (const Failure& failure) {
        return failure.what();
    }
}

// A runtime that answers from fixed lists and counts what was asked.
struct ScriptedRuntime {
    std::vector<RunningApplication> applications;
    std::vector<std::string> executables;
    std::vector<std::string> commands;
    // When set, the matching listing throws this instead of answering. The call is counted before
    // the throw, so a failed read still shows in the counter.
    std::optional<Failure> executablesFailure;
    std::optional<Failure> commandsFailure;
    int applicationCalls = 0;
    int executableCalls = 0;
    int commandCalls = 0;

    // The callbacks hold a pointer to this object, so it must stay alive and in place while the
    // returned Runtime is used. Lists are read at call time: a test may change them between two
    // checks, and the counters add up over all runtimes made from the same script.
    CleanupPreflight::Runtime runtime() {
        CleanupPreflight::Runtime r;
        r.applications = [this] {
            ++applicationCalls;
            return applications;
        };
        r.processExecutables = [this] {
            ++executableCalls;
            // Throws a copy, so the same script fails again on the next call.
            if (executablesFailure) throw *executablesFailure;
            return executables;
        };
        r.processCommands = [this] {
            ++commandCalls;
            if (commandsFailure) throw *commandsFailure;
            return commands;
        };
        // Does nothing and counts nothing, so a call to it would go unnoticed by these tests.
        r.reopenApplications = [](const auto&) {};
        return r;
    }
};

// Fields left empty stay unknown, which lets a test decide by which one an application is
// recognised or named: identifier, bundle path, executable or display name.
RunningApplication app(std::optional<std::string> bundleID, std::optional<std::string> path,
                       std::optional<std::string> name = {}, std::optional<std::string> executable = {}) {
    RunningApplication application;
    application.bundleID = std::move(bundleID);
    application.path = std::move(path);
    application.name = std::move(name);
    application.executablePath = std::move(executable);
    application.processIdentifier = 4242;
    application.isForegroundApp = true;
    return application;
}

// A fake Mac that the application lookup and the system cache folder point into.
class OwnersTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so the fake root already exists when the
    // lookup is pointed at it.
    OwnersTest() { platform::SystemPaths::setCurrent({mac.root()}); }
    // Runs before the members are destroyed, so the lookup lets go of the fake root while it still
    // exists and the next test does not inherit it.
    ~OwnersTest() override { platform::SystemPaths::setCurrent({}); }

    // Must stay the first member: the others take their paths from it, and members are initialised
    // in the order of declaration and destroyed in reverse.
    FakeMac mac;
    // The application lookup searches the fake home's Applications too.
    const platform::CurrentUserHomeScope homeScope{mac.home()};
    PerformOptions options = sorvanto::testsupport::optionsFor(mac);
    std::string caches = mac.inHome("Library/Caches");
    std::string apps = mac.folder(mac.system("/Applications"));
};

}  // namespace

// Identifiers come from the folder directly below Caches, application paths from looking those
// identifiers up among the installed bundles. A row whose identifier belongs to no installed
// bundle therefore expects an identifier but no path.
TEST_F(OwnersTest, CacheFoldersNameTheirApplicationsAndBrowsers) {
    mac.folder(caches + "/Google/Chrome");
    // No item below points into this folder, yet the owners expected for Chrome's cache include
    // the Canary identifier as well.
    mac.folder(caches + "/Google/Chrome Canary");
    mac.folder(mac.system("/Library/Caches/com.example.systemcache"));
    // Just one path is expected for this identifier, so no other bundle the lookup can find may
    // carry it.
    const std::string toolID = sorvanto::testsupport::uniqueBundleID("com.example.owners.tool");
    const std::string toolApp = mac.app(apps, {.name = "Tool", .bundleIdentifier = toolID});

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::set<std::string> tags;
        std::set<std::string> bundleIDs;
        std::vector<std::string> applicationPaths;
    };
    // In the first row the path below Caches is toolID/a/b: the first part becomes the identifier,
    // a/b plays no part, and the lookup adds the path of Tool.app. In the Chrome row the first
    // part is Google, which is kept as an identifier beside the two browser ones. Adding the
    // "cache" tag drops Google and toolID but leaves the browsers.
    const Case cases[] = {
        {"a folder named after a bundle id",
         {caches + "/" + toolID + "/a/b"},
         {},
         {toolID},
         {SafetyGuard::resolveFully(toolApp)}},
        {"the system Caches folder too",
         {mac.system("/Library/Caches/com.example.systemcache/x")},
         {},
         {"com.example.systemcache"},
         {}},
        {"a browser's cache folder",
         {caches + "/Google/Chrome/Default/Cache"},
         {},
         {"Google", "com.google.Chrome", "com.google.Chrome.canary"},
         {}},
        {"a plain cache keeps only browsers",
         {caches + "/Google/Chrome/Default/Cache"},
         {"cache"},
         {"com.google.Chrome", "com.google.Chrome.canary"},
         {}},
        {"a plain cache of an ordinary application has no owner", {caches + "/" + toolID + "/x"}, {"cache"}, {}, {}},
        {"a path outside the Caches folders names nothing", {mac.inHome("Library/Logs/" + toolID)}, {}, {}, {}},
        {"the Caches folder itself names nothing", {caches + "/"}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tags are assigned, not added, so an empty set in a row really means an item without
        // tags.
        auto item = removalItem(c.paths);
        item.tags = c.tags;
        // No extra identifiers are passed, so whatever comes back was derived from the item's
        // paths and tags.
        const Owners owners = CleanupPreflight::owners(item, {}, options);
        EXPECT_EQ(owners.bundleIDs, c.bundleIDs);
        // This is a vector, so order and repeats count here, unlike in the identifier set above.
        EXPECT_EQ(owners.applicationPaths, c.applicationPaths);
    }
}

// Owners from several sources are merged: identifiers recorded on the item, those passed by the
// caller, the item's application with its related identifiers, and a path that is itself a bundle.
TEST_F(OwnersTest, RecordedAndExtraIdentifiersAndTheItemsApplicationOwnIt) {
    const std::string mainID = sorvanto::testsupport::uniqueBundleID("com.example.owners.main");
    const std::string bundle = mac.app(apps, {.name = "Main", .bundleIdentifier = mainID});
    // Other.app is not created on disk. Its path alone makes it an owner path, and no identifier
    // is expected for it. Documents/x contributes nothing.
    auto item = removalItem({mac.inHome("Documents/x"), apps + "/Other.app"});
    item.runningApplicationBundleIDs = {"com.example.recorded"};
    InstalledApp installed;
    installed.path = bundle;
    installed.bundleID = mainID;
    // Related identifiers own the item just as the main one does, so a running helper with its own
    // identifier is recognised too.
    installed.relatedBundleIDs = {mainID + ".helper"};
    item.application = installed;
    const Owners owners = CleanupPreflight::owners(item, {"com.example.extra"}, options);
    EXPECT_EQ(owners.bundleIDs,
              (std::set<std::string>{"com.example.recorded", "com.example.extra", mainID, mainID + ".helper"}));
    // Owner paths come back fully resolved and sorted, not in the order of their sources, so the
    // expectation is built the same way.
    std::vector<std::string> expected{SafetyGuard::resolveFully(bundle),
                                      SafetyGuard::resolveFully(apps + "/Other.app")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(owners.applicationPaths, expected);
}

// An identifier match is enough wherever the application runs. Without one, the bundle or the
// executable has to lie at or below an owner path, and Contents/Developer inside the bundle is
// left out.
TEST_F(OwnersTest, AnApplicationOwnsByIdentifierOrByRunningFromTheBundle) {
    const std::string owner = mac.folder(apps + "/Owner.app");
    // Gives the same bundle a second spelling. The row that uses it matches only if the running
    // application's path is resolved before it is compared.
    const std::string linked = mac.symlink(apps, mac.inHome("AppsLink"));
    // Owner paths are given resolved, the form in which owners() returns them.
    Owners owners{{"com.example.owner"}, {SafetyGuard::resolveFully(owner)}};
    struct Case {
        const char* name;
        RunningApplication application;
        bool owns;
    };
    // The comparison has to end at a path separator: Owner.app2 begins with the text Owner.app but
    // is another bundle, while Owner.app/Contents/Library/LoginItems/H.app lies inside it. Most
    // rows leave the identifier empty, so that the path or the executable has to decide.
    const Case cases[] = {
        {"by identifier, wherever it runs", app("com.example.owner", "/elsewhere/X.app"), true},
        {"the bundle itself", app(std::nullopt, owner), true},
        {"the bundle through a link", app(std::nullopt, linked + "/Owner.app"), true},
        {"a nested helper bundle", app(std::nullopt, owner + "/Contents/Library/LoginItems/H.app"), true},
        {"by executable only", app(std::nullopt, std::nullopt, {}, owner + "/Contents/MacOS/Owner"), true},
        {"developer tools inside the bundle", app(std::nullopt, owner + "/Contents/Developer/Tools/T.app"), false},
        {"developer executable", app(std::nullopt, std::nullopt, {}, owner + "/Contents/Developer/usr/bin/x"), false},
        {"a bundle whose path only begins the same", app(std::nullopt, owner + "2"), false},
        {"another identifier", app("com.example.other", apps + "/Other.app"), false},
        {"nothing known", app(std::nullopt, std::nullopt), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanupPreflight::owns(c.application, owners), c.owns) << c.name;
    }

    // A program run from an AppImage's mount is owned by an owner of the image file.
    const std::string image = mac.file(mac.inHome("Applications/Tool-x86_64.AppImage"), "image");
    Owners imageOwners{{}, {SafetyGuard::resolveFully(image)}};
    auto fromImage = app(std::nullopt, std::nullopt, {}, "/tmp/.mount_ToolAb12Cd/usr/bin/tool");
    // The mount path has nothing in common with the image's path, so the program cannot be tied to
    // its image until appImage is filled in. That one field turns the answer.
    EXPECT_FALSE(CleanupPreflight::owns(fromImage, imageOwners));
    fromImage.appImage = image;
    EXPECT_TRUE(CleanupPreflight::owns(fromImage, imageOwners));
}

// Listing applications and processes is work that an ordinary document does not need: with no
// owner and no Gradle or Xcode marker the check has to finish without asking the runtime.
TEST_F(OwnersTest, NothingOfTheSystemIsReadForAnItemWithoutOwnersOrMarkers) {
    ScriptedRuntime scripted;
    scripted.applications = {app("com.example.any", apps + "/Any.app")};
    const auto item = removalItem({mac.inHome("Documents/report.txt")});
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, scripted.runtime()); }),
        "(passes)");
    // None of the counters can be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(scripted.applicationCalls + scripted.executableCalls + scripted.commandCalls, 0);
}

// The message uses the best name at hand: the application's display name, then its identifier, and
// last the title of the item being removed.
TEST_F(OwnersTest, ARunningOwnerIsNamedByWhatIsKnownOfIt) {
    const std::string owner = mac.folder(apps + "/Owner.app");
    auto item = removalItem({mac.inHome("Documents/x")}, "The Item");
    // No bundle with this identifier is installed in the fake Mac, so the item gets an owner
    // identifier but no owner path.
    item.runningApplicationBundleIDs = {"com.example.named.owner"};
    struct Case {
        RunningApplication running;
        std::string expected;
    };
    // The third application has neither identifier nor name, and its executable /x lies in no
    // owner bundle, so it passes. The fourth is fully described but belongs to something else.
    const Case cases[] = {
        {app("com.example.named.owner", std::nullopt, "Owner"),
         "Quit Owner before cleaning its files, then try again."},
        {app("com.example.named.owner", std::nullopt),
         "Quit com.example.named.owner before cleaning its files, then try again."},
        {app(std::nullopt, std::nullopt, {}, "/x"), "(passes)"},
        {app("com.example.unrelated", apps + "/Unrelated.app", "Unrelated"), "(passes)"},
    };
    for (const auto& c : cases) {
        // A new script for each row, so the count checked at the end of the row starts from zero.
        ScriptedRuntime scripted;
        scripted.applications = {c.running};
        EXPECT_EQ(
            ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, scripted.runtime()); }),
            c.expected);
        // Without owner application paths the process table is never read.
        EXPECT_EQ(scripted.executableCalls, 0);
    }

    // Owned by its path alone, with neither name nor identifier: the item's name.
    auto bundleItem = removalItem({owner}, "Owner bundle");
    ScriptedRuntime scripted;
    // Recognised through its executable, which lies inside the bundle that the item removes. With
    // no name and no identifier to show, the message falls back to the title "Owner bundle".
    scripted.applications = {app(std::nullopt, std::nullopt, {}, owner + "/Contents/MacOS/Owner")};
    EXPECT_EQ(ownersOutcome(
                  [&] { CleanupPreflight::requireApplicationsStopped(bundleItem, {}, options, scripted.runtime()); }),
              "Quit Owner bundle before cleaning its files, then try again.");
}

// The list of applications stays empty here, so a refusal can come only from the process
// executables. The message names the item's application if it has one, else the item's title, but
// not the process that was found.
TEST_F(OwnersTest, AProcessInsideAnOwnerBundleBlocksUnlessItIsADeveloperTool) {
    const std::string owner = mac.folder(apps + "/Owner.app");
    InstalledApp installed;
    installed.path = owner;
    // Differs from both the bundle's file name and the item's title, so the message shows which of
    // the three was used.
    installed.name = "Owner App";
    // This folder lies outside Owner.app. The bundle becomes an owner path only through the
    // application set on the item.
    auto item = removalItem({mac.inHome("Library/Application Support/Owner")}, "Support files");
    item.application = installed;
    // Has no application record. Its own path is the bundle, which makes it the owner path.
    auto plain = removalItem({owner}, "Plain");

    struct Case {
        std::vector<std::string> executables;
        std::string expectedForApplicationItem;
        std::string expectedForPlainItem;
    };
    // The first row puts an unrelated program ahead of the match, so the search has to go on past
    // it. A helper nested in a framework still counts as inside Owner.app, whereas clang below
    // Contents/Developer and a program in Owner.app2 do not.
    const Case cases[] = {
        {{"/usr/bin/true", owner + "/Contents/MacOS/Owner"},
         "Quit Owner App before cleaning its files, then try again.",
         "Quit Plain before cleaning its files, then try again."},
        {{owner + "/Contents/Frameworks/H.framework/Helpers/H.app/Contents/MacOS/H"},
         "Quit Owner App before cleaning its files, then try again.",
         "Quit Plain before cleaning its files, then try again."},
        {{owner + "/Contents/Developer/usr/bin/clang"}, "(passes)", "(passes)"},
        {{owner + "2/Contents/MacOS/x"}, "(passes)", "(passes)"},
        {{}, "(passes)", "(passes)"},
    };
    for (const auto& c : cases) {
        ScriptedRuntime scripted;
        scripted.executables = c.executables;
        EXPECT_EQ(
            ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, scripted.runtime()); }),
            c.expectedForApplicationItem);
        EXPECT_EQ(ownersOutcome(
                      [&] { CleanupPreflight::requireApplicationsStopped(plain, {}, options, scripted.runtime()); }),
                  c.expectedForPlainItem);
    }

    ScriptedRuntime failing;
    // A process table that cannot be read must not count as one in which nothing runs: the failure
    // has to reach the caller and refuse the removal.
    failing.executablesFailure = Failure::unreadable(CleanupPreflight::kRunningProcessState);
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, failing.runtime()); }),
        "The selected files could not be checked safely: Running process state");
}

// The "cache" tag narrows the owners to browsers, and the same running application may or may not
// block depending on that tag alone.
TEST_F(OwnersTest, APlainCacheIsBlockedOnlyByRunningBrowsers) {
    mac.folder(caches + "/Google/Chrome");
    auto item = removalItem({caches + "/Google/Chrome/Default/Cache"});
    item.tags = {"cache"};
    ScriptedRuntime scripted;
    // An untagged item at this path would have "Google" among its owners, so this application
    // would block it. With the tag it does not.
    scripted.applications = {app("Google", std::nullopt, "Not a browser")};
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, scripted.runtime()); }),
        "(passes)");
    // The earlier entry stays in the list, so the check has to look past it to find the browser.
    scripted.applications.push_back(app("com.google.Chrome", std::nullopt, "Google Chrome"));
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options, scripted.runtime()); }),
        "Quit Google Chrome before cleaning its files, then try again.");

    // An ordinary application's own cache, owned by that application unless it is a plain cache.
    auto appCache = removalItem({caches + "/com.example.owners.notes/data"});
    scripted.applications = {app("com.example.owners.notes", std::nullopt, "Notes")};
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(appCache, {}, options, scripted.runtime()); }),
        "Quit Notes before cleaning its files, then try again.");
    // Same path and same running application as above; the tag is the one thing that changes, and
    // it lifts the refusal.
    appCache.tags = {"cache"};
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(appCache, {}, options, scripted.runtime()); }),
        "(passes)");
}

// Each kind of build blocks its own caches and leaves the other's alone. Here the Gradle item is
// known by its path and the build data by its policy tag.
TEST_F(OwnersTest, GradleAndXcodeBuildsBlockTheirOwnCaches) {
    const std::string gradleText = "Stop Gradle builds and daemons before cleaning their caches, then try again.";
    const std::string xcodeText = "Wait for Xcode to finish building before cleaning its build data, then try again.";
    auto gradle = removalItem({options.home + "/.gradle/caches/modules-2"});
    auto derived = removalItem({mac.inHome("Library/Developer/Xcode/DerivedData/App-abc")});
    derived.tags = {"cache-policy:derivedData"};
    // A Gradle path together with the derivedData tag makes the item subject to both checks.
    auto both = removalItem({options.home + "/.gradle/caches/x"});
    both.tags = {"cache-policy:derivedData"};

    struct Case {
        std::string commandLine;
        std::string gradle;
        std::string derived;
    };
    // Gradle is recognised by a class name anywhere in the command line, so even an echo of
    // GradleMain blocks, but another class of the same package does not. For Xcode the program
    // itself must be xcodebuild, with or without a folder in front and with blanks around the line
    // ignored: /usr/bin/xcodebuild blocks, while xcodebuilder, xcodebuild-server and an editor
    // opened on xcodebuild.txt do not.
    const Case cases[] = {
        {"java -cp x org.gradle.launcher.daemon.bootstrap.GradleDaemon 8.5", gradleText, "(passes)"},
        {"/bin/echo org.gradle.launcher.GradleMain", gradleText, "(passes)"},
        {"org.gradle.launcher.Other", "(passes)", "(passes)"},
        {"xcodebuild", "(passes)", xcodeText},
        {" \txcodebuild -scheme App\t ", "(passes)", xcodeText},
        {"/Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild -workspace W", "(passes)", xcodeText},
        {"/usr/bin/xcodebuild", "(passes)", xcodeText},
        {"xcodebuilder", "(passes)", "(passes)"},
        {"xcodebuild-server --stdio", "(passes)", "(passes)"},
        {"/usr/bin/xcodebuildx -a", "(passes)", "(passes)"},
        {"vim xcodebuild.txt", "(passes)", "(passes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ScriptedRuntime scripted;
        // The harmless first line makes sure that the search goes beyond the first process.
        scripted.commands = {"/sbin/init", c.commandLine};
        EXPECT_EQ(ownersOutcome(
                      [&] { CleanupPreflight::requireApplicationsStopped(gradle, {}, options, scripted.runtime()); }),
                  c.gradle);
        EXPECT_EQ(ownersOutcome(
                      [&] { CleanupPreflight::requireApplicationsStopped(derived, {}, options, scripted.runtime()); }),
                  c.derived);
    }

    // An item that is both reads the command lines twice.
    ScriptedRuntime twice;
    twice.commands = {"/sbin/init"};
    // Called without ownersOutcome, so a refusal would throw and fail the test. Both checks have
    // to pass, because a refusal by the first would end the call before the second read.
    CleanupPreflight::requireApplicationsStopped(both, {}, options, twice.runtime());
    EXPECT_EQ(twice.commandCalls, 2);

    ScriptedRuntime failing;
    // As with the process table, a listing that fails refuses the removal, and the message says
    // which state could not be read.
    failing.commandsFailure = Failure::unreadable(CleanupPreflight::kGradleProcessState);
    EXPECT_EQ(
        ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(gradle, {}, options, failing.runtime()); }),
        "The selected files could not be checked safely: Gradle process state");
}

TEST_F(OwnersTest, CancellationComesFirst) {
    ScriptedRuntime scripted;
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the scope opens, and the scope makes the context current. The
    // check receives no token as an argument and has to find the stop there.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(CleanupPreflight::requireApplicationsStopped(removalItem({"/x"}), {}, options, scripted.runtime()),
                 concurrency::CancellationError);
    EXPECT_EQ(scripted.applicationCalls, 0);
}

// ---- the live runtime, on real processes ----

TEST_F(OwnersTest, LiveApplicationsAreProcessesRunningFromABundle) {
    const std::string bundle = sorvanto::testsupport::sleepingApp(mac, apps, "Sleeper", "com.example.live.sleeper");
    // LSUIElement marks an agent, an application without a Dock icon. It must still be listed, but
    // not as a foreground application.
    const std::string agent = sorvanto::testsupport::sleepingApp(mac, apps, "Agent", "com.example.live.agent",
                                                                 "<key>LSUIElement</key><true/>");
    // The listing below is a snapshot, so these processes must be started before it is taken and
    // still be running then.
    sorvanto::testsupport::SleepingProcess sleeper(bundle + "/Contents/MacOS/Sleeper");
    sorvanto::testsupport::SleepingProcess helper(agent + "/Contents/MacOS/Agent");
    // Runs from a folder that is no bundle, so it must not be listed as an application.
    sorvanto::testsupport::SleepingProcess plain(mac.root() + "/bin/NotAnApp");

    const auto applications = CleanupPreflight::runningApplications();
    // The listing covers the real machine, where other applications may be running, so entries are
    // picked by process identifier and the total is not checked.
    const auto find = [&](pid_t pid) -> std::optional<RunningApplication> {
        for (const auto& a : applications) {
            if (a.processIdentifier == pid) return a;
        }
        return std::nullopt;
    };
    const auto found = find(sleeper.pid());
    // ASSERT ends the test here when nothing was found; the lines below would otherwise read an
    // empty optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundleID, "com.example.live.sleeper");
    EXPECT_EQ(found->name, "Sleeper");
    EXPECT_EQ(found->path, bundle);
    EXPECT_EQ(found->executablePath, bundle + "/Contents/MacOS/Sleeper");
    EXPECT_TRUE(found->isForegroundApp);
    const auto foundAgent = find(helper.pid());
    ASSERT_TRUE(foundAgent);
    EXPECT_FALSE(foundAgent->isForegroundApp);
    EXPECT_FALSE(find(plain.pid()));

    // The same process is not described again: a changed Info.plist shows only for a new one.
    mac.file(bundle + "/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.live.renamed</string>"));
    const auto again = CleanupPreflight::runningApplications();
    const auto same = std::find_if(again.begin(), again.end(),
                                   [&](const RunningApplication& a) { return a.processIdentifier == sleeper.pid(); });
    ASSERT_NE(same, again.end());
    EXPECT_EQ(same->bundleID, "com.example.live.sleeper");
    // Started from the same executable while the first process still runs. What was learned must
    // therefore be kept per process: kept per bundle path, it would give this one the old
    // identifier.
    sorvanto::testsupport::SleepingProcess second(bundle + "/Contents/MacOS/Sleeper");
    const auto third = CleanupPreflight::runningApplications();
    const auto fresh = std::find_if(third.begin(), third.end(),
                                    [&](const RunningApplication& a) { return a.processIdentifier == second.pid(); });
    ASSERT_NE(fresh, third.end());
    EXPECT_EQ(fresh->bundleID, "com.example.live.renamed");
    // The rewritten Info.plist holds an identifier and nothing else, so the name stays unknown and
    // is not made up from the folder name Sleeper.app.
    EXPECT_EQ(fresh->name, std::nullopt);
}

TEST_F(OwnersTest, TheLiveRuntimeStopsAnItemWhoseApplicationRuns) {
    const std::string holderID = sorvanto::testsupport::uniqueBundleID("com.example.live.holder");
    const std::string bundle = sorvanto::testsupport::sleepingApp(mac, apps, "Holder", holderID);
    // The folder below Caches is named after the identifier, and the lookup leads from there to
    // Holder.app. The item therefore has both an owner identifier and an owner path, which the two
    // refusals below need.
    auto item = removalItem({mac.file(caches + "/" + holderID + "/data", "x")}, "Holder cache");
    // No runtime is passed, so the live one answers. Passing while nothing runs shows that the
    // later refusals come from the processes started here.
    EXPECT_EQ(ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options); }), "(passes)");
    {
        // Confined to this block so that Holder is gone before the helper starts; otherwise the
        // last check could be answered by the application again.
        sorvanto::testsupport::SleepingProcess holder(bundle + "/Contents/MacOS/Holder");
        EXPECT_EQ(ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options); }),
                  "Quit Holder before cleaning its files, then try again.");
    }
    // A helper that is no application, running from inside the bundle, through the process table.
    sorvanto::testsupport::SleepingProcess inside(bundle + "/Contents/Resources/helper-tool");
    // The helper has no application name and the item has no application record, so the message
    // falls back to the item's title.
    EXPECT_EQ(ownersOutcome([&] { CleanupPreflight::requireApplicationsStopped(item, {}, options); }),
              "Quit Holder cache before cleaning its files, then try again.");
}

TEST(CleanupPreflightLive, ProcessListingsIncludeThisProcess) {
    char self[4096];
    // readlink does not end the text with a zero byte, so the string is built below from the
    // returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(length, 0);
    const auto executables = CleanupPreflight::processExecutables();
    EXPECT_NE(std::find(executables.begin(), executables.end(), std::string(self, length)), executables.end());

    // Arguments after the script text are only parameters to the shell, so the marker shows in the
    // command line without being run. The trailing ":" keeps the shell from replacing itself with
    // sleep, which would take the marker out of the process table. The 300 characters in front
    // push the marker past a listing that cuts lines short.
    sorvanto::testsupport::BackgroundProcess marked(
        {"/bin/sh", "-c", "sleep 600; :", std::string(300, 'x') + " org.gradle.launcher.GradleMain"});
    const auto commands = CleanupPreflight::processCommands();
    // Whole command lines, however long.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& line) {
        return line.find(std::string(300, 'x') + " org.gradle.launcher.GradleMain") != std::string::npos;
    }));
}
