// The home the application works on is the one resolved at start, whatever $HOME says later: every
// reader of it and every tool run for the user follow that home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/ApplicationBundles.h"
#include "platform/BaseFolders.h"
#include "platform/CommandRunner.h"
#include "platform/OwnFolders.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;
using testsupport::ScopedEnvironment;
using testsupport::TemporaryFolder;

TEST(UserHome, TheStartHomeIsTheOptionThenTheSessionsHomeThenTheAccounts) {
    const auto account = accountHome();
    ASSERT_TRUE(account);
    struct Case {
        const char* name;
        std::optional<std::string> option;
        std::optional<std::string> sessionHome;  // $HOME; nullopt unsets it
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the option wins, trailing slashes dropped", "/srv/demo/home//", "/home/ann", "/srv/demo/home"},
        {"a relative option is no home", "demo/home", "/home/ann", "/home/ann"},
        {"the root is no home", "/", "/home/ann/", "/home/ann"},
        {"no option: the session's home", std::nullopt, "/home/ann", "/home/ann"},
        {"a relative $HOME: the account's", std::nullopt, "home/ann", account},
        {"no $HOME: the account's", std::nullopt, std::nullopt, account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment session(std::map<std::string, std::optional<std::string>>{{"HOME", c.sessionHome}});
        EXPECT_EQ(startHome(c.option), c.expected);
    }
}

// As the application runs with --home X while the session's $HOME names another folder.
TEST(UserHome, TheHomeSetAtStartIsTheOneReadAndHandedToToolsWhileHOMEPointsElsewhere) {
    FakeLinux tree;
    TemporaryFolder elsewhere("session-home");
    const std::string home = tree.home();
    const ScopedEnvironment session(
        std::map<std::string, std::optional<std::string>>{{"HOME", elsewhere.path()}, {"XDG_DATA_HOME", std::nullopt}});
    const CurrentUserHomeScope application(home);

    EXPECT_EQ(currentUserHome(), home);
    EXPECT_EQ(PathText::expandingTilde("~/Downloads"), home + "/Downloads");
    EXPECT_EQ(UserDefaults::standardFilePath().rfind(OwnFolders::settings(home) + "/", 0), 0u)
        << UserDefaults::standardFilePath();
    EXPECT_EQ(BaseFolders::ofSession().data, home + "/.local/share");
    const auto applications = ApplicationBundles::searchFolders();
    EXPECT_NE(std::find(applications.begin(), applications.end(), home + "/Applications"), applications.end());

    // A tool run for the user gets the application's home, once; the process's own is untouched.
    const auto child = CommandRunner::run("/bin/sh", {"-c", "env | grep '^HOME='"}, 10);
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.output, "HOME=" + home + "\n");
    EXPECT_EQ(std::string(std::getenv("HOME")), elsewhere.path());
}

TEST(UserHome, AScopedHomeIsPutBackAndAnUnusableOneIsTheAccounts) {
    const auto before = currentUserHome();
    {
        const CurrentUserHomeScope relative("relative/home");
        EXPECT_EQ(currentUserHome(), accountHome());
        const CurrentUserHomeScope root("/");
        EXPECT_EQ(currentUserHome(), accountHome());
    }
    EXPECT_EQ(currentUserHome(), before);
}

}  // namespace
}  // namespace sorvanto::platform
