/*
 * Drives the permission layer with a scripted runtime and reads back which paths were opened,
 * which links went out and which answer was kept. Fixture tests begin with both stores cleared and
 * the fake runtime installed, because these outlive a single test. Permissions::hasFullDiskAccess
 * probes afresh and leaves its result in FullDiskAccess, whose current() reuses it;
 * PromptFreeAccess reuses a probe by its age on the fake clock. Tests that need other callbacks
 * take system.runtime(), change it and install it again.
 */
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "permissions/AutomationAccess.h"
#include "permissions/FullDiskAccess.h"
#include "permissions/Permissions.h"
#include "permissions/PromptFreeAccess.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Permissions::ProbeResult;

namespace {

// A runtime with privacy controls whose opens are answered from a table (missing paths fail
// with ENOENT) and recorded.
struct FakeSystem {
    std::string home = "/Users/a";
    std::map<std::string, int> answers;
    std::vector<std::string> opened;
    std::vector<std::string> openedLinks;
    std::optional<std::string> bundleIdentifier;
    Date now{std::chrono::seconds(1'000'000)};

    // Starts from the live runtime, so callbacks not replaced here stay real. The lambdas hold
    // this, so the object must stay in place for as long as the returned runtime is installed.
    Permissions::Runtime runtime() {
        Permissions::Runtime r = Permissions::Runtime::live();
        // The live runtime has this off, and with it off access counts as held and no path is
        // opened.
        r.privacyControls = true;
        r.home = [this] { return home; };
        r.open = [this](const std::string& path) {
            opened.push_back(path);
            const auto it = answers.find(path);
            return it == answers.end() ? ENOENT : it->second;
        };
        r.openURL = [this](const std::string& link) { openedLinks.push_back(link); };
        r.mainBundleIdentifier = [this] { return bundleIdentifier; };
        r.now = [this] { return now; };
        return r;
    }
};

class PermissionsTest : public ::testing::Test {
protected:
    // An answer left by an earlier test would let current() reply without a probe and upset the
    // counts of opens.
    void SetUp() override {
        FullDiskAccess::resetForTesting();
        PromptFreeAccess::resetForTesting();
        Permissions::setRuntime(system.runtime());
    }
    // The live runtime goes back in while system still exists, since the installed callbacks point
    // into it.
    void TearDown() override {
        Permissions::setRuntime(Permissions::Runtime::live());
        FullDiskAccess::resetForTesting();
        PromptFreeAccess::resetForTesting();
    }

    // index follows the order of fullDiskAccessProbes and must be 0 to 3.
    std::string probePath(int index) { return Permissions::fullDiskAccessProbes(system.home)[index]; }

    FakeSystem system;
};

}  // namespace

// The order is part of the contract: probing stops at the first conclusive path, so moving one
// changes which file decides. The fourth probe does not depend on the home.
TEST_F(PermissionsTest, ProbeFilesAndTriggersInOrder) {
    EXPECT_EQ(Permissions::fullDiskAccessProbes("/H"),
              (std::vector<std::string>{"/H/Library/Application Support/com.apple.TCC/TCC.db",
                                        "/H/Library/Safari/Bookmarks.plist", "/H/Library/Safari/CloudTabs.db",
                                        "/Library/Preferences/com.apple.TimeMachine.plist"}));
    EXPECT_EQ(Permissions::fullDiskAccessListTriggers("/H"),
              (std::vector<std::string>{"/H/Library/Application Support/AddressBook", "/H/Library/Calendars",
                                        "/H/Library/Preferences/com.apple.AddressBook.plist", "/H/Library/Reminders"}));
}

