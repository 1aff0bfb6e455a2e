// Removing a removed application's leftovers from a Mac-shaped home: what moves to the home's
// Trash and in which order, what a removal refuses and what it then leaves in place, and what a
// swap made while a launch agent stops achieves (nothing).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/AppActionError.h"
#include "model/FileRevision.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLeftoverRemoval.h"
#include "modules/applications/AppLeftovers.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/PathText.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

using testsupport::entryExists;
using testsupport::FakeMac;
using testsupport::fileContents;
using testsupport::treeFingerprint;

// Both refusals carry the same error kind, so the tests tell them apart by the full text. A change
// of wording in the removal has to be made here as well.
const std::string kLeftoverChanged =
    "Leftover ownership, application availability or files changed. Scan again before removing them.";
// Unlike the other refusal, this one can come after files have moved and services have stopped,
// which is why it speaks of no further files.
const std::string kNotStopped =
    "A background service could not be stopped safely. No further files were removed. Relaunch the app to restart "
    "any services already stopped.";

// A home where the application "com.gone.sync" was deleted by hand: a cache folder, a launch
// agent whose program is gone and a preference file remain (all three offered), and a canary
// tree of the user's that nothing may touch.
class LeftoverRemoval : public testsupport::InventoryTest {
protected:
    // Lays out the home first, then starts from the live runtime and replaces single hooks. Hooks
    // that are not replaced here keep their live behaviour.
    LeftoverRemoval() {
        cache = mac.folder(library("Caches/com.gone.sync"));
        mac.fileOfSize(cache + "/fsCachedData/0001", 20000);
        mac.fileOfSize(cache + "/Cache.db", 8000);
        // Kept as a member so that tests can check the agent's list byte for byte, or plant an
        // identical copy elsewhere.
        agentList = FakeMac::xmlPropertyList(
            "<key>Label</key><string>com.gone.sync</string><key>ProgramArguments</key><array><string>" +
            mac.system("/Applications/Sync.app/Contents/MacOS/SyncAgent") +
            "</string><string>--background</string></array>");
        agent = mac.file(library("LaunchAgents/com.gone.sync.plist"), agentList);
        preferences = mac.fileOfSize(library("Preferences/com.gone.sync.plist"), 1500);
        canary = mac.folder(mac.inHome("Documents/canary"));
        mac.file(canary + "/thesis.txt", "chapter one");
        mac.fileOfSize(canary + "/data/results.bin", 5000);
        mac.symlink("thesis.txt", canary + "/latest");

        runtime = AppLeftovers::RemovalRuntime::live();
        // Returns the list as it stands at the time of the call, so a test can scan first and
        // change the installed applications afterwards. It also checks which home the removal asks
        // about and counts the reads.
        runtime.installedApps = [this](const std::string& home) {
            EXPECT_EQ(home, mac.home());
            ++inventoryReads;
            return installedNow;
        };
        runtime.appExists = [this](const std::string& id) { return registered.count(id) > 0; };
        // Stops nothing: it writes the labels into the shared event log and keeps the full
        // services for closer checks.
        runtime.stopServices = [this](const std::vector<AppBackgroundService>& services) {
            for (const auto& service : services) events.push_back("stop " + service.label);
            stopped.insert(stopped.end(), services.begin(), services.end());
        };
        // The live hook has to be copied out before the member is overwritten; a wrapper that went
        // through runtime.trash would call itself.
        const auto live = runtime.trash;
        runtime.trash = [this, live](const std::string& path, const std::string& home,
                                     const platform::Trash::CheckedItem& checked) {
            // Logged before the move is tried, so the log shows attempts, including one that the
            // live hook then refuses.
            events.push_back("trash " + path);
            return live(path, home, checked);
        };
        runtime.log = [this](const std::string& line) { logged.push_back(line); };
    }

    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }

    // The item the leftovers scan offers for the removed application.
    CleanItem scanned() {
        // Scans with the same installed list and registrations that the removal consults later, so
        // a difference between the two must come from what a test changes in between.
        ScanContext context;
        context.home = mac.home();
        const auto items = AppLeftovers::items(context, installedNow,
                                               [this](const std::string& id) { return registered.count(id) > 0; });
        const auto found = std::find_if(items.begin(), items.end(),
                                        [](const CleanItem& item) { return item.id == "leftover:com.gone.sync"; });
        // Throws because the fatal gtest assertions work only in functions that return void. The
        // test then ends as failed instead of going on with a made-up item.
        if (found == items.end()) throw std::runtime_error("no leftover item");
        return *found;
    }

    PerformOptions options() const {
        PerformOptions options;
        options.home = mac.home();
        return options;
    }

    // Where the Trash puts an item whose name is not yet taken: directly in its files folder,
    // under the last component of the old path.
    std::string trashed(const std::string& path) const {
        return mac.trash().files() + "/" + platform::PathText::lastComponent(path);
    }

    std::vector<std::string> trashEntries() const {
        std::vector<std::string> names;
        // The Trash folder may not exist before the first move, and iterating over an absent
        // folder would throw.
        if (!entryExists(mac.trash().files())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(mac.trash().files())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted to make them
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the removal and returns the text it refused with; fails the test when it succeeded or
    // threw anything else.
    std::string refusal(const CleanItem& item, const PerformOptions& removalOptions) {
        // A test compares the returned text, so a failure noted in here and a wrong text are both
        // reported. The expected kind is the same for all refusals.
        try {
            AppLeftovers::remove(item, removalOptions, runtime);
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            return error.errorDescription();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused otherwise: " << error.what();
            return error.what();
        }
        ADD_FAILURE() << "the removal went ahead";
        return "";
    }

    // Every file of the leftover where it was, nothing in the Trash.
    void expectNothingMoved() const {
        // Looks at existence only; a test that cares about the contents compares them itself.
        for (const auto& path : {cache, agent, preferences}) EXPECT_TRUE(entryExists(path)) << path;
        EXPECT_TRUE(trashEntries().empty());
    }

    std::string cache;
    std::string agentList;
    std::string agent;
    std::string preferences;
    std::string canary;

    std::vector<InstalledApp> installedNow;
    std::set<std::string> registered;
    AppLeftovers::RemovalRuntime runtime;
    int inventoryReads = 0;
    // One log for moves and stops, which lets a test check the order between the two hooks and not
    // just within each.
    std::vector<std::string> events;
    std::vector<AppBackgroundService> stopped;
    std::vector<std::string> logged;
};

// ---- Removing ----

TEST_F(LeftoverRemoval, MovesEveryFileToTheHomesTrashStopsTheAgentFirstAndCountsTheBytesItMoved) {
    const CleanItem item = scanned();
    // The removal works through the paths in this order, so the expected events further down
    // depend on it.
    ASSERT_EQ(item.paths, (std::vector<std::string>{cache, agent, preferences}));
    std::int64_t allocated = 0;
    for (const auto& path : item.paths) {
        // Measured before the removal, since the paths are gone afterwards. The sum is what remove
        // must return.
        allocated += AppLeftovers::measuredRevision(path, AppLeftovers::kRevisionEntryLimit).allocatedSize;
    }
    // The two cache files alone hold 20000 + 8000 bytes, so a measurement that skipped the
    // folder's contents would fall short.
    ASSERT_GE(allocated, 28000);
    const auto canaryBefore = treeFingerprint(canary);
    // The real stopper, through this platform's launchd stand-in, which finds the job not loaded
    // once the stop script's checks of the list have passed.
    const auto recordStop = runtime.stopServices;
    const auto realStop = AppLeftovers::serviceStopper(SORVANTO_LAUNCHCTL_STANDIN);
    // Records before it calls the real stopper, so the stop appears in the log even if the stopper
    // throws.
    runtime.stopServices = [&](const std::vector<AppBackgroundService>& services) {
        recordStop(services);
        realStop(services);
    };

    EXPECT_EQ(AppLeftovers::remove(item, options(), runtime), allocated);

    // The agent is stopped directly before its own list moves, not at the start of the run: the
    // cache has already gone by then. The trash hook receives normalized paths.
    EXPECT_EQ(events, (std::vector<std::string>{"trash " + SafetyGuard::normalize(cache), "stop com.gone.sync",
                                                "trash " + SafetyGuard::normalize(agent),
                                                "trash " + SafetyGuard::normalize(preferences)}));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].plistPath, agent);
    // The agent's list lies in the user's own Library, so it belongs to the login session of the
    // current user and needs no administrator.
    EXPECT_EQ(stopped[0].domain, "gui/" + std::to_string(::getuid()));
    EXPECT_FALSE(stopped[0].requiresAdministrator);
    // The list of installed applications is read once for the whole run, not again for each path.
    EXPECT_EQ(inventoryReads, 1);
    for (const auto& path : item.paths) {
        EXPECT_FALSE(entryExists(path)) << path;
        EXPECT_TRUE(entryExists(trashed(path))) << path;
        // The Trash keeps a .trashinfo record beside the files folder for a moved item.
        EXPECT_TRUE(entryExists(mac.trash().info() + "/" + platform::PathText::lastComponent(path) + ".trashinfo"));
    }
    // The agent's list and the preference file are both called com.gone.sync.plist. The agent
    // moves first and takes the plain name, so finding its text here also shows that the later
    // move did not overwrite it.
    EXPECT_EQ(fileContents(trashed(agent)), agentList);
    EXPECT_EQ(treeFingerprint(canary), canaryBefore);
    EXPECT_TRUE(logged.empty());
}

