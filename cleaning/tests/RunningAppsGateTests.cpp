// The running-apps gate: its records, matching requirements against scripted listings, the
// resolve flow with scripted presenters, and the live operations on real processes.

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <stop_token>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/RunningAppsGate.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/SafetyGuard.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using sorvanto::testsupport::FakeMac;

namespace {

// The start time is derived from the pid, so pid 1 gets 1001 and two records made for the same pid
// carry the same identity. Without an executable the path stays empty, which leaves the identifier
// and the bundle path as the things to match by.
RunningProcess application(pid_t pid, std::optional<std::string> bundleID, std::optional<std::string> bundlePath,
                           std::optional<std::string> executable = {}) {
    RunningProcess process;
    process.pid = pid;
    process.startTime = 1000 + pid;
    process.name = "App " + std::to_string(pid);
    process.bundleIdentifier = std::move(bundleID);
    process.bundlePath = std::move(bundlePath);
    process.executablePath = std::move(executable);
    process.isApplication = true;
    process.isOwnedByUser = true;
    return process;
}

// Leaves the application flag, the bundle path and the identifier at their defaults, so such a
// record can be matched through its executable path alone.
RunningProcess plainProcess(pid_t pid, std::string executable) {
    RunningProcess process;
    process.pid = pid;
    process.startTime = 1000 + pid;
    // The name has to be cut out before the next statement moves the string away. "/bin/x" gives
    // "x"; a path with no slash gives the whole string, because npos + 1 wraps to 0.
    process.name = executable.substr(executable.rfind('/') + 1);
    process.executablePath = std::move(executable);
    process.isOwnedByUser = true;
    return process;
}

// The id goes into the record and into the name, so it is copied while the two sets are moved. The
// "Name of " prefix lets a test tell whether a text or a group was built from the name or from the
// id.
RunningAppsRequirement requirement(std::string id, std::set<std::string> bundleIDs, std::set<std::string> paths,
                                   bool nested) {
    return RunningAppsRequirement{id, "Name of " + id, std::move(bundleIDs), std::move(paths), nested};
}

// Listings that answer from fixed lists, recording the order of the calls.
struct ScriptedListing {
    std::vector<RunningProcess> applications;
    std::vector<RunningProcess> processes;
    // When set, the process listing throws with this text as the detail instead of returning its
    // list.
    std::optional<std::string> processesFailure;
    std::vector<std::string> calls;

    // The closures hold a pointer to this object and read its fields when they are called. The
    // object must therefore outlive the runtime, and a list changed after the runtime was made is
    // what the next call returns. The resolve tests rely on this to change what runs while the
    // sheet is up.
    RunningAppsGate::Runtime runtime() {
        RunningAppsGate::Runtime r;
        r.applications = [this] {
            calls.push_back("applications");
            return applications;
        };
        r.processes = [this] {
            // Recorded before the possible throw, so a failed listing counts as a call too.
            calls.push_back("processes");
            if (processesFailure) throw CleanupPreflight::Failure::unreadable(*processesFailure);
            return processes;
        };
        // The remaining operations are fixed answers that touch no real process. That matters
        // because the scripted records use small pids such as 1 and 2, which can belong to real
        // processes of the machine.
        r.terminate = [](const RunningProcess&) { return false; };
        r.forceTerminate = [](const RunningProcess&) { return false; };
        r.isRunning = [](const RunningProcess&) { return true; };
        r.isResponding = [](const RunningProcess&) { return std::optional<bool>(); };
        return r;
    }
};

// Keeps the order of the group, so comparing the result checks the sorting as well as the
// membership.
std::vector<pid_t> pids(const RunningAppGroup& group) {
    std::vector<pid_t> result;
    for (const auto& process : group.processes) result.push_back(process.pid);
    return result;
}

}  // namespace

