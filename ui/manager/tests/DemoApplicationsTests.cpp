// The host's uninstall items are put together from the application inventory, the ownership
// index and the resource sources as the uninstaller puts them together; these tests hold that
// assembly to it on a small Mac-shaped tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "ui/manager/host/DemoApplications.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::FakeMac;

// Swaps the process-wide SystemPaths for the root of a fake Mac tree while a test runs, plants
// applications and files there, and compares what DemoResults::uninstallItems reads back with what
// was planted. The tree has to be complete before that call, because the items are put together
// from it. The test then picks an application's item by its id and checks the listed resources,
// the default choice and the owners apart from each other. The replaced paths are global state, so
// the destructor puts the earlier ones back for the tests that follow.
class UninstallItemsTest : public ::testing::Test {
protected:
    // previous_ is filled in the initialiser list, before the body installs the fake root; read
    // any later, it would hold the fake paths and the destructor would restore those.
    UninstallItemsTest() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    }
    ~UninstallItemsTest() override { platform::SystemPaths::setCurrent(previous_); }

    // An application in /Applications that carries the shared login helper.
    std::string appWithHelper(const std::string& name, const std::string& identifier) const {
        const std::string app =
            mac.app(mac.system("/Applications"), AppSpec{.name = name, .bundleIdentifier = identifier});
        // The helper has the same bundle identifier in whichever application it is nested, which
        // is what lets one preferences file belong to several applications.
        mac.app(app + "/Contents/Library/LoginItems",
                AppSpec{.name = "Helper", .bundleIdentifier = "com.example.helper"});
        return app;
    }

    // The reference points into `items`, so the vector must outlive it. A missing item throws,
    // since a function that returns a value cannot use ASSERT_*.
    static const CleanItem& itemOf(const std::vector<CleanItem>& items, const std::string& app) {
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const CleanItem& item) { return item.id == "app:" + app; });
        if (found == items.end()) throw std::runtime_error("no item for " + app);
        return *found;
    }

    // A set leaves the order out of the comparison; the test checks the order on its own.
    static std::set<std::string> paths(const std::vector<AppResource>& resources) {
        std::set<std::string> result;
        for (const auto& resource : resources) result.insert(resource.path);
        return result;
    }

    FakeMac mac;

private:
    platform::SystemPaths previous_;
};

TEST_F(UninstallItemsTest, BundleFirstThenAttributedFilesMeasuredWithTheDefaultChoice) {
    const std::string editor = appWithHelper("Editor", "com.example.editor");
    const std::string viewer = appWithHelper("Viewer", "com.example.viewer");
    const std::string caches = mac.inHome("Library/Caches/com.example.editor");
    mac.fileOfSize(caches + "/Cache.db", 40000);
    const std::string shared = mac.file(mac.inHome("Library/Preferences/com.example.helper.plist"), "x");
    const std::string report =
        mac.fileOfSize(mac.inHome("Library/Logs/DiagnosticReports/Editor_2025-01-02-030405_host.ips"), 9000);
    const std::string image = mac.fileOfSize(mac.inHome("Downloads/Editor Setup.dmg"), 5000);

    const auto items = DemoResults::uninstallItems(mac.home());
    // Two, not four: the helpers nested in the bundles get no items of their own.
    ASSERT_EQ(items.size(), 2u);
    const CleanItem& item = itemOf(items, editor);
    ASSERT_TRUE(item.application.has_value());
    EXPECT_EQ(item.application->path, editor);
    EXPECT_EQ(item.tags, (std::set<std::string>{"uninstall"}));

    // Its bundle, then what the index and both sources found, shortest path first.
    ASSERT_FALSE(item.resources.empty());
    const AppResource& bundle = item.resources.front();
    EXPECT_EQ(bundle.path, editor);
    EXPECT_EQ(bundle.kind, AppFileKind::binaries);
    EXPECT_EQ(bundle.evidence, (std::set<AppOwnershipEvidence>{AppOwnershipEvidence::applicationBundle}));
    EXPECT_EQ(paths(item.resources), (std::set<std::string>{editor, caches, shared, report, image}));
    // The bundle leads whatever its length, so the order is checked from the second resource on.
    // It goes by the length of the canonical path, and paths of equal length may stand either way
    // round.
    EXPECT_TRUE(std::is_sorted(
        item.resources.begin() + 1, item.resources.end(),
        [](const AppResource& a, const AppResource& b) { return a.canonicalPath.size() < b.canonicalPath.size(); }));
    for (const auto& resource : item.resources) {
        // Sizes are what FileWalker counts as allocated, so the one-byte preferences file need not
        // measure one byte.
        EXPECT_EQ(resource.size, FileWalker::allocatedSize(resource.path)) << resource.path;
        EXPECT_GT(resource.size, 0) << resource.path;
    }

    // The default choice leaves out the shared preferences and the review-only disk image.
    const std::set<std::string> chosen{editor, caches, report};
    EXPECT_EQ(std::set<std::string>(item.paths.begin(), item.paths.end()), chosen);
    // Five resources are listed but only the three chosen ones are summed: the item's size follows
    // its paths, not its resources.
    EXPECT_EQ(item.size, FileWalker::allocatedSize(editor) + FileWalker::allocatedSize(caches) +
                             FileWalker::allocatedSize(report));

    // The helper's preferences belong to both applications, and each lists them.
    const CleanItem& other = itemOf(items, viewer);
    EXPECT_EQ(paths(other.resources), (std::set<std::string>{viewer, shared}));
    EXPECT_EQ(other.paths, std::vector<std::string>{viewer});
    for (const auto* listing : {&item, &other}) {
        const auto found = std::find_if(listing->resources.begin(), listing->resources.end(),
                                        [&](const AppResource& r) { return r.path == shared; });
        ASSERT_NE(found, listing->resources.end());
        // Owners are the paths of the application bundles, not their bundle identifiers.
        EXPECT_EQ(found->owners, (std::set<std::string>{editor, viewer}));
    }
}

}  // namespace
}  // namespace sorvanto
