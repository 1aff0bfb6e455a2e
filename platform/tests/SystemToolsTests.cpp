// Root scripts embed each tool's path unquoted and root runs what the path names, so a path must
// be absolute and plain, and the tools a root script cannot do without must be files only root
// can change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/MemoryCaches.h"
#include "platform/NameResolver.h"
#include "platform/NetworkManager.h"
#include "platform/PackageDatabase.h"
#include "platform/StandInTools.h"
#include "platform/SystemJournal.h"
#include "platform/SystemTools.h"

namespace sorvanto::platform {
namespace {

std::vector<std::pair<const char*, std::string>> everyTool() {
    namespace T = SystemTools;
    return {{"shell", T::shell()},
            {"env", T::env()},
            {"move", T::move()},
            {"copy", T::copy()},
            {"remove", T::remove()},
            {"makeFolder", T::makeFolder()},
            {"makeTemporary", T::makeTemporary()},
            {"changeMode", T::changeMode()},
            {"changeOwner", T::changeOwner()},
            {"concatenate", T::concatenate()},
            {"fileStatus", T::fileStatus()},
            {"workingFolder", T::workingFolder()},
            {"streamEditor", T::streamEditor()},
            {"head", T::head()},
            {"sha256sum", T::sha256sum()},
            {"perl", T::perl()},
            {"kill", T::kill()},
            {"sleep", T::sleep()},
            {"processStatus", T::processStatus()},
            {"userId", T::userId()},
            {"crontab", T::crontab()},
            {"sqlite", T::sqlite()},
            // The tools other facilities hand to the administrator batch.
            {"journal vacuum", SystemJournal::vacuumCommand(7).front()},
            {"package cache clean", PackageDatabase::cacheCleanCommand().front()},
            {"network client", NetworkManager::client()},
            {"memory caches drop", MemoryCaches::dropCommand().front()},
            {"memory write-back", MemoryCaches::writeBackCommand().front()},
            {"name resolver flush", NameResolver::flushCommand().front()},
            // The application's own stand-ins, which root scripts run by path as well.
            {"code signature stand-in", StandInTools::codesign()},
            {"architecture stand-in", StandInTools::lipo()},
            {"package receipt stand-in", StandInTools::pkgutil()},
            {"service manager stand-in", StandInTools::launchctl()}};
}

TEST(SystemTools, TheStandInsLieInTheApplicationsOwnProgramFolder) {
    for (const auto& path :
         {StandInTools::codesign(), StandInTools::lipo(), StandInTools::pkgutil(), StandInTools::launchctl()}) {
        EXPECT_EQ(path.rfind(StandInTools::folder() + "/", 0), 0u) << path;
        EXPECT_EQ(path.find('/', StandInTools::folder().size() + 1), std::string::npos) << path;
    }
}

TEST(SystemTools, EveryToolPathIsAbsolutePlainAndNamesItsOwnTool) {
    std::set<std::string> seen;
    for (const auto& [name, path] : everyTool()) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.front(), '/');
        EXPECT_EQ(path.find("//"), std::string::npos);
        EXPECT_EQ(path.find("/./"), std::string::npos);
        EXPECT_EQ(path.find("/../"), std::string::npos);
        EXPECT_NE(path.back(), '/');
        // Nothing the shell would read as more than a word of the command.
        EXPECT_EQ(path.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/_-."), std::string::npos) << path;
        EXPECT_TRUE(seen.insert(path).second) << path << " names two tools";
    }
}

// What every root script needs: on this system each is an executable regular file (through the
// merged /usr's links) that no account but root may change.
// The search path root scripts hand on holds only absolute folders that only root may change.
TEST(SystemTools, TheSearchPathHoldsOnlyRootsOwnFolders) {
    std::string rest = SystemTools::searchPath();
    ASSERT_FALSE(rest.empty());
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        SCOPED_TRACE(folder);
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.front(), '/');
        EXPECT_EQ(folder.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/_-."), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u);
    }
}

TEST(SystemTools, TheToolsRootScriptsNeedAreRootsOwnExecutables) {
    namespace T = SystemTools;
    for (const auto* path :
         {&T::shell(), &T::move(), &T::copy(), &T::remove(), &T::makeFolder(), &T::changeMode(), &T::changeOwner(),
          &T::concatenate(), &T::fileStatus(), &T::workingFolder(), &T::streamEditor(), &T::head(), &T::sha256sum(),
          &T::perl(), &T::kill(), &T::sleep(), &T::userId(), &T::makeTemporary(), &T::env()}) {
        SCOPED_TRACE(*path);
        struct stat info {};
        ASSERT_EQ(::stat(path->c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_NE(info.st_mode & S_IXUSR, 0u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u);
    }
}

}  // namespace
}  // namespace sorvanto::platform
