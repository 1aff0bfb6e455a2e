// The module's scanners on a Linux-shaped home: the desktop's applications are uninstall items
// beside the bundles, and the leftovers of gone ones join the leftover category.

#include <gtest/gtest.h>

#include <algorithm>

#include "modules/applications/DesktopAppFiles.h"
#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace desktop_scan_tests {

using testsupport::FakeLinux;

// Points the process-wide system paths at a fake Linux root for the length of one test. The
// scanners find the applications through those paths and the home through the context, so both
// have to lead into the same tree.
class DesktopScan : public ::testing::Test {
protected:
    // Sets up two applications that are present, one from a package and one as an AppImage, and
    // two remains: the data of an absent Flatpak application and a menu entry whose program is
    // missing.
    void SetUp() override {
        platform::SystemPaths::setCurrent(platform::SystemPaths{linux.root()});
        const std::string entry =
            FakeLinux::desktopEntryText({.id = "org.example.TextEditor", .name = "Text Editor", .exec = "texteditor"});
        // The package lists both the menu entry and the program it starts. That ownership is what
        // makes the editor depend on the package service in the first test.
        linux.debPackage(
            {.name = "texteditor",
             .files = {{.path = "/usr/share/applications/org.example.TextEditor.desktop", .contents = entry},
                       {.path = "/usr/bin/texteditor", .contents = "#!/bin/sh\n", .mode = 0755}}});
        // The menu entry names the image just created, so it leads to a program that exists. The
        // entry for oldtool below names one that nothing here creates.
        const auto image = linux.appImage("Writer", "writer").image;
        linux.desktopEntry({.id = "appimagekit-writer", .name = "Writer", .exec = image});
        linux.flatpakAppData("org.example.Gone");
        linux.desktopEntry({.id = "oldtool", .name = "Old Tool", .exec = "oldtool"});
    }
    // The paths are shared by the whole process, so without this the next test would look into a
    // tree that is gone.
    void TearDown() override { platform::SystemPaths::setCurrent(previous); }

    ScanContext context() const {
        ScanContext context;
        context.home = linux.home();
        return context;
    }

    FakeLinux linux;
    // Initialised when the fixture is constructed, before SetUp changes the paths, so it holds the
    // value to go back to.
    platform::SystemPaths previous = platform::SystemPaths::current();
};

std::vector<CleanItem> itemsOf(const std::vector<CleanCategory>& categories) {
    std::vector<CleanItem> items;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) items.insert(items.end(), group.items.begin(), group.items.end());
    }
    return items;
}

TEST_F(DesktopScan, TheUninstallerListsTheDesktopsApplicationsAndSaysWhenThePackageServiceIsMissing) {
    UninstallerScanner::Runtime runtime = UninstallerScanner::Runtime::live();
    // With no application bundles given, whatever the scan lists has to come from the desktop
    // side.
    runtime.installedApps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    runtime.receipts = [] { return PackageReceiptSnapshot{}; };
    runtime.startup = [] { return std::optional<BackgroundItemInventory::Snapshot>{}; };
    runtime.extensions = [] { return AppExtensionInventory::Snapshot{}; };
    runtime.fullDiskAccess = [] { return true; };
    // Makes the packaged editor impossible to uninstall. It stays in the list, with the reason and
    // without paths, so the user can see why it cannot be chosen.
    runtime.packageServiceAvailable = [] { return false; };
    const auto categories = UninstallerScanner(runtime).scan(context(), {});
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories.front().id, "uninstaller");
    const auto items = itemsOf(categories);
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    // Sorted so that the check is about which applications are listed and not about their order.
    // The two leftover entries from set-up must be absent.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"desktop:appimagekit-writer", "desktop:org.example.TextEditor"}));
    for (const auto& item : items) {
        EXPECT_TRUE(item.tags.count(DesktopAppFiles::kTag));
        EXPECT_FALSE(item.selectedByDefault);
        if (item.id == "desktop:org.example.TextEditor") {
            EXPECT_EQ(item.selectionReason, DesktopAppFiles::packageServiceMissingReason());
            EXPECT_TRUE(item.paths.empty()) << "nothing of a package is offered without its service";
        }
    }
}

TEST_F(DesktopScan, TheLeftoverCategoryHoldsTheDesktopsLeftovers) {
    LeftoversScanner::Runtime runtime = LeftoversScanner::Runtime::live();
    // With no bundles installed and no application found by identifier, nothing on that side
    // claims the remains.
    runtime.installedApps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    runtime.appExists = [](const std::string&) { return false; };
    const auto categories = LeftoversScanner(runtime).scan(context(), {});
    ASSERT_EQ(categories.size(), 1u);
    std::vector<std::string> ids;
    for (const auto& item : itemsOf(categories)) ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    // The editor and Writer stay out even though the bundle inventory is empty, so the scan has to
    // recognise desktop applications as present by other means.
    EXPECT_EQ(ids, (std::vector<std::string>{"desktop-leftover:oldtool", "desktop-leftover:org.example.Gone"}));

    // Named as they are here: no sandbox containers, and a menu entry is no binary.
    ASSERT_TRUE(categories.front().note);
    EXPECT_EQ(categories.front().note->find("Container"), std::string::npos) << *categories.front().note;
    for (const auto& item : itemsOf(categories)) {
        for (const auto& resource : item.resources) {
            // Other resources may be of other kinds, so this check is limited to menu entries.
            if (!resource.path.ends_with(".desktop")) continue;
            EXPECT_EQ(title(resource.kind), "Programs and Menu Entries") << resource.path;
        }
    }
}

}  // namespace desktop_scan_tests
}  // namespace sorvanto
