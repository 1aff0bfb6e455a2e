// Stopping the login helpers of an application as the user: what launchd's report of a job must
// show, and how the stoppers walk a job from the first print to its end, against a scripted
// service manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "modules/applications/AppBundledHelperStopper.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/AppLoginServiceStopper.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace helper_stopper_tests {

using testsupport::AppSpec;

// The refusal texts tell the tests which check said no. This one is expected from matching a
// printed job against a registered service, the next from the bundled helper's checks before the
// bootout, and the last once the bootout has been sent. They are compared whole, so a wording
// change in the stoppers has to be repeated here.
const std::string kServiceChanged =
    "A login helper's ownership or registration changed. Scan again before removing the application.";
const std::string kHelperChanged =
    "A login helper inside the application changed. Scan again before removing or updating it.";
const std::string kNotStopped = "A login helper could not be stopped. The application was kept.";

// An empty result means the action completed, which is why success is written as "" in the
// expectations. Only ActionError is turned into text; any other exception leaves this function and
// fails the test.
std::string refusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppActions::ActionError& error) {
        return error.errorDescription();
    }
    return {};
}

// A print of a job as launchd gives it, with the given report lines (each indented by one tab).
std::string report(const std::vector<std::string>& lines) {
    // The header names user 501 whoever runs the tests, while the fixture builds its targets from
    // getuid(). Accepted reports therefore must not depend on this line matching the target.
    std::string text = "gui/501/com.example.helper = {\n";
    for (const auto& line : lines) text += "\t" + line + "\n";
    // Each report carries this nested pid, so a parser that ignored the indentation would find
    // process 7 in jobs that have none.
    return text + "\tendpoints = {\n\t\t\"pid\" = 7\n\t}\n}\n";
}

// A service manager scripted per command: each call takes the next answer queued for its
// arguments, and the last one stays.
struct ScriptedManager {
    // The key is the argument list joined with single spaces, for example "print
    // gui/501/com.example.helper".
    std::map<std::string, std::deque<CommandRunner::Result>> answers;
    std::vector<std::string> calls;

    void answer(const std::string& command, std::vector<CommandRunner::Result> results) {
        answers[command] = std::deque<CommandRunner::Result>(results.begin(), results.end());
    }
    // The callable keeps a pointer to this manager, so the manager must outlive it. Calls are
    // recorded before an answer is looked up, so unscripted commands are counted too.
    AppLoginServiceStopper::Run run() {
        return [this](const std::vector<std::string>& arguments) {
            std::string command;
            for (const auto& argument : arguments) command += (command.empty() ? "" : " ") + argument;
            calls.push_back(command);
            auto& queue = answers[command];
            // An unscripted command succeeds with no output. That is why most tests script neither
            // the bootout nor the print of the whole domain.
            if (queue.empty()) return CommandRunner::Result{0, ""};
            const auto result = queue.front();
            // With answers A and B, the calls receive A, B, B and so on, so a script need not know
            // how often the stopper polls.
            if (queue.size() > 1) queue.pop_front();
            return result;
        };
    }
    int count(const std::string& command) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), command));
    }
};

