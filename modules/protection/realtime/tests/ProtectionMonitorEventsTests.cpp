/*
 * Checks the two steps that turn changed paths into things to examine: Events::roots picks the
 * folders to watch, and Events::subjects maps paths under those roots to Subjects. The path rules
 * run on plain strings, but roots() takes only folders that exist, so the root tests build a fake
 * Mac or Linux tree on disk. Where a test swaps the current SystemPaths for the fake's root, it
 * must put the previous value back, or later tests would look for their folders in the fake.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "modules/protection/realtime/ProtectionMonitorEvents.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace {

namespace Events = sorvanto::ProtectionMonitorEvents;
using Subject = Events::Subject;
using Subjects = std::set<Subject>;

// Plain strings are enough here: none of these folders has to exist for subjects() to sort paths
// under them.
Events::Roots standard() {
    return {{"/Users/a/Library/LaunchAgents", "/Library/LaunchAgents"},
            {"/Applications", "/Users/a/Applications"},
            std::string("/Users/a/Downloads")};
}

TEST(ProtectionMonitorEventsTest, PathsComeDownToSubjects) {
    // A launch item must sit directly in its folder and end in lower-case .plist. An application
    // is the .app directly under an applications root, however deep the change lies inside it. A
    // download is the first name below Downloads, so Folder/inner/file.pkg comes down to Folder.
    // Hidden and partly downloaded files give nothing, and the partial suffix matches in either
    // case, as movie.PART shows.
    const std::vector<std::pair<std::string, Subjects>> cases = {
        {"/Library/LaunchAgents/x.plist",
         {Subject::launchItem("/Library/LaunchAgents/x.plist", "/Library/LaunchAgents")}},
        {"/Library/LaunchAgents/sub/x.plist", {}},
        {"/Library/LaunchAgents/x.PLIST", {}},
        {"/Library/LaunchAgents", {}},
        {"/Applications/Foo.app/Contents/MacOS/Foo", {Subject::application("/Applications/Foo.app")}},
        {"/Applications/Foo.app/", {Subject::application("/Applications/Foo.app")}},
        {"/Applications/Utilities/Bar.app/Contents/Info.plist", {}},
        {"/Applications/Foo.APP/x", {}},
        {"/Users/a/Downloads/setup.dmg", {Subject::download("/Users/a/Downloads/setup.dmg")}},
        {"/Users/a/Downloads/Folder/inner/file.pkg", {Subject::download("/Users/a/Downloads/Folder")}},
        {"/Users/a/Downloads/file.zip.crdownload", {}},
        {"/Users/a/Downloads/movie.PART", {}},
        {"/Users/a/Downloads/x.tmp", {}},
        {"/Users/a/Downloads/.DS_Store", {}},
        {"/Users/a/Downloads", {}},
        {"/Users/a/Documents/x.app/y", {}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(Events::subjects({path}, standard()), expected) << path;

    // Many changes to one bundle name it once; without Downloads in the roots nothing there counts.
    EXPECT_EQ(
        Events::subjects({"/Applications/Foo.app/a", "/Applications/Foo.app/b/c", "/Applications/Foo.app"}, standard())
            .size(),
        1u);
    auto noDownloads = standard();
    noDownloads.downloads.reset();
    EXPECT_TRUE(Events::subjects({"/Users/a/Downloads/setup.dmg"}, noDownloads).empty());
    // The text is the kind followed by the paths with nothing between them; a launch item adds its
    // folder after its own path.
    EXPECT_EQ(Subject::application("/A/B.app").text(), "application/A/B.app");
    EXPECT_EQ(Subject::launchItem("/L/x.plist", "/L").text(), "launchItem/L/x.plist/L");
}

TEST(ProtectionMonitorEventsTest, RootsAreTheExistingFolders) {
    sorvanto::testsupport::FakeMac mac;
    const auto previous = sorvanto::platform::SystemPaths::current();
    // Undone on the last line of the test. The checks in between are EXPECT, which carry on after
    // a failure, so that line is still reached.
    sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{mac.root()});
    mac.folder(mac.system("/Library/LaunchDaemons"));
    mac.folder(mac.system("/Applications"));
    mac.folder(mac.inHome("Downloads"));
    // Takes away these candidates if the fake made them, which leaves one launch folder and one
    // applications folder for the exact comparisons below.
    std::filesystem::remove_all(mac.inHome("Library/LaunchAgents"));
    std::filesystem::remove_all(mac.system("/Library/LaunchAgents"));
    std::filesystem::remove_all(mac.inHome("Applications"));

    // Downloads exists at this point, so its absence from the result comes from the false argument
    // alone.
    auto roots = Events::roots(mac.home(), false);
    EXPECT_EQ(roots.launchFolders, (std::vector<std::string>{mac.system("/Library/LaunchDaemons")}));
    EXPECT_EQ(roots.applications, (std::vector<std::string>{mac.system("/Applications")}));
    EXPECT_FALSE(roots.downloads);
    roots = Events::roots(mac.home(), true);
    EXPECT_EQ(roots.downloads, mac.inHome("Downloads"));
    // Downloads comes last in all(); the monitor's own tests also count on this order.
    EXPECT_EQ(roots.all().back(), mac.inHome("Downloads"));

    // A link in place of a folder is left out.
    std::filesystem::remove_all(mac.inHome("Downloads"));
    // The real folder is removed first because a link cannot be made where something already
    // stands.
    mac.symlink(mac.folder(mac.inHome("Elsewhere")), mac.inHome("Downloads"));
    EXPECT_FALSE(Events::roots(mac.home(), true).downloads);
    sorvanto::platform::SystemPaths::setCurrent(previous);
}

// This desktop's own startup places are watched as launch folders are: an autostart entry or a
// service unit made directly in one is a subject, anything else there is not.
TEST(ProtectionMonitorEventsTest, TheDesktopsStartupFoldersAreWatched) {
    sorvanto::testsupport::FakeLinux linux;
    const auto previous = sorvanto::platform::SystemPaths::current();
    sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{linux.root()});
    const std::string autostart = linux.autostartFolder();
    const std::string units = linux.userUnitsFolder();
    std::filesystem::create_directories(autostart);
    std::filesystem::create_directories(units);

    const auto roots = Events::roots(linux.home(), false);
    // The roots are already worked out, so the cases below run on them with the previous paths
    // back in place.
    sorvanto::platform::SystemPaths::setCurrent(previous);
    const auto holds = [](const std::vector<std::string>& folders, const std::string& folder) {
        return std::find(folders.begin(), folders.end(), folder) != folders.end();
    };
    EXPECT_TRUE(holds(roots.autostartFolders, autostart));
    EXPECT_TRUE(holds(roots.unitFolders, units));
    EXPECT_TRUE(holds(roots.all(), autostart));
    EXPECT_TRUE(holds(roots.all(), units));

    // Only the right suffix directly in the right folder counts: a .timer beside the service is
    // ignored, and so is a .service one level down in default.target.wants.
    const std::vector<std::pair<std::string, Subjects>> cases = {
        {autostart + "/updater.desktop", {Subject::desktopLaunchItem(autostart + "/updater.desktop", autostart)}},
        {units + "/sync.service", {Subject::desktopLaunchItem(units + "/sync.service", units)}},
        {autostart + "/notes.txt", {}},
        {units + "/sync.timer", {}},
        {units + "/default.target.wants/sync.service", {}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(Events::subjects({path}, roots), expected) << path;
}

// The watched downloads are the folder the desktop names for the user, in the user's language.
TEST(ProtectionMonitorEventsTest, TheUsersOwnDownloadsFolderIsWatched) {
    sorvanto::testsupport::FakeLinux linux;
    const std::string named = linux.folder(linux.inHome("Téléchargements"));
    // With both folders on disk, the result shows that the configured name wins over the plain
    // Downloads.
    linux.folder(linux.inHome("Downloads"));
    // $HOME has to be expanded to the fake home for the result to equal the folder made above.
    linux.file(linux.configHome() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    EXPECT_EQ(Events::roots(linux.home(), true).downloads, named);
    EXPECT_FALSE(Events::roots(linux.home(), false).downloads);
}

}  // namespace
