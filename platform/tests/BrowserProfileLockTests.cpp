// A browser profile's own locks, held by a real process as the browsers hold them: in use while
// the stand-in runs, free after it quits or dies, and stale links of processes that ended or of
// other machines left alone.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/BrowserProfileLock.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/FakeLinux.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
namespace BrowserProfileLock = sorvanto::platform::BrowserProfileLock;

namespace browser_profile_lock_tests {

// A pid that no process has now: a child that ended and was collected.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(BrowserProfileLock, AFirefoxProfileIsInUseWhileItsRecordLockIsHeld) {
    FakeLinux tree;
    const auto profile = tree.firefoxProfile();
    EXPECT_EQ(BrowserProfileLock::holder(profile), std::nullopt);
    {
        BrowserStandIn browser({.argv = {BrowserStandIn::program()}, .firefoxProfile = profile});
        EXPECT_EQ(BrowserProfileLock::holder(profile),
                  (BrowserProfileLock::Holder{profile + "/.parentlock", browser.pid()}));
        ASSERT_EQ(::kill(browser.pid(), SIGTERM), 0);
        ASSERT_TRUE(browser.waitForExit());
    }
    EXPECT_EQ(BrowserProfileLock::holder(profile), std::nullopt);

    // A browser that dies leaves its link; the record lock went with it.
    BrowserStandIn crashed({.argv = {BrowserStandIn::program()}, .firefoxProfile = profile});
    ASSERT_EQ(::kill(crashed.pid(), SIGKILL), 0);
    ASSERT_TRUE(crashed.waitForExit());
    char target[64] = {};
    ASSERT_GT(::readlink((profile + "/lock").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(BrowserProfileLock::holder(profile), std::nullopt);
}

TEST(BrowserProfileLock, LinksDecideWhereNoRecordLockCanBeProbed) {
    const pid_t live = ::getpid();
    const pid_t ended = endedProcess();
    const std::string host = BrowserProfileLock::hostName();
    ASSERT_FALSE(host.empty());
    const struct {
        const char* what;
        std::string firefoxLink;   // "" for none
        std::string chromiumLink;  // "" for none
        bool inUse;
    } cases[] = {
        {"firefox link of a live process", "127.0.1.1:+" + std::to_string(live), "", true},
        {"firefox link without the record-lock mark", "10.0.0.2:" + std::to_string(live), "", true},
        {"firefox link of an ended process", "127.0.1.1:+" + std::to_string(ended), "", false},
        {"firefox link that names no pid", "127.0.1.1:+abc", "", false},
        {"chromium lock of a live process here", "", host + "-" + std::to_string(live), true},
        {"chromium lock of an ended process", "", host + "-" + std::to_string(ended), false},
        {"chromium lock of another machine", "", "elsewhere." + host + "-" + std::to_string(live), false},
        {"chromium lock that names no pid", "", host + "-", false},
    };
    for (const auto& c : cases) {
        FakeLinux tree;
        const auto firefox = tree.folder(tree.inHome(".mozilla/firefox/abc.default"));
        const auto chromium = tree.chromiumProfile();
        if (!c.firefoxLink.empty()) tree.symlink(c.firefoxLink, firefox + "/lock");
        if (!c.chromiumLink.empty()) tree.symlink(c.chromiumLink, parentOf(chromium) + "/SingletonLock");
        const auto profile = c.firefoxLink.empty() ? chromium : firefox;
        const auto holder = BrowserProfileLock::holder(profile);
        EXPECT_EQ(holder.has_value(), c.inUse) << c.what;
        if (holder) {
            EXPECT_EQ(holder->pid, live) << c.what;
        }
    }
}

TEST(BrowserProfileLock, AChromiumUserDataFolderIsInUseWhileItsBrowserRuns) {
    FakeLinux tree;
    const auto profile = tree.chromiumProfile("chromium", "Profile 1");
    const auto userData = parentOf(profile);
    BrowserStandIn browser({.argv = {BrowserStandIn::program()}, .chromiumUserData = userData});
    const BrowserProfileLock::Holder expected{userData + "/SingletonLock", browser.pid()};
    EXPECT_EQ(BrowserProfileLock::holder(profile), expected);
    EXPECT_EQ(BrowserProfileLock::holder(userData), expected);
    ASSERT_EQ(::kill(browser.pid(), SIGTERM), 0);
    ASSERT_TRUE(browser.waitForExit());
    EXPECT_EQ(BrowserProfileLock::holder(profile), std::nullopt);
}

TEST(BrowserProfileLock, ARecordLockProbeNamesTheHoldingProcess) {
    FakeLinux tree;
    const auto file = tree.file(tree.runtimeDir() + "/.flatpak/1/.ref");
    EXPECT_EQ(BrowserProfileLock::probeRecordLock(file).state, BrowserProfileLock::RecordLock::State::free);
    BrowserStandIn holder({.argv = {BrowserStandIn::program()}, .heldFiles = {file}});
    const auto probe = BrowserProfileLock::probeRecordLock(file);
    EXPECT_EQ(probe.state, BrowserProfileLock::RecordLock::State::held);
    EXPECT_EQ(probe.holder, holder.pid());
    EXPECT_EQ(BrowserProfileLock::probeRecordLock(file + ".missing").state,
              BrowserProfileLock::RecordLock::State::unknown);
}

}  // namespace browser_profile_lock_tests
