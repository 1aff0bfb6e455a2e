// What the uninstall and reset runs check before they act: the selection against a fresh view of
// the system, the legacy login items an application owns, the quit checks, the service stops,
// and the reset's own refusals. Everything refused leaves every file where it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cleaning/RunningAppsGate.h"
#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLegacyLoginItemRemoval.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppStartupItems.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallValidation.h"
#include "modules/applications/tests/UninstallRunFixture.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace uninstall_checks_tests {

namespace fs = std::filesystem;
using LegacyEntry = LegacyLoginItems::Entry;

// Runs uninstall and reset steps in a fake system and compares each refusal with its exact
// message. An item is scanned first, then the files, the item or the injected runtime callbacks
// are changed, and the action runs through a helper that turns its outcome into text: empty for
// success, a fixed word for a cancellation, otherwise the error's message. Counters in the
// callbacks show how far a run got, and a fingerprint of the home folder taken before and after
// shows that a refused run changed nothing there.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const concurrency::CancellationError&) {
        // This handler stands before the general one so that a cancellation is not mistaken for a
        // refusal with a message.
        return "(cancelled)";
    } catch (const std::exception& error) {
        // The message is copied into the returned string, because the text belongs to the
        // exception and ends with it.
        return error.what();
    }
    return {};
}

class UninstallChecks : public ::testing::Test, public testsupport::UninstallWorld {
protected:
    // Receipts are supplied by default because validation refuses a scanned item without them; a
    // test of that refusal has to pass an empty optional itself.
    std::vector<std::string> validate(const CleanItem& item,
                                      const std::optional<PackageReceiptSnapshot>& snapshot = receipts()) {
        return AppActions::validatedUninstallPaths(item, options, std::nullopt, snapshot, std::nullopt);
    }
    // The application is loaded from disk on each call and the result is dereferenced unchecked,
    // so the bundle must still exist when this is called.
    InstalledApp application() const { return *AppInventory::load(bundle); }
    // The canonical path is resolved when the entry is made. To get an entry that has gone stale,
    // a test overwrites that field afterwards.
    LegacyEntry entry(const std::string& name, const std::string& path) const {
        return LegacyEntry{name, path, SafetyGuard::resolveFully(path), false};
    }
};

// The scanned item lists the bundle first, while the validated order is sorted with the bundle at
// the end, so related files are handled while the application is still there.
TEST_F(UninstallChecks, ValidationAcceptsTheScannedSelectionAndOrdersItTheBundleLast) {
    CleanItem item = scannedItem();
    // A repeated path must come out once.
    item.paths.push_back(item.paths[1]);
    // The range leaves out the bundle at the front and the duplicate at the back. For example,
    // paths B, z, a plus a second z give z, a here, then a, z after sorting, and a, z, B once the
    // bundle is added.
    auto expected = std::vector<std::string>(item.paths.begin() + 1, item.paths.end() - 1);
    std::sort(expected.begin(), expected.end());
    expected.push_back(bundle);
    EXPECT_EQ(validate(item), expected);

    // Without an application: only the guard, each path once, the first selected one last.
    CleanItem loose;
    loose.id = loose.name = "Loose";
    // The first path selected is the preferences file, so it takes the last place that the bundle
    // has in a full item.
    loose.paths = {preferences, caches, agent, agent};
    EXPECT_EQ(AppActions::validatedUninstallPaths(loose, options, std::nullopt, std::nullopt, std::nullopt),
              (std::vector<std::string>{caches, agent, preferences}));
}