TEST(LoginServiceStopperReport, WhatTheJobsReportMustShow) {
    AppLoginService service;
    service.helperIdentifier = "com.example.helper";
    service.appIdentifier = "com.example.app";
    // Lower case here and upper case in the report: the comparison has to ignore case, and the
    // resulting job is expected to equal one with this spelling.
    service.registrationUUID = "aaaaaaaa-1111-2222-3333-444444444444";
    // The order matters to the variants below, which replace or erase lines by index: 0 manager, 1
    // program, 2 parent, 3 registration.
    const std::vector<std::string> good = {
        "managed_by = com.apple.xpc.ServiceManagement", "program identifier = com.example.helper (mode: 1)",
        "parent bundle identifier = com.example.app", "BTM uuid = AAAAAAAA-1111-2222-3333-444444444444"};
    // The lines are taken by value, so the good report stays intact and calls can be nested to
    // repeat a key.
    const auto with = [&](std::vector<std::string> lines, const std::string& more) {
        lines.push_back(more);
        return lines;
    };
    const auto without = [&](std::size_t index) {
        auto lines = good;
        lines.erase(lines.begin() + static_cast<long>(index));
        return lines;
    };
    auto otherManager = good;
    otherManager[0] = "managed_by = com.example.manager";
    // Same identifier, but without the "(mode: 1)" suffix that marks a login item.
    auto noMode = good;
    noMode[1] = "program identifier = com.example.helper";
    auto otherParent = good;
    otherParent[2] = "parent bundle identifier = com.example.other";
    auto otherUUID = good;
    otherUUID[3] = "BTM uuid = BBBBBBBB-1111-2222-3333-444444444444";

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool accepted;
        std::optional<std::int32_t> pid = std::nullopt;
    };
    // Each refused case departs from the good report in one respect, so a failure points at a
    // single check. 4294967296 is 2 to the power 32: cut down to 32 bits it would become 0, so the
    // range has to be checked before narrowing.
    const std::vector<Case> cases = {
        {"the registered job, its uuid in another case", good, true},
        {"with a process", with(good, "pid = 4242"), true, 4242},
        {"another manager", otherManager, false},
        {"not in login-item mode", noMode, false},
        {"another parent", otherParent, false},
        {"another registration", otherUUID, false},
        {"no registration", without(3), false},
        {"a repeated pid", with(with(good, "pid = 4242"), "pid = 4242"), false},
        {"pid 0", with(good, "pid = 0"), false},
        {"a pid that is no number", with(good, "pid = 12a"), false},
        {"a pid beyond 32 bits", with(good, "pid = 4294967296"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the lambda so that the parsed job can be compared after the call. On a
        // refusal it keeps its default value and is not looked at.
        AppLoginServiceStopper::Job job;
        const auto refusal = refusalOf([&] { job = AppLoginServiceStopper::job(report(c.lines), service); });
        EXPECT_EQ(refusal, c.accepted ? "" : kServiceChanged);
        if (c.accepted) {
            EXPECT_EQ(job, (AppLoginServiceStopper::Job{service.registrationUUID, "com.example.helper",
                                                        "com.example.app", c.pid}));
        }
    }
    // Lines of a nested section (two tabs) never supply a key: the "pid" inside endpoints is not
    // the job's.
    EXPECT_FALSE(AppLoginServiceStopper::job(report(good), service).pid);
    // Two different pids void the whole result instead of letting the first or last one win.
    EXPECT_TRUE(AppLoginServiceStopper::reportFields("\tpid = 1\n\tpid = 2\n") == std::nullopt);
    // The state key is expected to be dropped, and "pid=3" without spaces around the equals sign
    // must not count as a second pid.
    EXPECT_EQ(AppLoginServiceStopper::reportFields("\tstate = running\n\tpid=3\n\tpid = 3\n"),
              (std::map<std::string, std::string>{{"pid", "3"}}));
}

// Puts an application with a helper nested in its LoginItems folder on disk and reads the helper's
// record from it, so each test starts with a record that matches the files. The service manager,
// process lookup and pause are all scripted, so no real job is touched.
class BundledHelperStopper : public testsupport::InventoryTest {
protected:
    BundledHelperStopper() {
        app.path = this->mac.app(applications(), AppSpec{.name = "Editor", .bundleIdentifier = "com.example.app"});
        app.name = "Editor";
        app.bundleID = "com.example.app";
        helperPath = mac.app(app.path + "/Contents/Library/LoginItems",
                             AppSpec{.name = "Helper", .bundleIdentifier = "com.example.helper"});
        const auto read = AppBundledLoginHelpers::read(helperPath, app, false, uid);
        // Throwing makes the test fail here; without a record, the dereference below would be
        // undefined.
        if (!read) throw std::runtime_error("the helper was not read");
        helper = *read;
        target = "gui/" + std::to_string(uid) + "/com.example.helper";
    }

    // The pid is text so that a test can pass a malformed one such as "0". Leaving it out gives a
    // job that is loaded but has no process.
    std::string owned(const std::optional<std::string>& pid = std::nullopt) const {
        std::vector<std::string> lines = {
            "managed_by = com.apple.xpc.ServiceManagement", "program identifier = com.example.helper (mode: 1)",
            "parent bundle identifier = com.example.app", "BTM uuid = 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"};
        if (pid) lines.push_back("pid = " + *pid);
        return report(lines);
    }

    // Stops the helper against the manager; processes run the helper's executable unless
    // `executables` says otherwise; `alive` answers for every pid.
    std::string stop(const std::vector<AppBundledLoginHelper>& helpers, bool alive = false,
                     std::map<std::int32_t, std::string> executables = {}) {
        return refusalOf([&] {
            AppBundledHelperStopper::stop(
                helpers, manager.run(),
                [&](std::int32_t pid) -> std::optional<std::string> {
                    const auto found = executables.find(pid);
                    return found == executables.end() ? helper.executablePath : found->second;
                },
                [alive](std::int32_t) { return alive; }, [this] { ++pauses; });
        });
    }

    InstalledApp app;
    std::string helperPath, target;
    AppBundledLoginHelper helper;
    ScriptedManager manager;
    int pauses = 0;
    const std::int64_t uid = static_cast<std::int64_t>(::getuid());
};

TEST_F(BundledHelperStopper, AnOwnedJobIsBootedOutAndWaitedFor) {
    // The first two prints are the check and the repeat check before the bootout. The third still
    // shows the job, which costs the one pause, and the fourth reports it as not loaded (113),
    // which ends the wait because no process is alive.
    manager.answer("print " + target, {{0, owned("4242")}, {0, owned("4242")}, {0, owned("4242")}, {113, ""}});
    EXPECT_EQ(stop({helper}), "");
    EXPECT_EQ(manager.count("bootout " + target), 1);
    EXPECT_EQ(manager.count("print " + target), 4);
    EXPECT_EQ(pauses, 1);
}

// These jobs are skipped without a refusal: stop returns normally and no bootout is sent. Compare
// the next test, where doubtful answers do raise an error.
TEST_F(BundledHelperStopper, JobsThatAreNotProvablyThisHelperAreLeftAlone) {
    struct Case {
        const char* name;
        std::vector<CommandRunner::Result> prints;
        std::map<std::int32_t, std::string> executables;
        bool shared = false;
    };
    const std::vector<Case> cases = {
        {"not loaded", {{113, ""}}},
        {"another manager",
         {{0,
           report({"managed_by = com.example.other", "program identifier = com.example.helper (mode: 1)",
                   "parent bundle identifier = com.example.app", "BTM uuid = 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})}}},
        {"not in login-item mode",
         {{0,
           report({"managed_by = com.apple.xpc.ServiceManagement", "program identifier = com.example.helper",
                   "parent bundle identifier = com.example.app", "BTM uuid = 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})}}},
        {"a process running another program", {{0, owned("77")}}, {{77, "/usr/bin/other"}}},
        {"no process while another copy shares the identifier", {{0, owned()}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = ScriptedManager{};
        manager.answer("print " + target, c.prints);
        // A copy, so that the shared flag of one case does not carry over to the next.
        AppBundledLoginHelper record = helper;
        record.sharesIdentifierWithAnotherCopy = c.shared;
        EXPECT_EQ(stop({record}, false, c.executables), "");
        EXPECT_EQ(manager.count("bootout " + target), 0);
    }
}

TEST_F(BundledHelperStopper, RefusalsBeforeAndAfterTheBootout) {
    struct Case {
        const char* name;
        // A function rather than a list of prints, because the first case scripts the print of the
        // domain instead of the job.
        std::function<void(ScriptedManager&)> script;
        bool alive;
        std::string refusal;
        int bootouts;
    };
    const std::vector<Case> cases = {
        {"the domain cannot be printed",
         [&](ScriptedManager& m) {
             m.answer("print gui/" + std::to_string(uid), {{1, ""}});
         },
         false, kHelperChanged, 0},
        {"an unexpected status",
         [&](ScriptedManager& m) {
             m.answer("print " + target, {{5, ""}});
         },
         false, kHelperChanged, 0},
        {"no registration uuid",
         [&](ScriptedManager& m) {
             // Manager, mode and parent all match here, so a missing registration is refused
             // rather than skipped as somebody else's job.
             m.answer("print " + target, {{0, report({"managed_by = com.apple.xpc.ServiceManagement",
                                                      "program identifier = com.example.helper (mode: 1)",
                                                      "parent bundle identifier = com.example.app"})}});
         },
         false, kHelperChanged, 0},
        {"pid 0",
         [&](ScriptedManager& m) {
             m.answer("print " + target, {{0, owned("0")}});
         },
         false, kHelperChanged, 0},
        {"restarted with another pid between the reads",
         [&](ScriptedManager& m) {
             // Both reads must agree on the pid; 41 followed by 42 is refused before any bootout.
             m.answer("print " + target, {{0, owned("41")}, {0, owned("42")}});
         },
         false, kHelperChanged, 0},
        {"gone between the reads",
         [&](ScriptedManager& m) {
             m.answer("print " + target, {{0, owned("41")}, {113, ""}});
         },
         false, kHelperChanged, 0},
        {"still loaded after every poll",
         [&](ScriptedManager& m) {
             // The single answer stays in the queue, so both checks and each poll see the job
             // loaded.
             m.answer("print " + target, {{0, owned("41")}});
         },
         false, kNotStopped, 1},
        {"unloaded while its process survives",
         [&](ScriptedManager& m) {
             // The third print says the job is gone, but the process is still reported alive, so
             // unloading alone does not end the wait.
             m.answer("print " + target, {{0, owned("41")}, {0, owned("41")}, {113, ""}});
         },
         true, kNotStopped, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = ScriptedManager{};
        // The pause count is compared exactly below, so it must not carry over from the previous
        // case.
        pauses = 0;
        c.script(manager);
        EXPECT_EQ(stop({helper}, c.alive), c.refusal);
        EXPECT_EQ(manager.count("bootout " + target), c.bootouts);
        if (c.refusal == kNotStopped) {
            EXPECT_EQ(pauses, AppLoginServiceStopper::kPollAttempts);
        }
    }
}

TEST_F(BundledHelperStopper, AHelperChangedSinceTheScanIsRefusedBeforeLaunchdIsAsked) {
    // The path stays the same and only the file behind it changes after the constructor has read
    // the record. The refusal text is shared with later checks, so the empty call list is what
    // proves that launchd was not asked.
    mac.file(helper.executablePath, "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(stop({helper}), kHelperChanged);
    EXPECT_TRUE(manager.calls.empty());
}

// Both stop functions are passed in, so this covers only the choice and the order. The registered
// service goes first, and a bundled helper with the same identifier is dropped from the second
// list.
TEST(HelperStopperAll, ARegisteredServiceAndABundledHelperOfTheSameIdentifierAreStoppedOnce) {
    AppLoginService registered;
    registered.helperIdentifier = "com.example.helper";
    AppBundledLoginHelper same;
    same.helperIdentifier = "com.example.helper";
    AppBundledLoginHelper other;
    other.helperIdentifier = "com.example.other";
    std::vector<std::string> order;
    AppBundledHelperStopper::stopAll(
        {registered}, {same, other},
        [&](const std::vector<AppLoginService>& services) {
            for (const auto& service : services) order.push_back("registered " + service.helperIdentifier);
        },
        [&](const std::vector<AppBundledLoginHelper>& helpers) {
            for (const auto& helper : helpers) order.push_back("bundled " + helper.helperIdentifier);
        });
    EXPECT_EQ(order, (std::vector<std::string>{"registered com.example.helper", "bundled com.example.other"}));
}

}  // namespace helper_stopper_tests
}  // namespace sorvanto