TEST(RunningAppsRecords, RequirementsForAnInstalledApplication) {
    InstalledApp app;
    app.path = "/Applications/Editor.app";
    app.name = "Editor";
    app.bundleID = "com.example.editor";
    app.relatedBundleIDs = {"com.example.editor", "com.example.editor.helper"};

    // Without an id of its own the requirement takes the application's path as id. The related
    // identifiers already include the main one, and the set holds it once.
    const auto whole = RunningAppsRequirement::application(app);
    EXPECT_EQ(whole, (RunningAppsRequirement{"/Applications/Editor.app",
                                             "Editor",
                                             {"com.example.editor", "com.example.editor.helper"},
                                             {"/Applications/Editor.app"},
                                             true}));
    // A given id replaces the path as id and nothing else: the bundle path is still there to match
    // by.
    const auto named = RunningAppsRequirement::application(app, "editor-row");
    EXPECT_EQ(named.id, "editor-row");
    EXPECT_EQ(named.bundlePaths, std::set<std::string>{"/Applications/Editor.app"});

    // Narrowing keeps the id, the name and the path, but drops the helper's identifier and turns
    // nesting off, so programs inside the bundle no longer count.
    const auto narrowed = whole.applicationOnly("com.example.editor");
    EXPECT_EQ(narrowed,
              (RunningAppsRequirement{
                  "/Applications/Editor.app", "Editor", {"com.example.editor"}, {"/Applications/Editor.app"}, false}));
    // With no identifier to narrow to, the set becomes empty instead of keeping the old ones; the
    // path is then what is left to match by.
    EXPECT_TRUE(whole.applicationOnly(std::nullopt).bundleIdentifiers.empty());
}

TEST(RunningAppsRecords, ProcessIdentityAndQuitTargets) {
    auto process = plainProcess(42, "/bin/x");
    // The helper filled in a start time of 1042; clearing it shows the "-" that stands in the id
    // for an unknown start.
    process.startTime = std::nullopt;
    EXPECT_EQ(process.id(), "42:-");
    process.startTime = 1700000000123456ULL;
    EXPECT_EQ(process.id(), "42:1700000000123456");
    // Same pid, later start: this must count as another process, or a pid reused by the system
    // would be taken for the one that was listed.
    auto later = process;
    later.startTime = 1700000000999999ULL;
    EXPECT_NE(process.id(), later.id());
    EXPECT_NE(process, later);
    // Equality covers more than the identity: pid and start time agree here, and the owner alone
    // makes the records differ.
    auto foreign = process;
    foreign.isOwnedByUser = false;
    EXPECT_NE(process, foreign);

    RunningAppGroup mixed{"g",
                          "G",
                          std::nullopt,
                          {application(1, "a", "/A.app"), application(2, "a", "/A.app"), plainProcess(3, "/x"),
                           plainProcess(4, "/y"), plainProcess(5, "/z")}};
    // With applications 1 and 2 in the group, the plain processes 3, 4 and 5 are not asked to
    // quit. The targets are wrapped in a throwaway group just so that pids() can read them.
    EXPECT_EQ(pids(RunningAppGroup{"g", "G", std::nullopt, mixed.quitTargets()}), (std::vector<pid_t>{1, 2}));
    RunningAppGroup background{"g", "G", std::nullopt, {plainProcess(3, "/x"), plainProcess(4, "/y")}};
    // With no application in the group there is nobody else to ask, so all its processes become
    // the targets.
    EXPECT_EQ(background.quitTargets(), background.processes);
}

TEST(RunningAppsGateBlocking, AnEmptyListAsksNothing) {
    ScriptedListing listing;
    EXPECT_TRUE(RunningAppsGate::blocking({}, listing.runtime()).empty());
    // An empty requirement list must return before either listing is read.
    EXPECT_TRUE(listing.calls.empty());
}