TEST_F(UninstallChecks, ValidationRefusesWhatChangedSinceTheScan) {
    // Different texts are kept apart so that each case shows which check refused it, not just that
    // something did.
    const std::string applicationChanged = "The application changed. Scan again before removing its files.";
    const std::string ownership = "File ownership changed or could not be verified. Scan again.";
    const std::string shared = "This file is shared or its ownership changed. Scan again.";
    // The change receives both the world and the item, since some cases alter the files after the
    // scan and others alter what the scan reported.
    struct Case {
        const char* name;
        std::function<void(testsupport::UninstallWorld&, CleanItem&)> change;
        std::string refusal;
        bool withReceipts = true;
    };
    const std::vector<Case> cases = {
        {"another application at the same path",
         [](testsupport::UninstallWorld& w, CleanItem&) {
             // The new application has the same name and so the same path; only its identifier
             // differs. A check that the path still exists would accept it.
             fs::remove_all(w.bundle);
             w.mac.app(w.applications(),
                       testsupport::AppSpec{.name = "Toolsmith", .bundleIdentifier = "com.other.tool"});
         },
         applicationChanged},
        {"a file two applications owned at scan time",
         [](testsupport::UninstallWorld&, CleanItem& item) {
             // Nothing changes on disk here. The recorded owner set gets a second entry, and that
             // alone must rule out the file.
             item.resources[2].owners.insert("/Applications/Other.app");
         },
         ownership},
        {"a file with a keep reason",
         [](testsupport::UninstallWorld&, CleanItem& item) {
             item.resources[3].protectionReason = "Shared \u2014 kept";
         },
         ownership},
        {"a selected path the scan did not list",
         [](testsupport::UninstallWorld& w, CleanItem& item) {
             // The file exists and could be removed, but the item has no resource entry that says
             // who owns it.
             item.paths.push_back(w.mac.file(w.mac.inHome("Library/Caches/com.example.stray"), "x"));
         },
         ownership},
        {"a file that became shared with another copy of the application",
         [](testsupport::UninstallWorld& w, CleanItem&) {
             // The item still holds one owner for its files. The refusal depends on looking at the
             // installed applications again, where a second copy with the same identifier now
             // claims them too.
             w.mac.app(w.mac.inHome("Applications"),
                       testsupport::AppSpec{.name = "Toolsmith Copy", .bundleIdentifier = "com.example.toolsmith"});
         },
         shared},
        {"a launch agent added to the application",
         [](testsupport::UninstallWorld& w, CleanItem&) {
             // None of the selected files changes. The new agent runs the application's executable
             // but is not part of the selection made at the scan.
             w.mac.file(w.mac.inHome("Library/LaunchAgents/com.example.toolsmith.second.plist"),
                        testsupport::FakeMac::xmlPropertyList(
                            "<key>Label</key><string>com.example.toolsmith.second</string><key>Program</key><string>" +
                            w.executable + "</string>"));
         },
         shared},
        {"installer ownership without receipts", [](testsupport::UninstallWorld&, CleanItem&) {},
         "Installer ownership must be checked again before removal.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a world of its own, because the changes replace bundles and add files
        // that would spoil the next case.
        testsupport::UninstallWorld world;
        // The scan must come before the change; scanning afterwards would record the new state and
        // leave nothing to refuse.
        CleanItem item = world.scannedItem();
        c.change(world, item);
        EXPECT_EQ(failureOf([&] {
                      AppActions::validatedUninstallPaths(
                          item, world.options, std::nullopt,
                          c.withReceipts ? std::optional(testsupport::UninstallWorld::receipts()) : std::nullopt,
                          std::nullopt);
                  }),
                  c.refusal);
    }
}

// Without application details, the requirement is put together from the bundle identifiers on the
// item and the path passed in. That path need not exist: nothing was created at Gone.app.
TEST_F(UninstallChecks, QuitRequirementOfAnItemWithoutApplication) {
    CleanItem loose;
    loose.id = "loose";
    loose.name = "Loose";
    loose.runningApplicationBundleIDs = {"com.example.x"};
    const auto requirement = AppActions::quitRequirement(loose, "/Applications/Gone.app");
    EXPECT_EQ(requirement.bundleIdentifiers, std::set<std::string>{"com.example.x"});
    EXPECT_EQ(requirement.bundlePaths, std::set<std::string>{"/Applications/Gone.app"});
    EXPECT_TRUE(requirement.includesNestedProcesses);

    const CleanItem item = scannedItem();
    const auto whole = AppActions::quitRequirement(item, bundle);
    // The requirement keeps the item's id, the same id a quit decision uses to name the items that
    // may proceed.
    EXPECT_EQ(whole.id, item.id);
    EXPECT_TRUE(whole.bundleIdentifiers.count("com.example.toolsmith"));
}

TEST_F(UninstallChecks, LegacyLoginItemsTheApplicationOwns) {
    const InstalledApp app = application();
    const std::string loginItems = bundle + "/Contents/Library/LoginItems";
    // This is a complete helper application, but it sits one folder too deep to count as a login
    // helper of the bundle.
    const std::string deeper =
        mac.app(loginItems + "/Nested", testsupport::AppSpec{.name = "Deep", .bundleIdentifier = "com.example.deep"});
    const std::string nameless = mac.folder(loginItems + "/Nameless.app/Contents");
    // The link stands directly in the login items folder and leads to a real helper, so only its
    // being a link sets it apart.
    const std::string linked = mac.symlink(helper, loginItems + "/Linked.app");
    const std::string linkedApp = mac.symlink(bundle, mac.inHome("Toolsmith link.app"));

    // The last nine characters removed for Nameless are "/Contents", which leaves the path of the
    // .app folder itself, one that was given no property list.
    const std::vector<LegacyEntry> entries = {
        entry("Toolsmith", bundle),
        entry("Slash", bundle + "/"),
        entry("Through a link", linkedApp),
        entry("Helper", helper),
        entry("Deep", deeper),
        entry("Nameless", nameless.substr(0, nameless.size() - 9)),
        entry("Linked", linked),
    };
    // With the last argument false, even the entry for the bundle itself does not count as owned.
    EXPECT_TRUE(AppStartupItems::ownedLegacyEntries(entries, app, false).empty());
    // Only the exact bundle path and the helper directly in its login items folder are owned. The
    // trailing slash, the two links, the deeper application and the nameless folder are passed
    // over without an error.
    EXPECT_EQ(AppStartupItems::ownedLegacyEntries(entries, app, true),
              (std::vector<LegacyEntry>{entries[0], entries[3]}));
    EXPECT_TRUE(AppStartupItems::ownedLegacyEntries({}, app, true).empty());

    const std::string refusal =
        "A login helper's ownership or registration changed. Scan again before removing the application.";
    // The listed path still names the helper but now resolves elsewhere. Unlike an entry that
    // merely is not owned, this one refuses the whole set, even beside a good entry.
    LegacyEntry stale = entries[3];
    stale.canonicalPath = mac.inHome("Elsewhere.app");
    EXPECT_EQ(failureOf([&] { AppStartupItems::ownedLegacyEntries({entries[0], stale}, app, true); }), refusal);
    // The same entry listed twice is refused too, and is not reduced to one.
    EXPECT_EQ(failureOf([&] { AppStartupItems::ownedLegacyEntries({entries[0], entries[0]}, app, true); }), refusal);
    EXPECT_EQ(AppStartupItems::legacyEntryID(entries[0]).rfind("legacy-login:", 0), 0u);
    // The prefix has 13 characters and 64 more follow it, so the id is 77 long.
    EXPECT_EQ(AppStartupItems::legacyEntryID(entries[0]).size(), std::string("legacy-login:").size() + 64);
}

// The list is read through one callback and changed through another. A login item that cannot be
// read or removed ends as a note under the item's id and does not stop the run.
TEST_F(UninstallChecks, LegacyLoginItemRemovalLeavesNotesInsteadOfFailing) {
    const InstalledApp app = application();
    const std::string hint =
        "If Toolsmith still appears in Settings \u203a General \u203a Login Items, remove it there.";
    const LegacyEntry own = entry("Toolsmith", bundle);
    const LegacyEntry helperEntry = entry("Helper", helper);
    const LegacyEntry other = entry("Other", canary);
    // With reappear set, the removal is counted but the list keeps the entry, as if the system had
    // put it back.
    struct Case {
        const char* name;
        std::vector<LegacyEntry> listed;
        bool reappear = false;
        bool captureFails = false;
        std::vector<std::string> notes;
        int removals;
    };
    const std::vector<Case> cases = {
        {"none of the application's", {other}, false, false, {}, 0},
        {"two, both gone afterwards", {own, other, helperEntry}, false, false, {}, 2},
        {"one that reappears", {own}, true, false, {"A login item of Toolsmith is still listed. " + hint}, 1},
        {"a list that cannot be read",
         {own},
         false,
         true,
         {"Login items could not be checked: no Automation access " + hint},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both callbacks share this copy, so a read after a removal sees its effect. That second
        // look is what tells an entry that is gone from one still listed.
        std::vector<LegacyEntry> listed = c.listed;
        int removals = 0;
        AppActions::removeLegacyLoginItems(
            app, "item",
            [&] {
                // The error's own text ends up in the middle of the expected note, between the
                // fixed opening and the hint.
                if (c.captureFails) throw AppActions::LoginItemsError("no Automation access");
                return listed;
            },
            [&](const LegacyEntry& entry) {
                ++removals;
                if (!c.reappear) std::erase(listed, entry);
            });
        // The entry that reappears is removed once and then reported; it is not tried again.
        EXPECT_EQ(removals, c.removals);
        // Taking the notes also clears them: the cases share one key, yet the last expects its own
        // note without the one before it.
        EXPECT_EQ(AppActionNotes::take("item"), c.notes);
        if (c.removals > 0 && !c.reappear) {
            EXPECT_EQ(std::count(listed.begin(), listed.end(), own), 0);
        }
    }

    // The live removal on this platform: no login list to remove from.
    AppActions::removeLegacyLoginItems(
        app, "live", [&] { return std::vector<LegacyEntry>{own}; }, AppActions::removeLegacyLoginItem);
    // Here the list itself can be read and the removal is what fails. The result has the same form
    // as for a failed read.
    EXPECT_EQ(
        AppActionNotes::take("live"),
        (std::vector<std::string>{
            "Login items could not be checked: the list of apps that open at login is unavailable on this computer "
            "without Automation access. Review it in Settings \u2192 General \u2192 Login Items. " +
            hint}));

    // Cancelled between two removals: the cancellation, and no note.
    std::stop_source stop;
    // The scope is declared after the earlier calls so that they are not part of the cancellable
    // task.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(AppActions::removeLegacyLoginItems(
                     app, "cancelled",
                     [&] {
                         // Two owned entries are needed: the stop is requested during the first
                         // removal, while the second is still to be done.
                         return std::vector<LegacyEntry>{own, helperEntry};
                     },
                     [&](const LegacyEntry&) { stop.request_stop(); }),
                 concurrency::CancellationError);
    EXPECT_TRUE(AppActionNotes::take("cancelled").empty());
}

