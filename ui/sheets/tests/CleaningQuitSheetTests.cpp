// The quit hook of cleaning runs: which blockers are asked about, how they become requirements,
// and how each outcome of the running-apps gate becomes the run's resolution.

#include <memory>
#include <stop_token>

#include <gtest/gtest.h>

#include "platform/concurrency/TaskContext.h"
#include "ui/sheets/CleaningQuitSheet.h"
#include "ui/sheets/tests/SheetsHarness.h"

namespace sorvanto::testsupport {
namespace {

using CleaningAppsGate::Blocker;
using CleaningAppsGate::QuitApplication;
using CleaningAppsGate::Resolution;
namespace Decisions = RunningAppsGate::Decisions;

// Builds a blocker whose name and path follow from its identifier, so tests can predict all three
// from one string.
Blocker blocker(const std::string& id, std::vector<std::string> items, bool canQuit = true) {
    Blocker b;
    b.bundleID = id;
    // Takes what follows the last dot: "com.example.Mail" gives "Mail". Without a dot, `rfind`
    // returns npos, which wraps to 0 when 1 is added, and the whole identifier becomes the name.
    b.name = id.substr(id.rfind('.') + 1);
    b.bundlePath = "/nonexistent-sheets/" + b.name + ".app";
    b.itemIDs = std::move(items);
    b.canQuit = canQuit;
    return b;
}

// The running counterpart of a blocker, with the same identifier and path so that the two match.
// Both optionals are dereferenced, so the blocker must have an identifier and a path.
ScriptedApps::App appOf(const Blocker& b, pid_t pid) {
    ScriptedApps::App app;
    app.bundleID = *b.bundleID;
    app.name = b.name;
    app.bundlePath = *b.bundlePath;
    app.pid = pid;
    return app;
}

// A presenter that answers as told and records what it was shown; it may end applications
// first, as a user quitting them in the sheet would.
struct ScriptedPresenter {
    std::function<RunningAppsGate::Decision(const RunningAppsGate::Request&)> answer;
    // Every request in the order it was shown; an empty list proves that no sheet was asked for.
    std::vector<RunningAppsGate::Request> shown;

    RunningAppsGate::Presenter presenter() {
        // The presenter keeps a pointer to this object, which must therefore outlive it and stay
        // in place. `answer` has to be set before a request arrives, as calling an empty
        // std::function throws.
        return {[this](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime&) {
            shown.push_back(request);
            return answer(request);
        }};
    }
};

// Removes one piece of identity at a time to show what the requirement's id falls back to: the
// bundle identifier, then the path, then the name. A missing piece leaves its match set empty
// instead of holding an empty string.
TEST(CleaningQuitSheetTest, TheRequirementIsTheApplicationItselfByIdentifierOrExactPath) {
    Blocker both = blocker("com.example.Mail", {"i"});
    auto r = CleaningQuitSheet::requirement(both);
    EXPECT_EQ(r.id, "com.example.Mail");
    EXPECT_EQ(r.name, "Mail");
    EXPECT_EQ(r.bundleIdentifiers, std::set<std::string>{"com.example.Mail"});
    EXPECT_EQ(r.bundlePaths, std::set<std::string>{"/nonexistent-sheets/Mail.app"});
    EXPECT_FALSE(r.includesNestedProcesses);

    Blocker pathOnly = both;
    pathOnly.bundleID.reset();
    r = CleaningQuitSheet::requirement(pathOnly);
    EXPECT_EQ(r.id, "/nonexistent-sheets/Mail.app");
    EXPECT_TRUE(r.bundleIdentifiers.empty());

    Blocker nameOnly = pathOnly;
    nameOnly.bundlePath.reset();
    r = CleaningQuitSheet::requirement(nameOnly);
    EXPECT_EQ(r.id, "Mail");
    EXPECT_TRUE(r.bundlePaths.empty());
}

// Gives each test its own scripted applications and presenter. The three blockers are only
// descriptions: nothing counts as running until a test adds it to `apps`.
class CleaningQuitSheetResolveTest : public ::testing::Test {
protected:
    Resolution resolve(const std::vector<Blocker>& blockers) {
        return CleaningQuitSheet::resolve(blockers, presenter.presenter(), apps.runtime());
    }

