/*
 * Checks the description that the Clutter module gives of itself and what its scanner reports when
 * a folder is gone. The first test reads texts, flags and callbacks from the definition and feeds
 * the callbacks scan results built by hand, so nothing is scanned there. The second runs real
 * scans in a temporary home and walks through a table of targets. Both set up a home or a session
 * first, and that object has to stay alive until the last check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "modules/clutter/ClutterDefinition.h"
#include "modules/clutter/ClutterScanner.h"
#include "platform/UserHome.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace clutter_definition_tests {

// Only the id and the default selection differ between test items; every other field keeps its
// default, because the checks below count items and look at what starts out selected.
CleanItem itemWithID(std::string id, bool selected) {
    CleanItem item;
    item.id = std::move(id);
    item.selectedByDefault = selected;
    return item;
}

TEST(ClutterDefinition, TextsScannerAndSelection) {
    testsupport::TemporaryFolder home("home");
    // Declared after the folder it points to, so it is destroyed first and the home override never
    // outlives the folder on disk.
    const platform::CurrentUserHomeScope homeScope(home.path());
    const auto d = ClutterDefinition::definition();
    EXPECT_EQ(d.module, ModuleKind::clutter);
    EXPECT_EQ(d.scanningTitle, "Digging through\u2026");
    EXPECT_EQ(d.workingTitle, "Removing files...");
    EXPECT_EQ(d.managerTitle, "Clutter Manager");
    EXPECT_EQ(d.activity, "largeFiles");
    EXPECT_EQ(d.storage, StorageKind::personalFiles);
    EXPECT_TRUE(d.usesTarget);
    EXPECT_TRUE(d.wantsFullDiskAccess);
    EXPECT_FALSE(d.customAction);

    // Two categories with 2 and 1 items: the headline has to add up to 3, so it counts across
    // categories and includes item b, which is not selected by default.
    ScanResult result;
    CleanCategory large;
    large.groups.push_back(
        CleanGroup{"g", "G", std::nullopt, ItemIcons::Symbol{}, {itemWithID("a", true), itemWithID("b", false)}});
    CleanCategory similar;
    similar.groups.push_back(CleanGroup{"h", "H", std::nullopt, ItemIcons::Symbol{}, {itemWithID("c", true)}});
    result.categories = {large, similar};
    EXPECT_EQ(d.headline(result), "You have 3 files to sort through.");
    // One item on its own checks the singular wording, "1 file" instead of "1 files".
    ScanResult single;
    single.categories = {similar};
    EXPECT_EQ(d.headline(single), "You have 1 file to sort through.");
    EXPECT_EQ(d.subheadline(ScanResult{}), "Use quick recommendations or review them by hand.");
    // Items marked selected by default stay unselected after a Clutter scan.
    EXPECT_TRUE(d.initialSelection(result).empty());

    const auto scanners = d.scanners(ScanContext{});
    ASSERT_EQ(scanners.size(), 1u);
    // The list holds a base type, so the cast is what makes the switches visible. The assertion
    // after it stops the test before a null pointer is read.
    const auto* scanner = dynamic_cast<const ClutterScanner*>(scanners[0].get());
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(scanner->includeLargeFiles && scanner->includeDuplicates && scanner->includeSimilarImages &&
                scanner->includeDownloads && scanner->includeDownloadSources);
    EXPECT_FALSE(scanner->downloadsRoot);
    EXPECT_EQ(scanner->duplicateScope, DuplicateFinder::Scope::everywhere);
    EXPECT_NE(scanners[0], d.scanners(ScanContext{})[0]);  // a new scanner each time
}

// A scan of a folder that is not there names it as missing instead of finding it tidy: the
// Clutter scan of a chosen folder, the Downloads tool's chosen folder and its default Downloads
// folder each give one category without items that says so. The whole Clutter scan goes on
// without a Downloads folder.
TEST(ClutterDefinition, AScanOfAFolderThatIsNotThereNamesItAsMissing) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    // remove_all also succeeds when nothing is there, so the home is without Downloads either way.
    std::filesystem::remove_all(home + "/Downloads");
    testsupport::ScopedEnvironment session(linux.environment());
    auto runtime = ClutterScanner::Runtime::live();
    // With unrestricted access no scan can end in an access error, which leaves the missing folder
    // as the one thing being tested.
    runtime.access = [] { return ScanAccess::unrestricted(); };
    // Each case gets its own scanner with a copy of the runtime. For downloadsOnly the three
    // walking kinds are off and just the Downloads review stays on; Downloads sources are off in
    // every case.
    const auto scannerOf = [&](bool downloadsOnly, std::optional<std::string> downloadsRoot) {
        ClutterScanner scanner(runtime);
        scanner.includeLargeFiles = scanner.includeDuplicates = scanner.includeSimilarImages = !downloadsOnly;
        scanner.includeDownloads = true;
        scanner.includeDownloadSources = false;
        scanner.downloadsRoot = std::move(downloadsRoot);
        return scanner;
    };
    struct Case {
        const char* what;
        bool downloadsOnly;
        std::optional<std::string> target;
        std::optional<std::string> downloadsRoot;
        const char* missing;  // nullptr: the scan goes on
    } cases[] = {
        {"Clutter of a chosen folder", false, home + "/Gone", std::nullopt, "~/Gone"},
        {"the Downloads tool's chosen folder", true, home + "/Gone", home + "/Gone", "~/Gone"},
        {"the Downloads tool's own folder", true, std::nullopt, std::nullopt, "~/Downloads"},
        {"Clutter of the home without a Downloads folder", false, std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ClutterScanner scanner = scannerOf(c.downloadsOnly, c.downloadsRoot);
        ScanContext context;
        context.home = home;
        context.target = c.target;
        const auto categories = scanner.scan(context, {});
        // Without a missing folder to name, the test asks only that no category claims one; which
        // other categories come back is left open.
        if (!c.missing) {
            for (const auto& category : categories) EXPECT_NE(category.id, kMissingFolderCategory);
            continue;
        }
        ASSERT_EQ(categories.size(), 1u) << "a missing folder was scanned as an empty one";
        EXPECT_EQ(categories[0].id, kMissingFolderCategory);
        // The title carries the short form of the path: a target of home + "/Gone" has to read
        // "The folder ~/Gone is missing."
        EXPECT_EQ(categories[0].title, std::string("The folder ") + c.missing + " is missing.");
        EXPECT_EQ(categories[0].note,
                  "It may have been moved, renamed or deleted. Choose another folder, or scan again "
                  "once it is back.");
        EXPECT_EQ(categories[0].itemCount(), 0);
        EXPECT_TRUE(categories[0].explainsResult);
    }
}

}  // namespace clutter_definition_tests
}  // namespace sorvanto