TEST_F(UninstallChecks, AServiceThatCannotBeStoppedEndsTheRunBeforeAnyFileMoves) {
    const CleanItem item = scannedItem();
    auto runs = runtime();
    int stops = 0;
    // Answering false stands for a job that would not stop. The count of 1 below shows that
    // neither a second attempt nor another stop follows.
    runs.stopService = [&](const std::vector<std::string>&, bool) {
        ++stops;
        return false;
    };
    // The fingerprint is taken after the scan and the setup, so a difference can only come from
    // the run.
    const auto before = testsupport::treeFingerprint(mac.home());
    EXPECT_EQ(failureOf([&] { AppActions::uninstall(item, options, std::nullopt, runs); }),
              "A background service could not be stopped safely. No further files were removed. Relaunch the app to "
              "restart any services already stopped.");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(testsupport::treeFingerprint(mac.home()), before);
}

TEST_F(UninstallChecks, TheUserLeavingTheApplicationOpenEndsTheRunBeforeAnythingStops) {
    const CleanItem item = scannedItem();
    auto runs = runtime();
    RunningProcess running;
    running.pid = 4242;
    running.name = "Toolsmith";
    running.bundleIdentifier = "com.example.toolsmith";
    running.bundlePath = bundle;
    running.executablePath = executable;
    running.isApplication = true;
    running.isOwnedByUser = true;
    // The application and process lists keep returning the same process however often they are
    // read, so the application is still open after the user has answered.
    runs.gate.applications = [&] { return std::vector<RunningProcess>{running}; };
    runs.gate.processes = [&] { return std::vector<RunningProcess>{running}; };
    std::vector<std::string> reasons;
    runs.quitPresenter.present = [&](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime&) {
        reasons.push_back(request.reason);
        // The user chooses to go on with this item. That is not enough: the run looks at the
        // processes again and skips the item while one of them is still there.
        return RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{{item.id}}};
    };
    int stops = 0;
    // The callback counts and reports success, so if a stop were attempted the run would carry on
    // and the count would show it.
    runs.stopService = [&](const std::vector<std::string>&, bool) { return ++stops > 0; };
    const auto before = testsupport::treeFingerprint(mac.home());
    EXPECT_EQ(failureOf([&] { AppActions::uninstall(item, options, std::nullopt, runs); }),
              "Skipped because Toolsmith is still open.");
    EXPECT_EQ(
        reasons,
        (std::vector<std::string>{"Toolsmith must be closed before it can be uninstalled. Save your work first."}));
    // The quit check comes before the service stops; otherwise a run given up here would already
    // have stopped the background jobs.
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(testsupport::treeFingerprint(mac.home()), before);
}

