/*
 * Checks how configured per-user cache and temporary folders are turned into paths, who may claim
 * them, and which file kind a path gets. Paths are built under the fixture's tree, and a
 * UserFolders value is put in force through userFoldersOverride for the length of one callback.
 * Outside such a callback the live values apply, which hold neither folder here, so expectations
 * about these folders must run inside one.
 */
#include <gtest/gtest.h>

#include "modules/applications/AppFileKindClassification.h"
#include "modules/applications/PerUserFolders.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace {

using AppResourceSources::UserFolders;

class PerUserFolders : public testsupport::InventoryTest {
protected:
    // The home is the fixture's own, so an override with this value makes the fixture's user the
    // running user.
    UserFolders fixtureFolders() const {
        return UserFolders{
            .cacheRoot = mac.folder(mac.system("/private/var/folders/xy/abc/C")),
            .temporaryRoot = mac.folder(mac.system("/private/var/folders/xy/abc/T")),
            .home = mac.home(),
        };
    }
};

TEST_F(PerUserFolders, ConfigurationValues) {
    // Serves as the expected result below, so it must already be in resolved form, without a
    // trailing slash.
    const auto real = mac.folder(mac.system("/private/var/folders/xy/abc/C"));
    // A second spelling of the same tree: link + "/xy/abc/C" leads to real. The suffix added to it
    // below needs its explicit length of 6, since a string built from the bare literal would stop
    // at the zero byte and add nothing.
    const auto link = mac.symlink(mac.system("/private/var/folders"), mac.system("/folders"));
    EXPECT_EQ(AppResourceSources::folderFromConfigurationValue(std::nullopt), std::nullopt);
    EXPECT_EQ(AppResourceSources::folderFromConfigurationValue(std::string()), std::nullopt);
    // A relative value gives no folder, just like a missing or an empty one.
    EXPECT_EQ(AppResourceSources::folderFromConfigurationValue(std::string("var/folders/C/")), std::nullopt);
    EXPECT_EQ(AppResourceSources::folderFromConfigurationValue(real + "/"), real);
    // Resolved fully; bytes after a zero byte are not part of the value.
    EXPECT_EQ(AppResourceSources::folderFromConfigurationValue(link + "/xy/abc/C" + std::string("\0/junk", 6)), real);
    // Invalid UTF-8 is replaced, not passed on.
    const auto odd = AppResourceSources::folderFromConfigurationValue(std::string("/tmp/\xff"));
    // Must stop the test on failure, because the next line dereferences the value.
    ASSERT_TRUE(odd);
    // These three bytes are U+FFFD, the replacement character, in UTF-8; the byte 0xFF is never
    // valid there.
    EXPECT_NE(odd->find("\xEF\xBF\xBD"), std::string::npos);
    // This platform's system reports neither folder.
    EXPECT_EQ(UserFolders::live().cacheRoot, std::nullopt);
    EXPECT_EQ(UserFolders::live().temporaryRoot, std::nullopt);
}

TEST_F(PerUserFolders, TemporaryRootsBelongToTheRunningUserOnly) {
    const auto folders = fixtureFolders();
    AppResourceSources::userFoldersOverride.withValue(folders, [&] {
        // The comparison is ordered: the cache root comes first, then the temporary root.
        EXPECT_EQ(AppResourceSources::userTemporaryRoots(mac.home()),
                  (std::vector<std::string>{*folders.cacheRoot, *folders.temporaryRoot}));
        EXPECT_TRUE(AppResourceSources::userTemporaryRoots(mac.system("/Users/other")).empty());
        // A home reached through a link counts as the running user's.
        const auto link = mac.symlink(mac.home(), mac.system("/HomeLink"));
        EXPECT_EQ(AppResourceSources::userTemporaryRoots(link).size(), 2u);
    });
    // Works on a copy, so folders still holds both roots for the expectations that follow.
    auto onlyTemporary = folders;
    onlyTemporary.cacheRoot.reset();
    AppResourceSources::userFoldersOverride.withValue(onlyTemporary, [&] {
        // A missing root is left out of the list rather than leaving an empty entry.
        EXPECT_EQ(AppResourceSources::userTemporaryRoots(mac.home()), std::vector<std::string>{*folders.temporaryRoot});
    });
    auto noHome = folders;
    // Both roots stay set, but with no home known nobody matches as the running user, so the list
    // is empty.
    noHome.home.reset();
    AppResourceSources::userFoldersOverride.withValue(
        noHome, [&] { EXPECT_TRUE(AppResourceSources::userTemporaryRoots(mac.home()).empty()); });
}

