// The application's own folders in the XDG base folders, and the one-time move of what an
// earlier version kept in ~/Library.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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
    std::string write(const std::string& relative, const std::string& text) const {
        const std::string path = home + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string home;
};

TEST_F(OwnFoldersTest, TheBaseFoldersOfAGivenHomeAreItsXdgDefaults) {
    // A home given to the application (a test or demo tree) is not the account's: the session's
    // variables name the account's folders, not its.
    const ScopedVariable config("XDG_CONFIG_HOME", "/elsewhere/config");
    const ScopedVariable data("XDG_DATA_HOME", "/elsewhere/data");
    const ScopedVariable state("XDG_STATE_HOME", "/elsewhere/state");
    EXPECT_EQ(OwnFolders::settings(home), home + "/.config/sorvanto");
    EXPECT_EQ(OwnFolders::data(home + "/"), home + "/.local/share/sorvanto");
    EXPECT_EQ(OwnFolders::logs(home), home + "/.local/state/sorvanto");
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
        EXPECT_EQ(OwnFolders::settings(*account), home + "/config/sorvanto");
        EXPECT_EQ(OwnFolders::data(*account), home + "/data/sorvanto");
        EXPECT_EQ(OwnFolders::logs(*account), home + "/state/sorvanto");
        // The quarantine stays where the root-run move tool finds it from the home alone.
        EXPECT_EQ(OwnFolders::quarantine(*account), *account + "/.local/share/sorvanto/Threat Quarantine");
    }
    // A relative value is not a base folder.
    const ScopedVariable relative("XDG_DATA_HOME", "data");
    EXPECT_EQ(OwnFolders::data(*account), *account + "/.local/share/sorvanto");
}

TEST_F(OwnFoldersTest, WhatAnEarlierVersionKeptInLibraryMovesOnce) {
    write("Library/Preferences/com.quendrel.Sorvanto.plist", "settings");
    write("Library/Application Support/Sorvanto/activity.json", "history");
    write("Library/Application Support/Sorvanto/Threat Exceptions/A.json", "exception");
    write("Library/Application Support/Sorvanto/StartupRecovery/journal.json", "journal");
    write("Library/Application Support/Sorvanto/Threat Quarantine/REC/journal.json", "quarantined");
    write("Library/Logs/Sorvanto/cleanup-2025-01-01_10-00-00.log", "log");
    // Someone else's folder in Application Support stays, and so do its parents.
    write("Library/Application Support/Other/data", "other");
    // A new place already taken keeps the earlier entry where it is.
    write(".local/share/sorvanto/Verified Updates/keep", "new");
    write("Library/Application Support/Sorvanto/Verified Updates/old", "old");

    const auto moved = OwnFolders::moveEarlierFiles(home);
    EXPECT_EQ(read(home + "/.config/sorvanto/com.quendrel.Sorvanto.plist"), "settings");
    EXPECT_EQ(read(home + "/.local/share/sorvanto/activity.json"), "history");
    EXPECT_EQ(read(home + "/.local/share/sorvanto/Threat Exceptions/A.json"), "exception");
    EXPECT_EQ(read(home + "/.local/share/sorvanto/StartupRecovery/journal.json"), "journal");
    EXPECT_EQ(read(home + "/.local/share/sorvanto/Threat Quarantine/REC/journal.json"), "quarantined");
    EXPECT_EQ(read(home + "/.local/state/sorvanto/cleanup-2025-01-01_10-00-00.log"), "log");
    EXPECT_EQ(moved.moved.size(), 6u);
    EXPECT_EQ(moved.kept, std::vector<std::string>{home + "/Library/Application Support/Sorvanto/Verified Updates"});
    EXPECT_FALSE(fs::exists(home + "/Library/Preferences")) << "left empty, it is taken away";
    EXPECT_FALSE(fs::exists(home + "/Library/Logs"));
    EXPECT_TRUE(fs::exists(home + "/Library/Application Support/Other/data"));
    EXPECT_TRUE(fs::exists(home + "/Library/Application Support/Sorvanto/Verified Updates/old"));

    // Once moved, a second start finds nothing more to move.
    fs::remove_all(home + "/Library/Application Support/Sorvanto");
    EXPECT_EQ(OwnFolders::moveEarlierFiles(home), OwnFolders::Moved{});
    EXPECT_TRUE(fs::exists(home + "/Library/Application Support/Other"));

    // Without an earlier file nothing is touched, not even an empty Library folder.
    fs::remove_all(home + "/Library/Application Support/Other");
    EXPECT_EQ(OwnFolders::moveEarlierFiles(home), OwnFolders::Moved{});
    EXPECT_TRUE(fs::exists(home + "/Library/Application Support"));
}

TEST_F(OwnFoldersTest, AnEarlierFolderReplacedByALinkIsNotFollowed) {
    const std::string elsewhere = write("elsewhere/activity.json", "not ours");
    fs::create_directories(home + "/Library/Application Support");
    fs::create_directory_symlink(home + "/elsewhere", home + "/Library/Application Support/Sorvanto");
    const auto moved = OwnFolders::moveEarlierFiles(home);
    EXPECT_TRUE(moved.moved.empty());
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(home + "/.local/share/sorvanto/activity.json"));
}

}  // namespace own_folders_tests
}  // namespace sorvanto
