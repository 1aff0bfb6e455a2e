// The /proc process table, the browser tables of the cleaning gate and reopening applications.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cleaning/CleaningAppsGate.h"
#include "cleaning/ProcessTable.h"
#include "cleaning/tests/CleaningTestSupport.h"

using namespace sorvanto;
using sorvanto::testsupport::AppSpec;
using sorvanto::testsupport::FakeMac;

TEST(ProcessTable, ApplicationBundlesAreTheFolderAboveContentsMacOS) {
    struct Case {
        const char* executable;
        std::optional<std::string> bundle;
    };
    // The bundle is what stands before "/Contents/MacOS/" when exactly one non-empty name follows,
    // so B.app nested inside A.app yields the inner bundle. Linux appends " (deleted)" to the
    // /proc link of a running program whose file was removed; such a process must still map to its
    // bundle. The rows without a bundle cover a deeper tool, another folder, an empty program
    // name, a bundle named only ".app" and a relative path.
    const Case cases[] = {
        {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app"},
        {"/Applications/Mail.app/Contents/MacOS/Mail (deleted)", "/Applications/Mail.app"},
        {"/A.app/Contents/Library/LoginItems/B.app/Contents/MacOS/B", "/A.app/Contents/Library/LoginItems/B.app"},
        {"/Applications/Mail.app/Contents/MacOS/sub/tool", std::nullopt},
        {"/Applications/Mail.app/Contents/Resources/tool", std::nullopt},
        {"/Applications/Mail.app/Contents/MacOS/", std::nullopt},
        {"/Applications/.app/Contents/MacOS/x", std::nullopt},
        {"/usr/bin/sleep", std::nullopt},
        {"Mail.app/Contents/MacOS/Mail", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessTable::applicationBundle(c.executable), c.bundle) << c.executable;
    }
}

TEST(ProcessTable, ThisProcessIsListedWithAStableStartTime) {
    const auto ids = ProcessTable::listProcessIDs();
    ASSERT_TRUE(ids);
    EXPECT_NE(std::find(ids->begin(), ids->end(), ::getpid()), ids->end());

    // Two separate readings must agree exactly, because the start time serves as identity: a
    // process counts as the recorded one only if its start time matches.
    const auto first = ProcessTable::info(::getpid());
    const auto second = ProcessTable::info(::getpid());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(ProcessTable::isOwnedBy(*first, ::getuid()));
    EXPECT_FALSE(ProcessTable::isOwnedBy(*first, ::getuid() + 1));
    // Started in this century, and not in the future.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Start times are microseconds since 1970, hence the seconds multiplied by 1'000'000.
    EXPECT_GT(first->startTime, 946684800ULL * 1'000'000);
    // One second of slack keeps a small disagreement between the process's start time and the
    // system clock from failing the test.
    EXPECT_LE(first->startTime, now + 1'000'000);
    EXPECT_EQ(ProcessTable::info(0), std::nullopt);

    // A later child started later.
    FakeMac mac;
    sorvanto::testsupport::SleepingProcess child(mac.root() + "/bin/child");
    const auto childInfo = ProcessTable::info(child.pid());
    ASSERT_TRUE(childInfo);
    // Equality is allowed because /proc counts start times in clock ticks, so two processes
    // started close together can share one.
    EXPECT_GE(childInfo->startTime, first->startTime);
    EXPECT_EQ(ProcessTable::executablePath(child.pid()), mac.root() + "/bin/child");
}

TEST(ProcessTable, SignalsReachOnlyTheRecordedProcess) {
    FakeMac mac;
    sorvanto::testsupport::SleepingProcess child(mac.root() + "/bin/child");
    const auto info = ProcessTable::info(child.pid());
    ASSERT_TRUE(info);
    // A start time 10 ms off stands for a process ID that was reused: the signal must be withheld.
    // SIGKILL cannot be caught, so the next check, which finds the child still there, shows that
    // nothing was sent.
    EXPECT_FALSE(ProcessTable::sendSignal(child.pid(), info->startTime + 10'000, SIGKILL));
    EXPECT_TRUE(ProcessTable::isSameProcess(child.pid(), info->startTime));
    // To kill(), process ID 0 means the caller's whole process group, which here includes the test
    // itself, so it has to be refused even when no start time is given.
    EXPECT_FALSE(ProcessTable::sendSignal(0, std::nullopt, SIGKILL));
    EXPECT_TRUE(ProcessTable::sendSignal(child.pid(), info->startTime, SIGKILL));
    EXPECT_EQ(child.waitForSignal(), SIGKILL);
    // This comes after the wait because a killed child keeps its process ID until its parent
    // collects it. Leaving out the start time does not make a vanished process match.
    EXPECT_FALSE(ProcessTable::isSameProcess(child.pid(), std::nullopt));
}

TEST(ProcessTable, BundleDescriptionsComeFromInfoPlist) {
    FakeMac mac;
    const std::string apps = mac.folder(mac.system("/Applications"));
    // Each description gets a bundle of its own (X1.app, X2.app and so on), so no case reads the
    // property list of an earlier one.
    int count = 0;
    const auto described = [&](const std::string& body) {
        const std::string bundle = mac.folder(apps + "/X" + std::to_string(++count) + ".app");
        mac.file(bundle + "/Contents/Info.plist", FakeMac::xmlPropertyList(body));
        return ProcessTable::describeBundle(bundle);
    };
    // The display name wins over CFBundleName, and the last field is true as neither LSUIElement
    // nor LSBackgroundOnly is set.
    EXPECT_EQ(
        described("<key>CFBundleIdentifier</key><string>com.example.x</string>"
                  "<key>CFBundleDisplayName</key><string>Shown</string><key>CFBundleName</key><string>N</string>"),
        (ProcessTable::BundleDescription{"com.example.x", "Shown", true}));
    // Without a display name, CFBundleName is used; LSUIElement turns the last field false.
    EXPECT_EQ(described("<key>CFBundleName</key><string>N</string><key>LSUIElement</key><true/>"),
              (ProcessTable::BundleDescription{std::nullopt, "N", false}));
    // The string "1" counts as true for LSBackgroundOnly, and an empty identifier is reported as
    // none rather than as an empty string.
    EXPECT_EQ(described("<key>LSBackgroundOnly</key><string>1</string><key>CFBundleIdentifier</key><string></string>"),
              (ProcessTable::BundleDescription{std::nullopt, std::nullopt, false}));
    // A bundle that does not exist gives the default description, not an error.
    EXPECT_EQ(ProcessTable::describeBundle(apps + "/Missing.app"), (ProcessTable::BundleDescription{}));
}

TEST(CleaningAppsGate, BrowsersAreRecognisedIgnoringCaseAndWithTheirHelpers) {
    struct Case {
        const char* id;
        bool browser;
    };
    // A helper matches only when a dot follows the browser's identifier:
    // "com.google.Chrome.helper" does, while "com.google.Chromeo" and "com.google.Chrome-helper"
    // merely share its beginning.
    const Case cases[] = {
        {"com.google.Chrome", true},        {"COM.GOOGLE.CHROME", true},   {"com.google.Chrome.helper", true},
        {"com.google.Chrome.canary", true}, {"com.google.Chromeo", false}, {"com.google.Chrome-helper", false},
        {"org.mozilla.firefox", true},      {"com.example.app", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CleaningAppsGate::isBrowser(c.id), c.browser) << c.id;
    // The table sizes are pinned, so adding or removing a row means updating these numbers too.
    EXPECT_EQ(CleaningAppsGate::browserBundleIDs().size(), 30u);
    // Eleven Mac-shaped rows and seven of a freedesktop cache home.
    EXPECT_EQ(CleaningAppsGate::browserCacheFolders().size(), 18u);
}

TEST(CleaningAppsGate, BrowsersOfACacheFolderAreThoseWhoseSubfolderExists) {
    FakeMac mac;
    const std::string caches = mac.folder(mac.inHome("Library/Caches"));
    mac.folder(caches + "/Google/Chrome");
    // The link's target is missing, so a check that followed links would overlook this browser.
    mac.symlink("/nonexistent", caches + "/Google/Chrome Dev");  // a link counts by itself
    mac.folder(caches + "/Mozilla");
    mac.folder(caches + "/Empty");
    EXPECT_EQ(CleaningAppsGate::browsers(caches + "/Google"),
              (std::set<std::string>{"com.google.Chrome", "com.google.Chrome.dev"}));
    // Nothing lies inside this folder, so its own presence is enough for Firefox, unlike the
    // Google folder, where the subfolders decide.
    EXPECT_EQ(CleaningAppsGate::browsers(caches + "/Mozilla"), (std::set<std::string>{"org.mozilla.firefox"}));
    // The same browsers in a freedesktop cache home.
    const std::string cacheHome = mac.folder(mac.inHome(".cache"));
    mac.folder(cacheHome + "/chromium");
    mac.folder(cacheHome + "/mozilla/firefox");
    EXPECT_EQ(CleaningAppsGate::browsers(cacheHome + "/chromium"), (std::set<std::string>{"org.chromium.Chromium"}));
    EXPECT_EQ(CleaningAppsGate::browsers(cacheHome + "/mozilla"), (std::set<std::string>{"org.mozilla.firefox"}));
    EXPECT_TRUE(CleaningAppsGate::browsers(caches + "/Empty").empty());
    EXPECT_TRUE(CleaningAppsGate::browsers(caches + "/Firefox").empty());  // missing
}

TEST(CleaningAppsGate, ReopeningStartsEachBundleThatStillExists) {
    FakeMac mac;
    const std::string apps = mac.folder(mac.system("/Applications"));
    const std::string fifo = mac.root() + "/opened";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read end first, without waiting for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    AppSpec opener;
    opener.name = "Opener";
    opener.bundleIdentifier = "com.example.opener";
    // The script written below takes the place of the executable, at the path that goes with the
    // name "Opener".
    opener.writeExecutable = false;
    const std::string bundle = mac.app(apps, opener);
    mac.file(bundle + "/Contents/MacOS/Opener", "#!/bin/sh\nprintf 'opened' > '" + fifo + "'\n", 0755);

    // The missing bundle comes first, to show that it does not keep the next one from being
    // started.
    CleaningAppsGate::reopenLive(
        {{"com.example.gone", apps + "/Gone.app", "Gone"}, {"com.example.opener", bundle, "Opener"}});
    // The application runs as a separate process, so the test waits up to 30 seconds for its
    // output; a non-blocking read straight away could find nothing.
    pollfd wait{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30'000), 1) << "the application was not started";
    char text[16] = {};
    // "opened" is six bytes without a newline, and the zeroed 16-byte buffer leaves it terminated
    // for the string comparison.
    EXPECT_EQ(::read(reader, text, sizeof text), 6);
    EXPECT_STREQ(text, "opened");
    ::close(reader);
}