// The fault: the removal checked a launch agent, waited for it to stop, and moved whatever was at
// its path afterwards. A swap made during the stop must end the run with the usual refusal, and
// neither the thing swapped in nor what it leads to may move.
class SwapWhileStopping : public LeftoverRemoval {
protected:
    // Runs a removal in which the swap falls exactly between the check of the agent and its move.
    // The stop hook wakes the second thread and waits until the swap is done, so the order rests
    // on the two latches and not on sleeps. canaryRoot is the tree the swapped-in link leads to,
    // which must come out unchanged.
    void expectRefused(const std::function<void()>& swap, const std::string& canaryRoot) {
        const CleanItem item = scanned();
        const auto canaryBefore = treeFingerprint(canaryRoot);
        std::latch stopStarted(1);
        std::latch swapped(1);
        std::atomic<bool> stopCalled = false;
        std::jthread adversary([&] {
            stopStarted.wait();
            // A fatal assertion inside swap returns only from that function, so the latch below is
            // still released and the stop hook does not wait forever.
            swap();
            swapped.count_down();
        });
        // A stop that takes as long as the adversary needs.
        runtime.stopServices = [&](const std::vector<AppBackgroundService>& services) {
            // Replaces the fixture's hook and leaves the event log alone, which is why the log at
            // the end holds no stop line.
            stopped = services;
            stopCalled = true;
            stopStarted.count_down();
            swapped.wait();
        };

        EXPECT_EQ(refusal(item, options()), kLeftoverChanged);
        // If the removal refused before it reached the stop, the second thread would still be
        // waiting and the join would hang. The flag keeps the latch from being counted down twice,
        // which std::latch does not allow.
        if (!stopCalled) stopStarted.count_down();
        // Joined before the checks, so the swap is finished when the files are inspected.
        adversary.join();

        EXPECT_TRUE(stopCalled);
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0].label, "com.gone.sync");
        EXPECT_EQ(treeFingerprint(canaryRoot), canaryBefore);
        // The cache went before the agent; the agent's place and the preferences stay as they are.
        EXPECT_EQ(trashEntries(), std::vector<std::string>{"com.gone.sync"});
        EXPECT_TRUE(entryExists(trashed(cache) + "/Cache.db"));
        EXPECT_TRUE(entryExists(agent));
        EXPECT_TRUE(entryExists(preferences));
        // The agent's path did not even reach the trash hook: the refusal comes after the stop and
        // before the move is tried.
        EXPECT_EQ(events, std::vector<std::string>{"trash " + SafetyGuard::normalize(cache)});
    }
};