TEST(RunningAppsGateBlocking, BothListingsAreReadInOrderAndAFailureIsPassedOn) {
    ScriptedListing listing;
    listing.applications = {application(10, "com.example.a", "/Applications/A.app")};
    // The braces make this an initializer list whose elements live as long as the variable, so
    // both calls below can use it.
    const auto requirements = {requirement("r", {"com.example.a"}, {}, false)};
    EXPECT_EQ(RunningAppsGate::blocking(requirements, listing.runtime()).size(), 1u);
    EXPECT_EQ(listing.calls, (std::vector<std::string>{"applications", "processes"}));

    listing.processesFailure = CleanupPreflight::kRunningProcessState;
    // Caught by hand rather than with a throw assertion, because the text matters: the gate must
    // hand on the listing's own failure and not treat an unreadable process list as nothing
    // running.
    try {
        RunningAppsGate::blocking(requirements, listing.runtime());
        FAIL() << "expected a failure";
    } catch (const CleanupPreflight::Failure& failure) {
        EXPECT_STREQ(failure.what(), "The selected files could not be checked safely: Running process state");
    }
}

// One scripted machine serves all the cases. The listings are deliberately out of order (30 before
// 20, 40 before 35), while the expected groups are in ascending order of pid.
TEST(RunningAppsGateBlocking, MatchingRules) {
    FakeMac mac;
    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string a = mac.folder(apps + "/A.app");
    const std::string loginItem = mac.folder(a + "/Contents/Library/LoginItems/B.app");
    // Lies outside the Applications folder, so its text has nothing in common with A's path; pid
    // 30 is found through it only if the link is resolved.
    const std::string linkToA = mac.symlink(a, mac.root() + "/A-link.app");
    // Its path begins with the whole text of A's path. A plain prefix comparison would pull pids
    // 25 and 45 into A's nested group, where they must not appear.
    mac.folder(apps + "/A.app2");

    ScriptedListing listing;
    // Pid 20 has its own bundle nested in A, and pid 26 has neither identifier nor bundle, just an
    // executable inside A. Both join A's group by nesting, not by the exact bundle path.
    listing.applications = {
        application(30, "com.example.a", a, a + "/Contents/MacOS/A"),
        application(20, "com.example.b", loginItem, loginItem + "/Contents/MacOS/B"),
        application(25, "com.example.other", apps + "/A.app2", apps + "/A.app2/Contents/MacOS/x"),
        application(::getpid(), "com.example.a", a),  // the application itself never counts
        application(26, std::nullopt, std::nullopt, a + "/Contents/MacOS/Second"),
    };
    // Pid 35 runs A's main executable but is no application record, so the exact path case yields
    // 30 without it. The test's own pid appears here as well, inside A, and must be left out of
    // this listing too.
    listing.processes = {
        plainProcess(40, a + "/Contents/Helpers/tool"),
        plainProcess(35, a + "/Contents/MacOS/A"),
        plainProcess(::getpid(), a + "/Contents/MacOS/self"),
        plainProcess(45, apps + "/A.app2/Contents/MacOS/x"),
    };

    struct Case {
        const char* name;
        std::vector<RunningAppsRequirement> requirements;
        // One inner list for each group returned, in the order of the requirements; a requirement
        // without matches adds no list.
        std::vector<std::vector<pid_t>> groups;
    };
    // Order decides who owns a process. When "first" takes 20 by identifier, the nested "second"
    // is left with 26, 30, 35 and 40. In the reverse order the nested requirement takes all five,
    // and the identifiers of the later one, which fit 20 and 30, find nothing unclaimed.
    const Case cases[] = {
        {"nothing to match by", {requirement("r", {}, {}, true)}, {}},
        {"by identifier only, wherever it runs", {requirement("r", {"com.example.b"}, {}, false)}, {{20}}},
        {"exact bundle path without nesting", {requirement("r", {}, {a}, false)}, {{30}}},
        {"nesting: bundles, executables and plain processes inside, applications first",
         {requirement("r", {}, {a}, true)},
         {{20, 26, 30, 35, 40}}},
        {"a bundle path through a link", {requirement("r", {}, {linkToA}, false)}, {{30}}},
        {"a prefix that is no folder boundary", {requirement("r", {}, {apps + "/A.app2"}, true)}, {{25, 45}}},
        {"the first requirement claims a process",
         {requirement("first", {"com.example.b"}, {}, false), requirement("second", {}, {a}, true)},
         {{20}, {26, 30, 35, 40}}},
        {"a later requirement whose every match was claimed yields no group",
         {requirement("first", {}, {a}, true), requirement("second", {"com.example.a", "com.example.b"}, {}, false)},
         {{20, 26, 30, 35, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = RunningAppsGate::blocking(c.requirements, listing.runtime());
        std::vector<std::vector<pid_t>> found;
        for (const auto& group : groups) found.push_back(pids(group));
        EXPECT_EQ(found, c.groups);
    }
}

TEST(RunningAppsGateBlocking, GroupsCarryTheRequirementAndItsFirstBundlePath) {
    ScriptedListing listing;
    listing.applications = {application(7, "com.example.z", "/Applications/Z.app")};
    // The paths are kept in a sorted set, so "first" means first in sort order: B comes before M
    // and Z although Z is written first and is the one that runs.
    const auto groups = RunningAppsGate::blocking(
        {requirement("z", {}, {"/Applications/Z.app", "/Applications/B.app", "/Applications/M.app"}, false)},
        listing.runtime());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "z");
    EXPECT_EQ(groups[0].name, "Name of z");
    EXPECT_EQ(groups[0].iconPath, "/Applications/B.app");  // not the one that matched

    const auto noPath = RunningAppsGate::blocking({requirement("z", {"com.example.z"}, {}, false)}, listing.runtime());
    ASSERT_EQ(noPath.size(), 1u);
    // Matched by identifier with no path in the requirement: the icon stays empty and is not
    // borrowed from the running application's own bundle path.
    EXPECT_EQ(noPath[0].iconPath, std::nullopt);
}

TEST(RunningAppsGateBlocking, ACancelledTaskStopsBeforeListing) {
    ScriptedListing listing;
    std::stop_source stop;
    stop.request_stop();
    // The gate takes no stop token as an argument; it finds the stop request through the context
    // this scope sets up, so the scope must exist before the call and last through it.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(RunningAppsGate::blocking({requirement("r", {"x"}, {}, false)}, listing.runtime()),
                 concurrency::CancellationError);
    // The check comes before the first listing, not between the two.
    EXPECT_TRUE(listing.calls.empty());
}

// ---- resolve ----

namespace {

// Scripted listings together with a scripted sheet. A test must set decide before a sheet can be
// presented, since calling an empty std::function throws.
struct ResolveWorld {
    ScriptedListing listing;
    std::vector<RunningAppsGate::Request> presented;
    std::function<RunningAppsGate::Decision()> decide;

    RunningAppsGate::Presenter presenter() {
        return RunningAppsGate::Presenter{
            [this](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime&) {
                // The request is copied before the decision is made, so it stays available for
                // checks after resolve has returned or thrown.
                presented.push_back(request);
                return decide();
            }};
    }
};

// Folds the possible endings of resolve into one string so that a table can hold them: the skipped
// ids, the failure's text or "cancelled". Skipping a and b reads "skipped: a b", skipping nothing
// reads "skipped:". An exception of another type is not caught here and fails the test.
std::string resolveOutcome(ResolveWorld& world, const std::vector<RunningAppsRequirement>& requirements,
                           std::optional<std::string> title = {}) {
    try {
        const auto skipped =
            RunningAppsGate::resolve(requirements, title, "Because.", world.presenter(), world.listing.runtime());
        std::string text = "skipped:";
        for (const auto& id : skipped) text += " " + id;
        return text;
    } catch (const RunningAppsGate::Failure& failure) {
        return failure.what();
    } catch (const concurrency::CancellationError&) {
        return "cancelled";
    }
}

}  // namespace

TEST(RunningAppsGateResolve, NothingBlockingShowsNoSheet) {
    ResolveWorld world;
    // Cancel makes a wrongly shown sheet visible: the outcome would then be "cancelled" instead of
    // "skipped:".
    world.decide = [] { return RunningAppsGate::Decision{RunningAppsGate::Decisions::Cancel{}}; };
    EXPECT_EQ(resolveOutcome(world, {}), "skipped:");
    EXPECT_EQ(resolveOutcome(world, {requirement("r", {"com.example.none"}, {}, false)}), "skipped:");
    EXPECT_TRUE(world.presented.empty());
}

TEST(RunningAppsGateResolve, TheSheetIsGivenEverythingAndItsDecisionIsObeyed) {
    using namespace RunningAppsGate::Decisions;
    const auto a = requirement("a", {"com.example.a"}, {}, false);
    const auto b = requirement("b", {"com.example.b"}, {}, false);
    const auto idle = requirement("idle", {"com.example.idle"}, {}, false);

    struct Case {
        const char* name;
        RunningAppsGate::Decision decision;
        // What still runs after the sheet closes.
        std::vector<RunningProcess> after;
        std::string expected;
        // Two means one more check, a read of the applications and one of the processes; zero
        // means resolve ended without looking again.
        std::size_t listingsAfter;  // listing calls made after presenting
    };
    // Requirements that were not skipped are checked again after Proceed. With a skipped, pid 3
    // still matches b and resolve fails with b's name, while a running a is accepted. When the
    // sheet is unavailable the failure names a, the first of the two blocking groups.
    const Case cases[] = {
        {"everything closed", Proceed{}, {}, "skipped:", 2},
        {"cancelled", Cancel{}, {}, "cancelled", 0},
        {"the sheet could not be shown", Unavailable{}, {}, "Name of a is still running. Quit it, then try again.", 0},
        {"every requirement skipped: nothing is listed again", Proceed{{"a", "b", "idle"}}, {}, "skipped: a b idle", 0},
        {"an unknown id in the skipped set is dropped", Proceed{{"b", "nonsense"}}, {}, "skipped: b", 2},
        {"a requirement that was not skipped runs again",
         Proceed{{"a"}},
         {application(3, "com.example.b", std::nullopt)},
         "Name of b is still running. Quit it, then try again.",
         2},
        {"the skipped application may still run",
         Proceed{{"a"}},
         {application(1, "com.example.a", std::nullopt)},
         "skipped: a",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResolveWorld world;
        world.listing.applications = {application(1, "com.example.a", std::nullopt),
                                      application(2, "com.example.b", std::nullopt)};
        // Runs in place of the user at the sheet. Swapping the list plays applications closing or
        // starting meanwhile, and clearing the calls drops the two made by the check before the
        // sheet, so that the count below covers what follows the decision.
        world.decide = [&] {
            world.listing.applications = c.after;
            world.listing.calls.clear();
            return c.decision;
        };
        EXPECT_EQ(resolveOutcome(world, {a, b, idle}), c.expected);
        EXPECT_EQ(world.listing.calls.size(), c.listingsAfter);
        ASSERT_EQ(world.presented.size(), 1u);
        const auto& request = world.presented[0];
        EXPECT_EQ(request.title, "Quit Applications to Continue");
        EXPECT_EQ(request.reason, "Because.");
        EXPECT_EQ(request.requirements, (std::vector<RunningAppsRequirement>{a, b, idle}));
        // Three requirements but two groups: idle matches nothing that runs, yet the sheet still
        // receives its requirement.
        ASSERT_EQ(request.groups.size(), 2u);
        EXPECT_EQ(request.groups[0].id, "a");
        EXPECT_EQ(request.groups[1].id, "b");
    }

    ResolveWorld titled;
    titled.listing.applications = {application(1, "com.example.a", std::nullopt)};
    titled.decide = [] { return RunningAppsGate::Decision{Cancel{}}; };
    // The outcome is ignored on purpose; just the title handed to the sheet is of interest.
    resolveOutcome(titled, {a}, "Close Editor");
    ASSERT_EQ(titled.presented.size(), 1u);
    EXPECT_EQ(titled.presented[0].title, "Close Editor");
}

TEST(RunningAppsGateResolve, ACancelledTaskOverridesTheDecision) {
    ResolveWorld world;
    world.listing.applications = {application(1, "com.example.a", std::nullopt)};
    std::stop_source stop;
    world.decide = [&] {
        // The stop arrives while the sheet is up. With the application gone and Proceed returned,
        // the outcome would be "skipped:" if resolve did not look for cancellation after the
        // sheet.
        stop.request_stop();
        world.listing.applications.clear();
        return RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{}};
    };
    // The token shares its state with the stop source, so a stop requested later, inside decide,
    // is seen through this context.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_EQ(resolveOutcome(world, {requirement("a", {"com.example.a"}, {}, false)}), "cancelled");
}

TEST(RunningAppsGateFailure, Texts) {
    EXPECT_STREQ(RunningAppsGate::Failure::stillRunning("Editor").what(),
                 "Editor is still running. Quit it, then try again.");
    EXPECT_STREQ(RunningAppsGate::Failure::skipped("Editor").what(), "Skipped because Editor is still open.");
}

// ---- the live operations ----

namespace {

// Returns a copy rather than a pointer or iterator, because callers pass a freshly made list that
// is gone once the statement ends.
std::optional<RunningProcess> findProcess(const std::vector<RunningProcess>& list, pid_t pid) {
    for (const auto& process : list) {
        if (process.pid == pid) return process;
    }
    return std::nullopt;
}

}  // namespace

TEST(RunningAppsGateLive, ListsApplicationsAndProcessesOfThisMachine) {
    FakeMac mac;
    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string named = sorvanto::testsupport::sleepingApp(mac, apps, "Named", "com.example.gate.named");
    // Just a folder, with no name or identifier supplied, so the listing has to fall back: the
    // name becomes the folder's name without ".app" and the identifier stays empty.
    const std::string bare = mac.folder(apps + "/Bare Bundle.app");
    sorvanto::testsupport::SleepingProcess namedProcess(named + "/Contents/MacOS/Named");
    sorvanto::testsupport::SleepingProcess bareProcess(bare + "/Contents/MacOS/bare");

    const auto applications = RunningAppsGate::runningApplications();
    const auto found = findProcess(applications, namedProcess.pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Named");
    EXPECT_EQ(found->bundleIdentifier, "com.example.gate.named");
    EXPECT_EQ(found->bundlePath, named);
    EXPECT_EQ(found->executablePath, named + "/Contents/MacOS/Named");
    EXPECT_TRUE(found->isApplication);
    EXPECT_TRUE(found->isOwnedByUser);
    EXPECT_TRUE(found->startTime);
    const auto unnamed = findProcess(applications, bareProcess.pid());
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "Bare Bundle");
    EXPECT_EQ(unnamed->bundleIdentifier, std::nullopt);

    const auto processes = RunningAppsGate::runningProcesses();
    // The same process seen through the other listing: a plain record without bundle path or
    // application flag. The equal start time is what lets the gate see that both records mean one
    // process.
    const auto plain = findProcess(processes, namedProcess.pid());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "Named");
    EXPECT_FALSE(plain->isApplication);
    EXPECT_EQ(plain->bundlePath, std::nullopt);
    EXPECT_EQ(plain->startTime, found->startTime);
    // The raw listing includes the calling process; leaving it out is the job of the matching in
    // blocking.
    EXPECT_TRUE(findProcess(processes, ::getpid()));

    // Matched through the default runtime, nested processes and all.
    const auto groups =
        RunningAppsGate::blocking({requirement("named", {}, {named}, true)}, RunningAppsGate::Runtime{});
    ASSERT_EQ(groups.size(), 1u);
    // The process is in both listings but appears once in the group, and the other running bundle
    // stays out.
    EXPECT_EQ(pids(groups[0]), (std::vector<pid_t>{namedProcess.pid()}));
    EXPECT_EQ(RunningAppsGate::isResponding(*found), std::nullopt);
}