// Related files without the bundle: the jobs that run from them are stopped twice, but no login
// helper, login-item service or legacy login item is touched.
TEST_F(UninstallChecks, AnItemWithoutTheBundleStopsOnlyTheJobsOfItsFiles) {
    CleanItem item = scannedItem();
    // Only the selected paths are narrowed. The item still carries the scan's details of the
    // application, so the run must go by the selection to know that the bundle stays.
    item.paths = {agent, caches};
    auto runs = runtime();
    int stops = 0;
    runs.stopService = [&](const std::vector<std::string>&, bool) { return ++stops > 0; };
    int helperBatches = 0;
    runs.stopBundledHelpers = [&](const std::vector<AppBundledLoginHelper>& helpers) {
        // A call with no helpers is allowed and not counted; only a batch with something in it
        // would be wrong here.
        helperBatches += helpers.empty() ? 0 : 1;
    };
    bool legacyRead = false;
    // The flag records that the list was asked for at all, which an empty result would not show.
    runs.captureLegacy = [&] {
        legacyRead = true;
        return std::vector<LegacyEntry>{};
    };
    EXPECT_GT(AppActions::uninstall(item, options, std::nullopt, runs), 0);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(helperBatches, 0);
    EXPECT_FALSE(legacyRead);
    EXPECT_FALSE(exists(agent));
    EXPECT_FALSE(exists(caches));
    EXPECT_TRUE(exists(bundle));

    // An item without paths returns 0 and raises no error.
    CleanItem empty;
    empty.id = "empty";
    EXPECT_EQ(AppActions::uninstall(empty, options, std::nullopt, runs), 0);
}