    ScriptedApps apps;
    ScriptedPresenter presenter;
    Blocker mail = blocker("com.example.Mail", {"m1", "m2"});
    Blocker notes = blocker("com.example.Notes", {"n1"});
    Blocker browser = blocker("com.example.Browser", {"b1"});
};

// Covers two ways of having nothing to quit: no blockers at all, and a single blocker that runs
// but may not be quit. The scripted answer fails the test if the presenter is reached.
TEST_F(CleaningQuitSheetResolveTest, NothingQuittableIsUnchangedWithoutAskingAnyone) {
    presenter.answer = [](const auto&) -> RunningAppsGate::Decision {
        ADD_FAILURE() << "asked";
        return Decisions::Cancel{};
    };
    EXPECT_EQ(resolve({}), Resolution::unchanged());
    Blocker finder = blocker("com.apple.finder", {"f"}, false);
    apps.add(appOf(finder, 100));
    EXPECT_EQ(resolve({finder}), Resolution::unchanged());
    EXPECT_TRUE(presenter.shown.empty());
}

// The applications are added as Mail, then Notes, but the blockers are passed as Notes, Finder,
// Mail. Both the request and the reopening list must follow the blockers' order, with Finder left
// out.
TEST_F(CleaningQuitSheetResolveTest, QuittingEveryListedApplicationReopensThemInBlockerOrder) {
    apps.add(appOf(mail, 101));
    apps.add(appOf(notes, 102));
    Blocker finder = blocker("com.apple.finder", {"f"}, false);
    apps.add(appOf(finder, 103));
    presenter.answer = [this](const RunningAppsGate::Request&) -> RunningAppsGate::Decision {
        // Both applications must really be gone, because a proceed is checked against what still
        // runs; the table of outcomes further down covers the opposite case.
        apps.end("com.example.Mail");
        apps.end("com.example.Notes");
        return Decisions::Proceed{};
    };
    const auto resolution = resolve({notes, finder, mail});
    ASSERT_EQ(presenter.shown.size(), 1u);
    const auto& request = presenter.shown.front();
    EXPECT_EQ(request.title, "Quit Apps Before Cleaning");
    EXPECT_EQ(
        request.reason,
        "These apps are using files you selected. Quit them to clean those files, or skip an app to keep its files.");
    // Finder may not quit: it is not shown, and its item is not skipped.
    ASSERT_EQ(request.requirements.size(), 2u);
    EXPECT_EQ(request.requirements[0].id, "com.example.Notes");
    EXPECT_EQ(request.requirements[1].id, "com.example.Mail");

    EXPECT_TRUE(resolution.proceed);
    EXPECT_EQ(resolution.quitApplications,
              (std::vector<QuitApplication>{{"com.example.Notes", "/nonexistent-sheets/Notes.app", "Notes"},
                                            {"com.example.Mail", "/nonexistent-sheets/Mail.app", "Mail"}}));
    EXPECT_TRUE(resolution.skippedItemIDs.empty());
}

// Mail keeps running and is named in the decision's skipped set, so both of its items, m1 and m2,
// are skipped. Only Browser was ended, so only Browser is listed for reopening.
TEST_F(CleaningQuitSheetResolveTest, ASkippedApplicationLeavesItsItemsAloneAndIsNotReopened) {
    apps.add(appOf(mail, 101));
    apps.add(appOf(browser, 102));
    presenter.answer = [this](const RunningAppsGate::Request&) -> RunningAppsGate::Decision {
        apps.end("com.example.Browser");
        return Decisions::Proceed{{"com.example.Mail"}};
    };
    const auto resolution = resolve({mail, browser});
    EXPECT_TRUE(resolution.proceed);
    EXPECT_EQ(resolution.quitApplications,
              (std::vector<QuitApplication>{{"com.example.Browser", "/nonexistent-sheets/Browser.app", "Browser"}}));
    EXPECT_EQ(resolution.skippedItemIDs, (std::set<std::string>{"m1", "m2"}));
}

// Mail runs throughout and no answer ends it, so each case starts from the same state and differs
// only in the decision.
TEST_F(CleaningQuitSheetResolveTest, OutcomesOfTheGateMapToResolutions) {
    struct Case {
        const char* what;
        std::function<RunningAppsGate::Decision()> answer;
        Resolution expected;
    } cases[] = {
        {"cancelled sheet", [] { return Decisions::Cancel{}; }, Resolution::cancel()},
        {"no sheet could be shown", [] { return Decisions::Unavailable{}; }, Resolution::unchanged()},
        // Nothing was quit, so the one that was not skipped still runs at the final check.
        {"still running at the final check", [] { return Decisions::Proceed{}; }, Resolution::unchanged()},
    };
    apps.add(appOf(mail, 101));
    for (const auto& c : cases) {
        // Replaced on each pass; it captures the current case by reference and is called within
        // that same pass.
        presenter.answer = [&](const auto&) { return c.answer(); };
        EXPECT_EQ(resolve({mail}), c.expected) << c.what;
    }
    // An unreadable process table is unchanged as well.
    apps.failListing(true);
    // Mail is still listed as running, so the failed listing is the only thing that differs from
    // the cases above.
    EXPECT_EQ(resolve({mail}), Resolution::unchanged());
}

// Stops the run from inside the presenter, so the cancellation arrives after the sheet was asked
// for and not before `resolve` starts.
TEST_F(CleaningQuitSheetResolveTest, ACancelledRunTaskIsCancel) {
    apps.add(appOf(mail, 101));
    std::stop_source stop;
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    presenter.answer = [&](const auto&) -> RunningAppsGate::Decision {
        // The run is cancelled while the sheet is up; the sheet answers as it closes.
        stop.request_stop();
        return Decisions::Cancel{};
    };
    EXPECT_EQ(resolve({mail}), Resolution::cancel());
}

// Neither blocker is added to `apps`, so both have already ended by the time of the call. They
// still count as quit for the run and are listed for reopening, though no one was asked.
TEST_F(CleaningQuitSheetResolveTest, WhenNothingRunsAnyMoreNoSheetShowsAndAllAreReopened) {
    presenter.answer = [](const auto&) -> RunningAppsGate::Decision {
        ADD_FAILURE() << "asked";
        return Decisions::Cancel{};
    };
    const auto resolution = resolve({mail, notes});
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_TRUE(resolution.proceed);
    EXPECT_EQ(resolution.quitApplications.size(), 2u);
    EXPECT_TRUE(resolution.skippedItemIDs.empty());
}

// The blocker keeps its identifier and loses only its path. The run still proceeds, and Notes,
// which has a path, is the single entry to reopen.
TEST_F(CleaningQuitSheetResolveTest, AQuittableBlockerWithoutABundlePathIsNotListedForReopening) {
    Blocker odd = mail;
    odd.bundlePath.reset();
    presenter.answer = [](const auto&) -> RunningAppsGate::Decision { return Decisions::Proceed{}; };
    const auto resolution = resolve({odd, notes});
    EXPECT_TRUE(resolution.proceed);
    EXPECT_EQ(resolution.quitApplications,
              (std::vector<QuitApplication>{{"com.example.Notes", "/nonexistent-sheets/Notes.app", "Notes"}}));
}

// Installs twice to show that a repeated call leaves a hook in place. The slot belongs to the
// whole process, so the hook remains after this test ends.
TEST(CleaningQuitSheetInstallTest, InstallingPutsAHookInTheSlotThatStays) {
    CleaningQuitSheet::install();
    const auto hook = CleaningAppsGate::installedHook();
    // An assertion rather than an expectation: the test must stop here if the slot is empty, since
    // the hook is dereferenced next.
    ASSERT_TRUE(hook.has_value());
    // With nothing quittable the installed hook answers at once, without any sheet.
    EXPECT_EQ((*hook)({blocker("com.apple.finder", {"f"}, false)}), Resolution::unchanged());
    CleaningQuitSheet::install();
    EXPECT_TRUE(CleaningAppsGate::installedHook().has_value());
}

}  // namespace
}  // namespace sorvanto::testsupport
