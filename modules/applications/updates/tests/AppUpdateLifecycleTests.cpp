/*
 * Runs the update lifecycle against a really signed bundle on a fake Mac. Capturing reads the
 * bundle, its signature and its resources into a snapshot, and validating compares two snapshots
 * and throws when they differ in something that matters. Preparing stops background items, quits
 * the application, takes a new snapshot through a callback and stops the items again if that
 * snapshot still matches. The system paths are process-wide state, so they are redirected before a
 * test and put back after it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/updates/AppUpdateLifecycle.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::FakeMac;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

class AppUpdateLifecycleTests : public ::testing::Test {
protected:
    // Shared by the tests of this suite and null when the signing tools are not installed, which
    // is what SetUp checks before it builds a bundle.
    static inline testsupport::TestCertificateAuthority* authority = nullptr;
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    FakeMac mac;
    // Saved while the fixture is constructed, before SetUp redirects the paths. TearDown also runs
    // after a skipped SetUp, and then simply puts back what was already in place.
    platform::SystemPaths previousPaths = platform::SystemPaths::current();
    std::string appPath;

    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        // Has to come before the bundle is built and captured, so that system locations are looked
        // up below the fake root and not on the machine running the test.
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
        SignedAppSpec spec;
        spec.name = "Tool";
        spec.identifier = "com.example.tool";
        spec.teamID = "TEAM123456";
        spec.identity = authority->developerID("Example Corp", "TEAM123456");
        appPath = TestSigner::makeApp(mac.folder(mac.inHome("Applications")), spec);
        CodeSignature::invalidate(appPath);
    }
    void TearDown() override { platform::SystemPaths::setCurrent(previousPaths); }

    // Passes no receipts and no other installed applications, so a difference between two
    // snapshots comes from the bundle or from what the test edits.
    AppUpdateLifecycle::Snapshot capture(const std::string& path) {
        return AppUpdateLifecycle::capture(path, mac.home(), std::nullopt, PackageReceiptSnapshot{},
                                           std::vector<InstalledApp>{});
    }
};

TEST_F(AppUpdateLifecycleTests, CapturesTheBundleItsSignatureAndOwnership) {
    const auto snapshot = capture(appPath);
    EXPECT_EQ(snapshot.app.path, appPath);
    EXPECT_EQ(snapshot.signature.identifier, "com.example.tool");
    EXPECT_EQ(snapshot.signature.teamID, "TEAM123456");
    ASSERT_FALSE(snapshot.resources.empty());
    EXPECT_EQ(snapshot.resources.front().path, appPath);
    EXPECT_NO_THROW(AppUpdateLifecycle::validate(snapshot, capture(appPath)));

    // The same resources in another order are the same; a changed resource is not.
    auto reordered = snapshot;
    // A second entry is needed, since reversing a list of one would leave it as it was and prove
    // nothing about order.
    AppResource extra = snapshot.resources.front();
    extra.path = appPath + "/Contents/Library/LaunchServices/helper";
    reordered.resources.push_back(extra);
    auto reversed = reordered;
    std::reverse(reversed.resources.begin(), reversed.resources.end());
    EXPECT_NO_THROW(AppUpdateLifecycle::validate(reordered, reversed));
    auto resized = reordered;
    // One byte on the added entry is enough: a size is compared exactly.
    resized.resources.back().size += 1;
    EXPECT_THROW(AppUpdateLifecycle::validate(reordered, resized), ActionError);
}

TEST_F(AppUpdateLifecycleTests, APathThroughALinkOrAChangedSignatureIsRefused) {
    const std::string link = mac.symlink(appPath, mac.inHome("Tool.app"));
    try {
        capture(link);
        FAIL() << "captured through a link";
    } catch (const ActionError& error) {
        EXPECT_EQ(
            error.errorDescription(),
            "The app, installer ownership or helper configuration changed. The existing application was kept. Scan "
            "again.");
    }
    // Added after signing, so the file is not covered by the resource seal and full validation
    // fails although the executable is unchanged.
    TestSigner::writeFile(appPath + "/Contents/Resources/added.txt", std::string("added"));
    CodeSignature::invalidate(appPath);
    try {
        capture(appPath);
        FAIL() << "captured a broken seal";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::signatureMismatch);
    }
}

TEST_F(AppUpdateLifecycleTests, PrepareStopsQuitsProvesAndStopsAgainInOrder) {
    const auto snapshot = capture(appPath);
    std::vector<std::string> calls;
    AppUpdateLifecycle::Runtime runtime;
    runtime.stopServices = [&](const std::vector<AppBackgroundService>&) { calls.push_back("services"); };
    runtime.stopLoginServices = [&](const std::vector<AppLoginService>&) { calls.push_back("login"); };
    runtime.stopBundledHelpers = [&](const std::vector<AppBundledLoginHelper>&) { calls.push_back("bundled"); };
    runtime.quit = [&](const std::string& path, const std::string& name) {
        calls.push_back("quit " + name + " " + path);
    };
    AppUpdateLifecycle::prepare(snapshot, "Tool", runtime, [&] {
        // Returns the snapshot taken at the start, which stands for an application that did not
        // change while it was quitting, so the second round of stopping goes ahead.
        calls.push_back("refresh");
        return snapshot;
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"login", "bundled", "services", "quit Tool " + appPath, "refresh",
                                               "services", "login", "bundled"}));

    // A different application after the quit: nothing more is stopped.
    calls.clear();
    auto other = snapshot;
    // With another code digest the application counts as a different one. The refresh is then the
    // last recorded call, which shows that the second round never began.
    other.signature.codeDigest = "00";
    EXPECT_THROW(AppUpdateLifecycle::prepare(snapshot, "Tool", runtime,
                                             [&] {
                                                 calls.push_back("refresh");
                                                 return other;
                                             }),
                 ActionError);
    EXPECT_EQ(calls.back(), "refresh");
}

}  // namespace
}  // namespace sorvanto
