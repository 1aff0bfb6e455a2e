// The application's own folders in the XDG base folders.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/OwnFolders.h"
#include "platform/UserHome.h"

namespace sorvanto {
namespace own_folders_tests {

namespace fs = std::filesystem;
namespace OwnFolders = platform::OwnFolders;

// Sets an environment variable for a scope, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

class OwnFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path().string() + "/own-folders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
    }
    void TearDown() override { fs::remove_all(home); }
    std::string home;
};

TEST_F(OwnFoldersTest, TheBaseFoldersOfAGivenHomeAreItsXdgDefaults) {
    // A home given to the application (a test or demo tree) is not the account's: the session's
    // variables name the account's folders, not its.
    const ScopedVariable config("XDG_CONFIG_HOME", "/elsewhere/config");
    const ScopedVariable data("XDG_DATA_HOME", "/elsewhere/data");
    const ScopedVariable state("XDG_STATE_HOME", "/elsewhere/state");
    const ScopedVariable cache("XDG_CACHE_HOME", "/elsewhere/cache");
    EXPECT_EQ(OwnFolders::settings(home), home + "/.config/sorvanto");
    EXPECT_EQ(OwnFolders::data(home + "/"), home + "/.local/share/sorvanto");
    EXPECT_EQ(OwnFolders::logs(home), home + "/.local/state/sorvanto");
    EXPECT_EQ(OwnFolders::cache(home), home + "/.cache/sorvanto");
    EXPECT_EQ(OwnFolders::quarantine(home), home + "/.local/share/sorvanto/Threat Quarantine");
    EXPECT_FALSE(fs::exists(home + "/.config")) << "naming a folder makes nothing";
}

TEST_F(OwnFoldersTest, TheAccountsOwnHomeFollowsTheSessionsVariables) {
    const auto account = platform::accountHome();
    ASSERT_TRUE(account);
    {
        const ScopedVariable config("XDG_CONFIG_HOME", home + "/config");
        const ScopedVariable data("XDG_DATA_HOME", home + "/data/");
        const ScopedVariable state("XDG_STATE_HOME", home + "/state");
        const ScopedVariable cache("XDG_CACHE_HOME", home + "/cache");
        EXPECT_EQ(OwnFolders::settings(*account), home + "/config/sorvanto");
        EXPECT_EQ(OwnFolders::data(*account), home + "/data/sorvanto");
        EXPECT_EQ(OwnFolders::logs(*account), home + "/state/sorvanto");
        EXPECT_EQ(OwnFolders::cache(*account), home + "/cache/sorvanto");
        // The quarantine stays where the root-run move tool finds it from the home alone.
        EXPECT_EQ(OwnFolders::quarantine(*account), *account + "/.local/share/sorvanto/Threat Quarantine");
    }
    // A relative value is not a base folder.
    const ScopedVariable relative("XDG_DATA_HOME", "data");
    EXPECT_EQ(OwnFolders::data(*account), *account + "/.local/share/sorvanto");
}

}  // namespace own_folders_tests
}  // namespace sorvanto