// Success and refusal (EPERM or EACCES) are conclusive; ENOENT, ELOOP and EIO pass the question to
// the next path. When no path decides, the answer is false.
TEST_F(PermissionsTest, TheFirstConclusiveProbeDecides) {
    struct Case {
        const char* name;
        std::map<int, int> answers;  // probe index -> errno (0 opens)
        bool expected;
        // Index of the deciding probe plus one, or 4 when none decides.
        std::size_t opens;
    };
    // In "missing then refused", probe 0 has no table entry and gives ENOENT, probe 1 gives EPERM
    // and settles on false after 2 opens; probe 2 would open but is not reached.
    const Case cases[] = {
        {"privacy database opens", {{0, 0}}, true, 1},
        {"missing then refused", {{1, EPERM}, {2, 0}}, false, 2},
        {"missing then access denied", {{1, EACCES}}, false, 2},
        {"link and other failures are inconclusive", {{0, ELOOP}, {1, EIO}, {2, 0}}, true, 3},
        {"last probe decides", {{3, 0}}, true, 4},
        {"all missing", {}, false, 4},
    };
    for (const auto& c : cases) {
        system.answers.clear();
        system.opened.clear();
        for (const auto& [index, error] : c.answers) system.answers[probePath(index)] = error;
        // Without this, the check of stored() could pass on the answer of the case before.
        FullDiskAccess::resetForTesting();
        EXPECT_EQ(Permissions::hasFullDiskAccess(), c.expected) << c.name;
        EXPECT_EQ(system.opened.size(), c.opens) << c.name;
        EXPECT_EQ(FullDiskAccess::stored(), std::optional<bool>(c.expected)) << c.name;
    }
    EXPECT_EQ(Permissions::probe(probePath(0)), ProbeResult::inconclusive);
}

TEST_F(PermissionsTest, ProbesOpenRealFilesWithoutFollowingLinks) {
    sorvanto::testsupport::FakeMac mac;
    const auto previousPaths = platform::SystemPaths::current();
    // The fourth probe is a system path outside the home; this moves it under the fake root, so
    // the machine's own file cannot decide.
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    system.home = mac.home();
    Permissions::Runtime r = system.runtime();
    r.open = Permissions::Runtime::live().open;
    Permissions::setRuntime(r);

    // The link's target exists, so following it would give readable; inconclusive shows that the
    // link itself was refused.
    const std::string database = mac.file(mac.root() + "/elsewhere/TCC.db");
    mac.symlink(database, probePath(0));
    EXPECT_EQ(Permissions::probe(probePath(0)), ProbeResult::inconclusive) << "a link is not followed";
    EXPECT_FALSE(Permissions::hasFullDiskAccess());
    mac.file(probePath(1));
    EXPECT_TRUE(Permissions::hasFullDiskAccess());
    EXPECT_EQ(Permissions::probe(probePath(1)), ProbeResult::readable);
    EXPECT_EQ(probePath(3), mac.system("/Library/Preferences/com.apple.TimeMachine.plist"));
    // TearDown does not touch SystemPaths, so the redirect has to be undone here.
    platform::SystemPaths::setCurrent(previousPaths);
}

TEST_F(PermissionsTest, CurrentProbesOnceUntilAFreshProbeReplacesTheAnswer) {
    system.answers[probePath(0)] = 0;
    EXPECT_FALSE(FullDiskAccess::stored());
    EXPECT_TRUE(FullDiskAccess::current());
    EXPECT_TRUE(FullDiskAccess::current());
    EXPECT_EQ(system.opened.size(), 1u);

    // The table alone changes nothing for current(). hasFullDiskAccess opens probe 0 again, meets
    // EPERM and replaces true with false; with the first open that makes 2.
    system.answers[probePath(0)] = EPERM;
    EXPECT_TRUE(FullDiskAccess::current()) << "the stored answer stands";
    EXPECT_FALSE(Permissions::hasFullDiskAccess());
    EXPECT_FALSE(FullDiskAccess::current()) << "a fresh probe replaced it";
    EXPECT_EQ(system.opened.size(), 2u);
}

TEST_F(PermissionsTest, WithoutPrivacyControlsAccessIsHeldAndNothingIsOpened) {
    Permissions::Runtime r = system.runtime();
    r.privacyControls = false;
    Permissions::setRuntime(r);
    EXPECT_TRUE(Permissions::hasFullDiskAccess());
    EXPECT_TRUE(FullDiskAccess::current());
    EXPECT_TRUE(system.opened.empty());
    EXPECT_FALSE(Permissions::Runtime::live().privacyControls);
}