TEST_F(PerUserFolders, FileKindsOfPaths) {
    const std::string home = mac.home();
    // These run without an override. Several rows fix precedence or depth: Editor.app inside
    // Caches is binaries, DiagnosticReports wins over Logs, and a container's own folder is
    // container while Data/x inside it is supportingFiles.
    const std::pair<std::string, AppFileKind> cases[] = {
        {"/Applications/Editor.app", AppFileKind::binaries},
        {"/Applications/Editor.APP", AppFileKind::supportingFiles},
        {home + "/Library/Containers/com.example.Editor", AppFileKind::container},
        {home + "/Library/Containers/com.example.Editor/Data/x", AppFileKind::supportingFiles},
        {home + "/Library/Group Containers/ABCDE12345.com.example", AppFileKind::container},
        {home + "/Library/Application Scripts/com.example.Editor", AppFileKind::container},
        {home + "/Library/Preferences/ByHost/com.example.Editor.0123456789ab.plist", AppFileKind::preferences},
        {home + "/Library/Preferences/com.example.Editor.plist", AppFileKind::preferences},
        {"/Library/PrivilegedHelperTools/com.example.helper", AppFileKind::backgroundServices},
        {"/Library/LaunchDaemons/com.example.helper.plist", AppFileKind::backgroundServices},
        {home + "/Library/LaunchAgents/com.example.agent.plist", AppFileKind::backgroundServices},
        {home + "/Library/Logs/DiagnosticReports/Editor.ips", AppFileKind::crashReports},
        {home + "/Library/Logs/Editor", AppFileKind::logs},
        {home + "/Library/Caches/com.example.Editor", AppFileKind::caches},
        {home + "/Downloads/Editor.dmg", AppFileKind::installers},
        {home + "/Library/Application Support/Editor", AppFileKind::supportingFiles},
        {home + "/Library/caches/x", AppFileKind::supportingFiles},  // names compare exactly
        {home + "/Library/Caches/Editor.app", AppFileKind::binaries},
    };
    // Printing the path tells which row failed, as all rows share this line.
    for (const auto& [path, kind] : cases) EXPECT_EQ(appFileKindOfPath(path), kind) << path;

    // Entries of the per-user cache and temporary folders, and of look-alikes.
    const auto folders = fixtureFolders();
    // Ends in C like the cache root, so matching on the last folder name alone would wrongly give
    // caches.
    const std::string unrelated = mac.folder(mac.inHome("Projects/C"));
    auto check = [&] {
        EXPECT_EQ(appFileKindOfPath(*folders.cacheRoot + "/com.example.Editor"), AppFileKind::caches);
        EXPECT_EQ(appFileKindOfPath(*folders.temporaryRoot + "/com.example.Editor"), AppFileKind::temporaryFiles);
        EXPECT_EQ(appFileKindOfPath(unrelated + "/com.example.Editor"), AppFileKind::supportingFiles);
    };
    AppResourceSources::userFoldersOverride.withValue(folders, check);
    // Reached through a link in a parent folder: the parent is normalised before comparing.
    const auto link = mac.symlink(mac.system("/private/var/folders"), mac.system("/folders"));
    AppResourceSources::userFoldersOverride.withValue(
        folders, [&] { EXPECT_EQ(appFileKindOfPath(link + "/xy/abc/C/com.example.Editor"), AppFileKind::caches); });
    // Folders the system does not report are never equal.
    EXPECT_EQ(appFileKindOfPath(*folders.cacheRoot + "/com.example.Editor"), AppFileKind::supportingFiles);
}

}  // namespace
}  // namespace sorvanto
