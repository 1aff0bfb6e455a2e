// The broken-startup-item finders over a fake Mac: which launch jobs and login items count as
// broken, and which are left alone because their program may still be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <variant>

#include "model/SafetyGuard.h"
#include "modules/cleanup/BrokenStartupItems.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
namespace bsi = BrokenStartupItems;

// The system paths are process-wide state: the constructor points them at the fake Mac and the
// destructor puts "/" back, so later tests in the same process do not inherit a root that is gone.
class BrokenStartup : public ::testing::Test {
protected:
    BrokenStartup() { platform::SystemPaths::setCurrent({mac.root()}); }
    ~BrokenStartup() override { platform::SystemPaths::setCurrent({"/"}); }

    FakeMac mac;
    std::string agents() const { return mac.inHome("Library/LaunchAgents"); }
    std::string job(const std::string& folder, const std::string& name, const std::string& body) const {
        return mac.file(folder + "/" + name + ".plist", FakeMac::xmlPropertyList(body));
    }
    static std::string program(const std::string& path) { return "<key>Program</key><string>" + path + "</string>"; }
    // Builds the answers launchd and the login-item list would give. The lambdas hold `this`, so a
    // Runtime must not outlive the fixture, while `running` is copied because it is a parameter
    // that ends with this call.
    bsi::Runtime runtime(std::set<std::string> running = {}) const {
        bsi::Runtime r;
        r.runningPID = [running, this](const std::string& target) -> std::optional<std::int32_t> {
            // Recorded before the answer is chosen, so the log also shows questions about jobs
            // that do not run.
            queried.push_back(target);
            if (running.count(target)) return 42;
            return std::nullopt;
        };
        r.loginItemsReadable = [] { return true; };
        r.captureLoginItems = [this] { return entries; };
        return r;
    }
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // Takes the body through a real file and `readPlist`, so the judgement sees what a scan would
    // see. Each call overwrites the same `j.plist`. It throws when the fixture cannot be read
    // because gtest's fatal assertions do not work in a function that returns a value.
    bsi::ProgramStatus statusOf(const std::string& body) const {
        const auto path = job(mac.inHome("jobs"), "j", body);
        const auto plist = bsi::readPlist(path);
        if (!plist) throw std::runtime_error("fixture not read");
        return bsi::programStatus(*plist, mac.home());
    }

    // Mutable because the lambda that fills it is made in a const method.
    mutable std::vector<std::string> queried;
    // Read when the capture lambda runs, not when the Runtime is made, so a test may fill it
    // before or after calling `runtime()`.
    std::vector<LegacyLoginItems::Entry> entries;
};

TEST_F(BrokenStartup, ProgramJudgements) {
    const auto present = mac.file(mac.inHome("bin/tool"), "x", 0755);
    // The link exists but its target does not, which separates a check of the entry itself from
    // one that follows it.
    mac.symlink(mac.inHome("nowhere"), mac.inHome("bin/dangling"));
    const std::string gone = mac.inHome("bin/gone");
    struct Case {
        const char* what;
        std::string body;
        bsi::ProgramStatus expected;
    };
    // Missing is expected where a definite path can be worked out and nothing is there, or where
    // no program is named at all; what cannot be settled from here is Unverifiable. For example,
    // `bin/gone` with the working directory `~` becomes the home's `bin/gone` and is Missing,
    // while the same text without a folder is Unverifiable. The PATH row starts with two empty
    // entries, which must not stop the search from reaching the home's `bin`.
    const std::vector<Case> cases = {
        {"present absolute", program(present), bsi::Present{}},
        {"missing absolute", program(gone), bsi::Missing{gone}},
        {"home-relative", program("~/bin/gone"), bsi::Missing{gone}},
        {"standardised", program(mac.inHome("bin/../bin/gone")), bsi::Missing{gone}},
        {"arguments", "<key>ProgramArguments</key><array><string>" + gone + "</string></array>", bsi::Missing{gone}},
        {"dangling link counts as present", program(mac.inHome("bin/dangling")), bsi::Present{}},
        {"unmounted volume", program("/Volumes/NoSuchVolume-x9/tool"), bsi::Unverifiable{}},
        {"system", program("/System/Library/nothing/here"), bsi::Unverifiable{}},
        {"bundle program only", "<key>BundleProgram</key><string>Contents/MacOS/x</string>", bsi::Unverifiable{}},
        {"no program", "<key>Label</key><string>x</string>", bsi::Missing{""}},
        {"bare name nowhere", program("no-such-tool-x9"), bsi::Unverifiable{}},
        {"bare name on PATH",
         program("tool") + "<key>EnvironmentVariables</key><dict><key>PATH</key><string>::" + mac.inHome("bin") +
             "</string></dict>",
         bsi::Present{}},
        {"relative with slash, no folder", program("bin/gone"), bsi::Unverifiable{}},
        {"working directory", program("bin/gone") + "<key>WorkingDirectory</key><string>~</string>",
         bsi::Missing{gone}},
        {"relative working directory", program("gone") + "<key>WorkingDirectory</key><string>bin</string>",
         bsi::Unverifiable{}},
    };
    for (const auto& c : cases) EXPECT_EQ(statusOf(c.body), c.expected) << c.what;
}