// A probe's answer holds while its age is below 5 seconds; at exactly 5 seconds it is stale.
TEST_F(PermissionsTest, PromptFreeAccessReusesAProbeForFiveSeconds) {
    system.answers[probePath(0)] = 0;
    const Date start = system.now;
    EXPECT_TRUE(PromptFreeAccess::hasFullDiskAccess());
    EXPECT_EQ(system.opened.size(), 1u);

    system.now = start + std::chrono::milliseconds(4900);
    EXPECT_TRUE(PromptFreeAccess::hasFullDiskAccess());
    EXPECT_EQ(system.opened.size(), 1u) << "4.9 s later: reused";

    // The age is now minus 60 seconds, which still counts as below the limit.
    system.now = start - std::chrono::seconds(60);
    EXPECT_TRUE(PromptFreeAccess::hasFullDiskAccess());
    EXPECT_EQ(system.opened.size(), 1u) << "clock set back: reused";

    system.answers[probePath(0)] = EACCES;
    system.now = start + std::chrono::seconds(5);
    EXPECT_FALSE(PromptFreeAccess::hasFullDiskAccess());
    EXPECT_EQ(system.opened.size(), 2u) << "5.0 s later: probed again";
    EXPECT_EQ(FullDiskAccess::stored(), std::optional<bool>(false)) << "the fresh probe refreshed the stored answer";

    // This is 7 s after start but 2 s after the second probe, so the window runs from the latest
    // probe, not the first.
    system.now = start + std::chrono::seconds(7);
    EXPECT_FALSE(PromptFreeAccess::hasFullDiskAccess());
    EXPECT_EQ(system.opened.size(), 2u) << "reused from the time of the second probe";
}

// Calendars opens and the other paths fail with ENOENT; neither result ends the loop, so the
// record equals the complete list in order.
TEST_F(PermissionsTest, ListTriggersAreOpenedOnceAndFailuresIgnored) {
    system.answers["/Users/a/Library/Calendars"] = 0;
    Permissions::touchFullDiskAccessListTriggers("/Users/a");
    EXPECT_EQ(system.opened, Permissions::fullDiskAccessListTriggers("/Users/a"));
}