TEST(RunningAppsGateLive, OnlyTheRecordedProcessOfTheUserIsSignalled) {
    FakeMac mac;
    const std::string bundle = sorvanto::testsupport::sleepingApp(mac, mac.folder(mac.system("/Applications")),
                                                                  "Target", "com.example.gate.target");
    const std::string executable = bundle + "/Contents/MacOS/Target";
    struct Case {
        const char* name;
        // Turns the listed record into the one handed to the gate, by value, so the listed record
        // stays as it was for the later checks.
        std::function<RunningProcess(RunningProcess)> record;
        bool force;
        bool sent;
        // Compared only when a signal is expected; the zeros of the refused cases are filler.
        int signal;
    };
    // A start time off by a single unit is enough for a refusal, and ownership is checked even
    // when quitting by force. The last case passes the application flag because the executable
    // really lies in an application bundle.
    const Case cases[] = {
        {"quit", [](RunningProcess p) { return p; }, false, true, SIGTERM},
        {"force quit", [](RunningProcess p) { return p; }, true, true, SIGKILL},
        {"a recorded start time that differs (a reused pid)",
         [](RunningProcess p) {
             *p.startTime += 1;
             return p;
         },
         false, false, 0},
        {"a process of another user",
         [](RunningProcess p) {
             p.isOwnedByUser = false;
             return p;
         },
         true, false, 0},
        {"an application record of a process that runs as the application",
         [&](RunningProcess p) {
             p.isApplication = true;
             return p;
         },
         false, true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each case, since a signal that is sent ends the process.
        sorvanto::testsupport::SleepingProcess process(executable);
        const auto listed = findProcess(RunningAppsGate::runningProcesses(), process.pid());
        ASSERT_TRUE(listed);
        const RunningProcess record = c.record(*listed);
        const bool sent = c.force ? RunningAppsGate::forceTerminate(record) : RunningAppsGate::terminate(record);
        EXPECT_EQ(sent, c.sent);
        if (c.sent) {
            EXPECT_EQ(process.waitForSignal(), c.signal);
            // Asked with the untouched record. The altered one could be reported as not running
            // merely because its start time was changed, which would prove nothing about the
            // process.
            EXPECT_FALSE(RunningAppsGate::isRunning(*listed));
        } else {
            EXPECT_TRUE(RunningAppsGate::isRunning(*listed));
        }
    }

    // An application record whose pid no longer runs the application is refused.
    sorvanto::testsupport::SleepingProcess plain(mac.root() + "/bin/plain");
    auto record = findProcess(RunningAppsGate::runningProcesses(), plain.pid());
    ASSERT_TRUE(record);
    record->isApplication = true;
    EXPECT_FALSE(RunningAppsGate::terminate(*record));
    // Still running afterwards, so the refusal came from the mismatch and not from the process
    // having ended.
    EXPECT_TRUE(RunningAppsGate::isRunning(*record));
}

TEST(RunningAppsGateLive, TheSameProcessCheck) {
    RunningProcess self;
    self.pid = ::getpid();
    // With no start time recorded there is nothing to compare, so the existence of the pid is
    // enough.
    EXPECT_TRUE(RunningAppsGate::isRunning(self));
    const auto listed = findProcess(RunningAppsGate::runningProcesses(), ::getpid());
    ASSERT_TRUE(listed && listed->startTime);
    EXPECT_TRUE(RunningAppsGate::isRunning(*listed));
    // The pid is alive, but the earlier start time describes another process, so the check must
    // say no.
    auto other = *listed;
    *other.startTime -= 1'000'000;
    EXPECT_FALSE(RunningAppsGate::isRunning(other));

    // A process of another user is alive to the check, although it may not be signalled.
    const int status = sorvanto::testsupport::runUnprivileged([] {
        RunningProcess init;
        init.pid = 1;
        // The answer travels back as a status, 0 for running and 1 for not, which is compared
        // outside the callback.
        return RunningAppsGate::isRunning(init) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);

    pid_t gone = -1;
    {
        FakeMac mac;
        sorvanto::testsupport::SleepingProcess ended(mac.root() + "/bin/ended");
        // The pid is copied out because the process object, and the process with it, ends with
        // this block; the check below must run after that.
        gone = ended.pid();
    }
    RunningProcess ended;
    // The start time is left empty, so the refusal has to come from the pid itself no longer
    // existing.
    ended.pid = gone;
    EXPECT_FALSE(RunningAppsGate::isRunning(ended));
}