// Nine jobs are written and three must come back: the broken agent, the one without a program and
// the daemon. The others each have one reason to be left alone, so a failure points at the rule
// that changed.
TEST_F(BrokenStartup, LaunchAgentsOfferOnlyJobsWhoseProgramIsGoneAndThatDoNotRun) {
    const std::string gone = mac.inHome("Apps/Gone/tool");
    const auto uid = std::to_string(::getuid());
    const auto broken =
        job(agents(), "com.example.broken", "<key>Label</key><string>com.example.broken</string>" + program(gone));
    // Its program is just as missing as the broken job's, so the Apple label alone keeps it out.
    job(agents(), "com.apple.thing", "<key>Label</key><string>com.apple.thing</string>" + program(gone));
    job(agents(), "com.example.running", "<key>Label</key><string>com.example.running</string>" + program(gone));
    // With neither a label nor a program, the item has to take its name from the file, as checked
    // further down.
    const auto unnamed = job(agents(), "com.example.unnamed", "");
    job(agents(), "com.example.fine", program(mac.file(mac.inHome("bin/fine"), "x", 0755)));
    job(agents(), "com.example.ignored", program(gone));
    mac.file(agents() + "/notes.txt", "not a job");
    // A program named like a file an installed application still carries.
    const auto bundle = mac.app(mac.system("/Applications"), {.name = "Kept"});
    mac.file(bundle + "/Contents/Resources/kept-helper", "x", 0755);
    job(agents(), "com.example.moved", program(mac.inHome("old/kept-helper")));
    // A program inside a bundle that exists.
    job(agents(), "com.example.inside", program(bundle + "/Contents/MacOS/Missing"));
    const auto daemon = job(mac.system("/Library/LaunchDaemons"), "com.example.daemon", program(gone));

    InstalledApp app;
    app.path = bundle;
    app.name = "Kept";
    ScanContext c = context();
    c.ignoreList.paths = {agents() + "/com.example.ignored.plist"};
    // Running jobs are given by their full launchd target, domain first, which is how the scan is
    // expected to ask for them.
    const auto items =
        bsi::launchAgents(c, {app}, bsi::sources(mac.home()), runtime({"gui/" + uid + "/com.example.running"}));
    // Keyed by the job file because the order of the items is not part of the test; `at(0)` throws
    // if an item carries no path.
    std::map<std::string, CleanItem> byPath;
    for (const auto& item : items) byPath[item.paths.at(0)] = item;
    EXPECT_EQ(byPath.size(), 3u);
    // These have to be fatal: `byPath[...]` below would insert an empty item for a missing key and
    // blur the failure.
    ASSERT_TRUE(byPath.count(broken));
    ASSERT_TRUE(byPath.count(unnamed));
    ASSERT_TRUE(byPath.count(daemon));

    const auto& user = byPath[broken];
    EXPECT_EQ(user.id, "broken-launch:" + broken);
    EXPECT_EQ(user.name, "com.example.broken");
    EXPECT_EQ(user.detail, "Missing: ~/Apps/Gone/tool");
    // The launchd domain travels in the identifier after the bar, so the handler can tell which
    // domain to address without asking again.
    EXPECT_EQ(user.action, ItemAction(ItemActions::Custom{"removeBrokenLaunchAgent|gui/" + uid}));
    EXPECT_TRUE(user.selectedByDefault);
    EXPECT_FALSE(user.requiresAdmin);
    EXPECT_EQ(user.allowedRoot, agents());
    EXPECT_GT(user.size, 0);
    EXPECT_TRUE(user.date.has_value());
    EXPECT_EQ(user.tags, (std::set<std::string>{"brokenStartupItem", "launchAgent"}));

    EXPECT_EQ(byPath[unnamed].name, "com.example.unnamed");
    EXPECT_EQ(byPath[unnamed].detail, "No program is set");

    const auto& system = byPath[daemon];
    // A daemon's file is deleted through the ordinary removal instead of the custom action, and
    // stays unselected because it needs an administrator.
    EXPECT_EQ(system.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    EXPECT_FALSE(system.selectedByDefault);
    EXPECT_TRUE(system.requiresAdmin);
    EXPECT_EQ(system.selectionReason,
              "Its program is gone. Only an administrator can remove this file, so select it yourself.");
    // Only jobs that survived the cheaper tests were asked about.
    EXPECT_EQ(std::count(queried.begin(), queried.end(), "system/com.example.daemon"), 1);
    // The Apple job is dropped before launchd is asked, so its target must not appear in the log
    // at all.
    EXPECT_EQ(std::count(queried.begin(), queried.end(), "gui/" + uid + "/com.apple.thing"), 0);
}

TEST_F(BrokenStartup, ACancelledScanFindsNoLaunchAgents) {
    job(agents(), "com.example.broken", program(mac.inHome("gone")));
    std::stop_source stop;
    stop.request_stop();
    // Cancellation reaches the scan through the scope and not through an argument. The stop is
    // requested beforehand, so the scan starts out cancelled; otherwise this job, whose program is
    // missing, would be reported.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_TRUE(bsi::launchAgents(context(), {}, bsi::sources(mac.home()), runtime()).empty());
}

TEST_F(BrokenStartup, LoginItemsWhoseTargetIsGone) {
    // The third field is the path as resolved at capture time, which lets the scan notice an entry
    // that has since come to mean something else.
    auto entry = [](const std::string& name, const std::string& path) {
        return LegacyLoginItems::Entry{name, path, SafetyGuard::resolveFully(path), false};
    };
    const auto bundle = mac.app(mac.system("/Applications"), {.name = "Here"});
    const std::string gone = mac.system("/Applications/Gone.app");
    // Only the first is broken. The second points into a bundle that exists, the third has the
    // name of an installed app elsewhere, the fourth is present, and the last is made stale on the
    // next line.
    entries = {entry("Gone", gone), entry("Inside", bundle + "/Contents/MacOS/Missing"),
               entry("Moved", mac.inHome("Old/Here.app")), entry("Present", bundle), entry("Stale", gone + "x")};
    entries.back().canonicalPath = "/elsewhere";  // no longer what was captured
    InstalledApp app;
    app.path = bundle;
    const auto items = bsi::loginItems(context(), {app}, runtime());
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.name, "Gone");
    EXPECT_EQ(item.id.rfind("broken-login:legacy-login:", 0), 0u);
    EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"removeBrokenLoginItem"}));
    // The item carries the whole captured entry, and its list of paths stays empty: removal works
    // on the login-item list and not on a file.
    EXPECT_EQ(item.legacyLoginItem, entries[0]);
    EXPECT_TRUE(item.paths.empty());
    EXPECT_TRUE(item.selectedByDefault);

    // A list that cannot be read and one whose capture throws both give no items, so an error is
    // neither passed on nor taken for a broken entry.
    bsi::Runtime unreadable = runtime();
    unreadable.loginItemsReadable = [] { return false; };
    EXPECT_TRUE(bsi::loginItems(context(), {}, unreadable).empty());
    bsi::Runtime failing = runtime();
    failing.captureLoginItems = []() -> std::vector<LegacyLoginItems::Entry> { throw std::runtime_error("denied"); };
    EXPECT_TRUE(bsi::loginItems(context(), {}, failing).empty());
}

}  // namespace
}  // namespace sorvanto