TEST_F(PermissionsTest, SettingsLinksOpenThisDesktopsCounterpartOrNothing) {
    using Argv = std::vector<std::string>;
    struct Case {
        const char* link;
        const char* desktop;
        std::set<std::string> installed;
        std::optional<Argv> expected;  // what runs; nothing: the link is not offered
    };
    // Case keeps bare pointers, so these strings must outlive the table.
    const std::string notifications = Permissions::notificationSettingsLink();
    const std::string fullDiskAccess = Permissions::kFullDiskAccessSettingsLink;
    const std::string profiles = Permissions::kProfilesSettingsLink;
    // A desktop name may be a colon-separated list, as in ubuntu:GNOME. The session's own tool
    // comes first: XFCE with both tools installed gets xfce4-notifyd-config. With an empty name an
    // installed tool is accepted, though under GNOME the same tool is turned down.
    const Case cases[] = {
        {notifications.c_str(), "GNOME", {"gnome-control-center"}, Argv{"gnome-control-center", "notifications"}},
        {notifications.c_str(),
         "ubuntu:GNOME",
         {"gnome-control-center"},
         Argv{"gnome-control-center", "notifications"}},
        {notifications.c_str(), "KDE", {"systemsettings5"}, Argv{"systemsettings5", "kcm_notifications"}},
        {notifications.c_str(), "XFCE", {"xfce4-notifyd-config", "gnome-control-center"}, Argv{"xfce4-notifyd-config"}},
        // The session's desktop has no such program: another desktop's tool is not started.
        {notifications.c_str(), "GNOME", {"xfce4-notifyd-config"}, std::nullopt},
        {notifications.c_str(), "", {"xfce4-notifyd-config"}, Argv{"xfce4-notifyd-config"}},
        {notifications.c_str(), "", {}, std::nullopt},
        // No counterpart whatever is installed: the access is always granted here, and there are
        // no profiles or extension settings.
        {fullDiskAccess.c_str(), "GNOME", {"gnome-control-center"}, std::nullopt},
        {profiles.c_str(), "GNOME", {"gnome-control-center"}, std::nullopt},
        {"x-apple.systempreferences:com.apple.ExtensionsPreferences", "KDE", {"systemsettings"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " on \"" + c.desktop + "\"");
        std::vector<Argv> ran;
        // The callbacks refer to c and ran, so this runtime serves one pass; the next pass or
        // TearDown replaces it.
        auto runtime = system.runtime();
        runtime.desktop = [&c] { return std::string(c.desktop); };
        runtime.hasProgram = [&c](const std::string& program) { return c.installed.count(program) > 0; };
        runtime.run = [&ran](const Argv& argv) { ran.push_back(argv); };
        Permissions::setRuntime(runtime);
        system.openedLinks.clear();
        // The answers must agree for a link: a counterpart exists exactly when the link can be
        // opened, the note is empty and openLink runs that command once.
        EXPECT_EQ(Permissions::settingsCounterpart(c.link), c.expected);
        EXPECT_EQ(Permissions::canOpenLink(c.link), c.expected.has_value());
        EXPECT_EQ(Permissions::settingsLinkNote(c.link).empty(), c.expected.has_value());
        Permissions::openLink(c.link);
        // Never the desktop's opener: a browser would say the address was not understood.
        EXPECT_TRUE(system.openedLinks.empty());
        EXPECT_EQ(ran, c.expected ? std::vector<Argv>{*c.expected} : std::vector<Argv>{});
    }
}

TEST_F(PermissionsTest, Links) {
    EXPECT_EQ(Permissions::notificationSettingsLink(),
              "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.quendrel.Sorvanto");
    system.bundleIdentifier = "com.example.cleaner";
    EXPECT_EQ(Permissions::notificationSettingsLink(),
              "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.example.cleaner");

    system.openedLinks.clear();
    // In order: empty, no scheme, empty scheme, scheme starting with a digit, raw space, bad
    // percent escape, scheme starting with a hyphen.
    for (const char* invalid : {"", "no scheme", ":nothing", "1x:y", "https://a b", "https://x/%zz", "-x:y"}) {
        Permissions::openLink(invalid);
    }
    EXPECT_TRUE(system.openedLinks.empty());
    Permissions::openLink("https://example.com/a?b=c%20d");
    EXPECT_EQ(system.openedLinks, std::vector<std::string>{"https://example.com/a?b=c%20d"});
}

TEST(AutomationAccess, ResultCodes) {
    using namespace AutomationAccess;
    using AutomationAccess::Status;
    EXPECT_EQ(fromCode(0), Status(Granted{}));
    EXPECT_EQ(fromCode(-1743), Status(Denied{}));
    EXPECT_EQ(fromCode(-1744), Status(NeedsConsent{}));
    EXPECT_EQ(fromCode(-600), Status(TargetNotRunning{}));
    EXPECT_EQ(fromCode(-1712), Status(OtherError{-1712}));
    EXPECT_TRUE(isGranted(fromCode(0)));
    EXPECT_FALSE(isGranted(fromCode(-600)));

    // No answer at all becomes OtherError{-1}, as does the empty identifier below; an answer of 0
    // gives the same status as fromCode(0).
    Runtime none{.determinePermission = [](const std::string&) { return std::nullopt; }};
    EXPECT_EQ(status("com.apple.finder", none), Status(OtherError{-1}));
    Runtime granted{.determinePermission = [](const std::string&) { return std::optional<std::int32_t>(0); }};
    EXPECT_EQ(status("com.apple.finder", granted), Status(Granted{}));

    // No Apple events here: every application answers as one that is not running.
    EXPECT_EQ(status("com.apple.finder"), Status(TargetNotRunning{}));
    EXPECT_EQ(status("com.apple.systemevents"), Status(TargetNotRunning{}));
    EXPECT_EQ(status(""), Status(OtherError{-1}));
}