TEST_F(UninstallChecks, ResetRefusals) {
    const CleanItem uninstallItem = scannedItem();
    // The reset item is derived from the uninstall item with default options, so both start from
    // the same scan.
    const CleanItem reset = AppResetPolicy::item(uninstallItem, AppResetOptions{}, mac.home(), options.ignoreList);

    CleanItem withBundle = reset;
    // The bundle is added by hand to a valid reset item, and the refusal shows that the run checks
    // the selection itself and does not rely on how the item was made.
    withBundle.paths.push_back(bundle);
    EXPECT_EQ(failureOf([&] { AppActions::reset(withBundle, options, runtime()); }),
              "A reset can remove application data only. The application, helpers and startup registrations are kept.");

    // A dry run reads nothing, not even the receipts.
    auto counted = runtime();
    int receiptRuns = 0;
    // The callback counts each query and answers with a failing status, so a dry run that asked
    // for receipts would be noticed.
    counted.receipts.run = [&](const std::vector<std::string>&, double) {
        ++receiptRuns;
        return CommandRunner::Result{1, ""};
    };
    PerformOptions dry = options;
    dry.dryRun = true;
    EXPECT_EQ(AppActions::reset(reset, dry, counted), 0);
    EXPECT_EQ(receiptRuns, 0);

    // The fingerprint covers the home folder and the bundle lies outside it, so deleting the
    // bundle next does not disturb the comparison at the end.
    const auto before = testsupport::treeFingerprint(mac.home());
    fs::remove_all(bundle);
    // The item was made while the application was present, and the run must find it gone before it
    // removes any of the data.
    EXPECT_EQ(failureOf([&] { AppActions::reset(reset, options, runtime()); }),
              "The application changed. Scan again before resetting it.");
    EXPECT_EQ(testsupport::treeFingerprint(mac.home()), before);
}

}  // namespace uninstall_checks_tests
}  // namespace sorvanto
