/*
 * Exercises the checks that run before an update is downloaded, and the step that expands a
 * finished download. The fixture builds an application on disk and loads it into an item, and each
 * test then varies the source, the options or the bundle. Refusals arrive as thrown ActionErrors,
 * which the tests tell apart by kind or by message. An empty result means there was nothing to do.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model/AppActionError.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/updates/AppUpdates.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::AppSpec;
using testsupport::FakeMac;

class AppUpdateStart : public ::testing::Test {
protected:
    FakeMac mac;
    // Built from `mac`, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string appPath = mac.app(mac.folder(mac.inHome("Applications")),
                                  AppSpec{.name = "Tool", .bundleIdentifier = "com.example.tool"});
    PerformOptions options;
    CleanItem item;

    void SetUp() override {
        options.home = mac.home();
        item.id = "update:" + appPath;
        item.name = "Tool";
        item.application = AppInventory::load(appPath);
        // An item without an application makes the check return early, so no refusal could be
        // tested.
        ASSERT_TRUE(item.application);
    }

    // Hands back the thrown ActionError for inspection. If nothing is thrown, the test is marked
    // failed and the final return merely supplies a value; other exception types pass through.
    ActionError failure(const std::string& source, const std::function<bool(const std::string&)>& open = {}) {
        try {
            AppActions::checkBeforeDownload(item, source, options, open);
        } catch (const ActionError& error) {
            return error;
        }
        ADD_FAILURE() << source << ": no failure";
        return ActionError::finishInLoginItemsSettings();
    }
};

TEST_F(AppUpdateStart, NothingHappensWithoutAnApplicationOrInADryRun) {
    CleanItem empty;
    EXPECT_EQ(AppActions::checkBeforeDownload(empty, "appcast:https://example.com/a.zip", options), std::nullopt);
    // Set only after the first expectation, so each early return is proved by its own cause.
    options.dryRun = true;
    EXPECT_EQ(AppActions::checkBeforeDownload(item, "appstore:123", options), std::nullopt);
}

// Covers a missing or non-numeric store number, plain http, two prefixes that are not accepted
// with an https address, and a space inside the host.
TEST_F(AppUpdateStart, UnusableSourcesFailAsDownloadsBeforeAnyRequest) {
    for (const char* source :
         {"appstore:", "appstore:abc", "appcast:http://example.com/Tool.zip", "feed:https://example.com/a.zip",
          "cask:https://example.com/Tool.zip", "appcast:https://exa mple.com/Tool.zip"}) {
        EXPECT_EQ(failure(source).kind(), ActionError::Kind::downloadFailed) << source;
    }
}

// Even a page that opens ends in an error, since the user has to finish in the store; only the
// kind or message tells the outcomes apart.
TEST_F(AppUpdateStart, TheStorePageEitherOpensOrSaysItCouldNot) {
    std::vector<std::string> opened;
    EXPECT_EQ(failure("appstore:497799835",
                      [&](const std::string& url) {
                          opened.push_back(url);
                          return true;
                      })
                  .kind(),
              ActionError::Kind::finishInAppStore);
    // Comparing the whole list also proves that the callback ran exactly once.
    EXPECT_EQ(opened, std::vector<std::string>{"macappstore://apps.apple.com/app/id497799835"});
    EXPECT_EQ(failure("appstore:497799835").errorDescription(), "The App Store could not be opened.");
}

TEST_F(AppUpdateStart, AnInstalledBundleThatCanNoLongerBeReadSaysItChanged) {
    // Removed after SetUp loaded the item, so the failure shows that the bundle is read again from
    // disk instead of relying on the loaded copy.
    fs::remove(appPath + "/Contents/Info.plist");
    const ActionError error = failure("appcast:https://example.com/Tool.zip");
    EXPECT_EQ(error.kind(), ActionError::Kind::installFailed);
    EXPECT_EQ(
        error.errorDescription(),
        "The app, installer ownership or helper configuration changed. The existing application was kept. Scan again.");
}

TEST_F(AppUpdateStart, AnUnsignedInstalledApplicationIsNeverUpdated) {
    // The address is usable and the bundle still readable, which leaves the signature as the
    // reason for refusal.
    EXPECT_EQ(failure("appcast:https://example.com/Tool.zip").kind(), ActionError::Kind::signatureMismatch);
}

// The same four-byte file serves all three calls, so the kind passed in decides the outcome, not
// the file's name.
TEST_F(AppUpdateStart, DiskImagesAndUnknownKindsAreNotExpanded) {
    const std::string archive = mac.file(mac.inHome("work/archive.dmg"), "koly");
    const std::string extracted = mac.folder(mac.inHome("work/extracted"));
    try {
        AppActions::expandDownload(archive, "dmg", extracted);
        FAIL();
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::downloadFailed);
    }
    try {
        AppActions::expandDownload(archive, "", extracted);
        FAIL();
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::noAppInArchive);
    }
    try {
        // Unlike an empty kind, "zip" is a known one, so here the content is what fails.
        AppActions::expandDownload(archive, "zip", extracted);
        FAIL();
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::downloadFailed) << "a damaged archive";
    }
}

}  // namespace
}  // namespace sorvanto