TEST_F(SwapWhileStopping, TheAgentsListSwappedForALinkToTheUsersTreeIsRefusedAndTheTreeUnchanged) {
    expectRefused(
        [&] {
            // The real list is moved aside and not deleted, so the path is occupied again by a
            // link as soon as the stop returns.
            ASSERT_EQ(std::rename(agent.c_str(), mac.inHome("aside.plist").c_str()), 0);
            mac.symlink(canary, agent);
        },
        canary);
    struct stat status {};
    // lstat looks at the link itself; stat would follow it into the user's tree and hide whether
    // the link is still there.
    ASSERT_EQ(::lstat(agent.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// Here the agent's own path is not touched, but its parent folder is. After the swap the path
// leads to a regular file with the same text, so comparing the name, type or contents of that file
// would not reveal the change.
TEST_F(SwapWhileStopping, TheAgentsFolderSwappedForALinkToATreeWithTheSameListIsRefusedAndTheTreeUnchanged) {
    const std::string agents = library("LaunchAgents");
    const std::string decoy = mac.folder(mac.inHome("Documents/agents"));
    mac.file(decoy + "/com.gone.sync.plist", agentList);
    mac.file(decoy + "/notes.txt", "mine");
    expectRefused(
        [&] {
            ASSERT_EQ(std::rename(agents.c_str(), mac.inHome("aside").c_str()), 0);
            mac.symlink(decoy, agents);
        },
        decoy);
    EXPECT_EQ(fileContents(decoy + "/com.gone.sync.plist"), agentList);
}

// ---- Refusals ----

TEST_F(LeftoverRemoval, AnythingChangedSinceTheScanRefusesTheRunBeforeAnyFileMoves) {
    // A row's change runs after the scan and alters either the home or the scanned item itself.
    // Both have to agree with what the removal finds, so either kind must end in the same refusal.
    struct Case {
        const char* name;
        std::function<void(CleanItem&)> change;
    };
    // Returns a reference into the item so that a row can edit the recorded resource in place. The
    // path must be one the item has a resource for, because the result of the search is
    // dereferenced unchecked.
    const auto resource = [](CleanItem& item, const std::string& path) -> AppResource& {
        return *std::find_if(item.resources.begin(), item.resources.end(),
                             [&](const AppResource& candidate) { return candidate.path == path; });
    };
    const std::vector<Case> cases = {
        {"the application installed again",
         [&](CleanItem&) {
             InstalledApp app;
             app.path = mac.system("/Applications/Sync.app");
             // Differs from the scanned identifier in the case of one letter, and the run must
             // still be refused.
             app.bundleID = "com.gone.Sync";
             installedNow = {app};
         }},
        {"the application registered again", [&](CleanItem&) { registered.insert("com.gone.sync"); }},
        {"a file touched", [&](CleanItem&) { mac.setTimes(preferences, 1700000000); }},
        {"a file added to a folder", [&](CleanItem&) { mac.file(cache + "/new.db", "x"); }},
        {"a recorded revision that differs",
         [&](CleanItem& item) { resource(item, agent).leftoverProof->revision = std::string(64, '0'); }},
        {"a recorded proof of another strength",
         [&](CleanItem& item) {
             // The proof must match what the removal finds now, so a recorded strength that
             // differs is enough for a refusal even though the files are unchanged.
             resource(item, preferences).leftoverProof->confidence = AppLeftoverConfidence::review;
         }},
        {"a recorded proof that is unverified",
         [&](CleanItem& item) {
             resource(item, preferences).leftoverProof->confidence = AppLeftoverConfidence::unverified;
         }},
        {"a recorded proof without revision",
         [&](CleanItem& item) { resource(item, cache).leftoverProof->revision.reset(); }},
        {"a keep reason", [&](CleanItem& item) { resource(item, cache).protectionReason = "Kept \u2014 kept"; }},
        {"a second owner", [&](CleanItem& item) { resource(item, cache).owners.insert("missing:com.other.app"); }},
        {"a path without a resource",
         [&](CleanItem& item) { item.paths.push_back(mac.fileOfSize(library("Caches/x.db"), 10)); }},
        {"an id that is not a leftover's", [&](CleanItem& item) { item.id = "com.gone.sync"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installedNow.clear();
        registered.clear();
        stopped.clear();
        // Scanned anew for each row. The preference file keeps the time that an earlier row gave
        // it, and a new scan records that state as the expected one.
        CleanItem item = scanned();
        c.change(item);
        EXPECT_EQ(refusal(item, options()), kLeftoverChanged);
        expectNothingMoved();
        // The whole selection is checked before the first action, so the agent has not been
        // stopped for a run that was going to be refused.
        EXPECT_TRUE(stopped.empty());
        // Put the home back as it was for the next case.
        std::remove((cache + "/new.db").c_str());
    }
}

// Shows a run that ends partway: the cache comes first and stays in the Trash, the agent fails to
// stop, and the preferences behind it are not reached. What has already moved is not put back.
TEST_F(LeftoverRemoval, AnAgentThatCannotBeStoppedEndsTheRunThereAndLeavesItAndLaterFilesInPlace) {
    const CleanItem item = scanned();
    // The real stopper through a service manager that answers every question with a failure.
    runtime.stopServices = AppLeftovers::serviceStopper("/bin/false");
    // The text about the service is expected here, not the one about changed files, since nothing
    // on disk differs from the scan.
    EXPECT_EQ(refusal(item, options()), kNotStopped);
    EXPECT_EQ(trashEntries(), std::vector<std::string>{"com.gone.sync"});
    EXPECT_FALSE(entryExists(cache));
    EXPECT_EQ(fileContents(agent), agentList);
    EXPECT_TRUE(entryExists(preferences));
}

TEST_F(LeftoverRemoval, AnApplicationRegisteredDuringTheRunStopsItAtTheNextPath) {
    const CleanItem item = scanned();
    // Answers no until the first event is logged, which happens when the cache is sent to the
    // Trash. The checks up front therefore pass, and the next question, before the agent, gets a
    // yes.
    runtime.appExists = [&](const std::string&) { return !events.empty(); };
    EXPECT_EQ(refusal(item, options()), kLeftoverChanged);
    EXPECT_EQ(trashEntries(), std::vector<std::string>{"com.gone.sync"});
    EXPECT_TRUE(entryExists(agent));
    EXPECT_TRUE(entryExists(preferences));
    // The question is asked before the stop, so a refusal at this point leaves the agent running.
    EXPECT_TRUE(stopped.empty());
}

// ---- Dry run, selection, spellings ----

// The fault: a dry run returned at once and told nobody what it would have done.
TEST_F(LeftoverRemoval, ADryRunLogsWhatItWouldDoAndReadsAndMovesNothing) {
    const CleanItem item = scanned();
    PerformOptions dry = options();
    dry.dryRun = true;
    // Replaces the recording hook, so any attempt to move something fails the test and names the
    // path.
    runtime.trash = [](const std::string& path, const std::string&, const platform::Trash::CheckedItem&) {
        ADD_FAILURE() << "moved " << path;
        return std::string();
    };
    registered.insert("com.gone.sync");  // a real run would refuse; a dry run does not look

    EXPECT_EQ(AppLeftovers::remove(item, dry, runtime), 0);

    // Follows the order of a real run, with a stop line for the agent alone. The paths appear as
    // the item spells them.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "[dry run] Would move to Trash " + cache,
                          "[dry run] Would stop the background service of " + agent,
                          "[dry run] Would move to Trash " + agent,
                          "[dry run] Would move to Trash " + preferences,
                      }));
    EXPECT_EQ(inventoryReads, 0);
    EXPECT_TRUE(stopped.empty());
    expectNothingMoved();
}

TEST_F(LeftoverRemoval, EachPathIsTakenOnceUnderItsFirstSpellingAndAnEmptySelectionRemovesNothing) {
    CleanItem item = scanned();
    // The first three entries name the same file: the doubled slash and the "." component vanish
    // when paths are compared. The order is also turned round from the scan's.
    item.paths = {preferences, mac.home() + "//Library/Preferences/./com.gone.sync.plist", preferences, cache};
    // One entry per file remains, in the order of the selection and not that of the scan.
    EXPECT_EQ(AppLeftovers::validatedPaths(item, options(), installedNow, [](const std::string&) { return false; }),
              (std::vector<std::string>{preferences, cache}));

    EXPECT_GT(AppLeftovers::remove(item, options(), runtime), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"trash " + SafetyGuard::normalize(preferences),
                                                "trash " + SafetyGuard::normalize(cache)}));
    // The agent was not selected, so it is neither stopped nor moved, although it belongs to the
    // same leftover.
    EXPECT_TRUE(entryExists(agent));

    // The preferences and the cache have gone by now, so this scan finds the leftover through the
    // agent's list alone.
    CleanItem none = scanned();
    none.paths.clear();
    // An id like this refuses a run that has paths, as the table of changes shows. With no paths
    // the removal returns before the id matters.
    none.id = "not a leftover";
    EXPECT_TRUE(AppLeftovers::validatedPaths(none, options(), installedNow).empty());
    // The log still holds the two moves made above.
    events.clear();
    EXPECT_EQ(AppLeftovers::remove(none, options(), runtime), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(entryExists(agent));
}

}  // namespace
}  // namespace sorvanto
