#include <gtest/gtest.h>

#include <cstdlib>

#include "modules/clutter/ClutterDefinition.h"
#include "modules/clutter/ClutterScanner.h"
#include "platform/UserHome.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace clutter_definition_tests {

CleanItem itemWithID(std::string id, bool selected) {
    CleanItem item;
    item.id = std::move(id);
    item.selectedByDefault = selected;
    return item;
}

TEST(ClutterDefinition, TextsScannerAndSelection) {
    testsupport::TemporaryFolder home("home");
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

    ScanResult result;
    CleanCategory large;
    large.groups.push_back(
        CleanGroup{"g", "G", std::nullopt, ItemIcons::Symbol{}, {itemWithID("a", true), itemWithID("b", false)}});
    CleanCategory similar;
    similar.groups.push_back(CleanGroup{"h", "H", std::nullopt, ItemIcons::Symbol{}, {itemWithID("c", true)}});
    result.categories = {large, similar};
    EXPECT_EQ(d.headline(result), "You have 3 files to sort through.");
    ScanResult single;
    single.categories = {similar};
    EXPECT_EQ(d.headline(single), "You have 1 file to sort through.");
    EXPECT_EQ(d.subheadline(ScanResult{}), "Use quick recommendations or review them by hand.");
    // Items marked selected by default stay unselected after a Clutter scan.
    EXPECT_TRUE(d.initialSelection(result).empty());

    const auto scanners = d.scanners(ScanContext{});
    ASSERT_EQ(scanners.size(), 1u);
    const auto* scanner = dynamic_cast<const ClutterScanner*>(scanners[0].get());
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(scanner->includeLargeFiles && scanner->includeDuplicates && scanner->includeSimilarImages &&
                scanner->includeDownloads && scanner->includeDownloadSources);
    EXPECT_FALSE(scanner->downloadsRoot);
    EXPECT_EQ(scanner->duplicateScope, DuplicateFinder::Scope::everywhere);
    EXPECT_NE(scanners[0], d.scanners(ScanContext{})[0]);  // a new scanner each time
}

}  // namespace clutter_definition_tests
}  // namespace sorvanto
