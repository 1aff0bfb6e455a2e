/*
 * Tests how a downloaded installer package is checked and handed to Installer: the team is read
 * from the signature report, verify runs the signature check and then the assessment, and handoff
 * repeats both on a private copy before opening it. FakeTools answers in place of the command-line
 * tools and records each call, so the tests can tell from the number of calls how far a check
 * went. The handoff tests also need a really signed installed application, and are skipped where
 * the tools to build one are absent. A last test covers refusals to relaunch an application.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/updates/AppPackageUpdate.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::FakeMac;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// firstLine goes in as the first entry of the certificate chain and may hold a line break to add
// further lines. `trusted` changes only the status line, so a refusal then cannot come from the
// chain.
std::string checkOutput(const std::string& firstLine, bool trusted = true) {
    return std::string("Package \"Tool.pkg\":\n") +
           (trusted ? "   Status: signed by a certificate trusted by the system\n"
                    : "   Status: signed by untrusted\n") +
           "   Certificate Chain:\n    " + firstLine +
           "\n       Expires: 2031-01-01\n    2. Developer ID Certification Authority\n    3. Root CA\n";
}

TEST(AppPackageUpdateTrustedTeam, ReadsTheLeafCertificatesTeamOnly) {
    struct Case {
        const char* what;
        std::string output;
        int status;
        std::optional<std::string> team;
    };
    // The team must be the ten characters in the last parentheses of the leaf line. In the
    // nine-character case a well-formed second leaf line follows, and the answer is still no team:
    // a malformed first line is not made good by a later one. The failed check uses the same
    // report as the trusted leaf, so only the exit status 1 separates them.
    const std::vector<Case> cases = {
        {"a trusted leaf", checkOutput("1. Developer ID Installer: Example Corp (TEAM123456)"), 0, "TEAM123456"},
        {"tabs and a carriage return",
         "Status: signed by a certificate trusted by x\r\t1. Developer ID Installer: A (B1C2D3E4F5)\t\r", 0,
         "B1C2D3E4F5"},
        {"parentheses in the name", checkOutput("1. Developer ID Installer: Ex (Labs) Corp (TEAM123456)"), 0,
         "TEAM123456"},
        {"nine characters",
         checkOutput(
             "1. Developer ID Installer: Example Corp (TEAM12345)\n    1. Developer ID Installer: X (TEAM123456)"),
         0, std::nullopt},
        {"a lower-case letter", checkOutput("1. Developer ID Installer: Example Corp (team123456)"), 0, std::nullopt},
        {"no trusted status", checkOutput("1. Developer ID Installer: Example Corp (TEAM123456)", false), 0,
         std::nullopt},
        {"a failed check", checkOutput("1. Developer ID Installer: Example Corp (TEAM123456)"), 1, std::nullopt},
        {"an application certificate", checkOutput("1. Developer ID Application: Example Corp (TEAM123456)"), 0,
         std::nullopt},
        {"no closing parenthesis", checkOutput("1. Developer ID Installer: Example Corp (TEAM123456) x"), 0,
         std::nullopt},
        {"unsigned", "Package \"Tool.pkg\":\n   Status: no signature\n", 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AppPackageUpdate::trustedTeam(c.output, c.status), c.team) << c.what;
}

// A stand-in for the package tools: the signature check answers for `team`, the assessment with
// `assessment`; every call is recorded.
struct FakeTools {
    std::string team = "TEAM123456";
    // Exit status given for the assessment; 0 means accepted.
    int assessment = 0;
    std::vector<std::vector<std::string>> calls;
    // Called with the path of the second signature check (the private copy's).
    std::function<void(const std::string& path)> onCopyCheck;

    // The returned function keeps a pointer to this object, so the FakeTools must outlive it.
    AppPackageUpdate::Run run() {
        return [this](const std::string& executable, const std::vector<std::string>& arguments) {
            std::vector<std::string> call{executable};
            call.insert(call.end(), arguments.begin(), arguments.end());
            // Recorded before the answer is chosen, so calls.size() below already counts the
            // current call.
            calls.push_back(call);
            if (executable == "/usr/bin/env") {
                // A handoff makes its calls in the order signature and assessment of the download,
                // then signature and assessment of the copy, which makes the third call the copy's
                // signature check. The signature tool is started through env, and that tells it
                // apart from the assessment.
                if (calls.size() == 3 && onCopyCheck) onCopyCheck(arguments.back());
                return CommandRunner::Result{0, checkOutput("1. Developer ID Installer: Example Corp (" + team + ")")};
            }
            return CommandRunner::Result{assessment, ""};
        };
    }
};

TEST(AppPackageUpdateVerify, ChecksTheSignatureThenTheAssessmentOfAFlatFile) {
    FakeMac mac;
    const std::string package = mac.file(mac.inHome("Downloads/Tool.pkg"), "xar!package");
    FakeTools tools;
    EXPECT_NO_THROW(AppPackageUpdate::verify(package, "TEAM123456", tools.run()));
    ASSERT_EQ(tools.calls.size(), 2u);
    // LC_ALL=C fixes the language of the report, which is read by its wording.
    EXPECT_EQ(tools.calls[0], (std::vector<std::string>{"/usr/bin/env", "LC_ALL=C", "/usr/sbin/pkgutil",
                                                        "--check-signature", package}));
    EXPECT_EQ(tools.calls[1], (std::vector<std::string>{"/usr/sbin/spctl", "--assess", "--type", "install", package}));

    // Passes only when verify throws a signatureMismatch; an exception of another type leaves the
    // lambda and fails the test.
    const auto mismatch = [&](const std::string& path, const std::string& team, FakeTools& fake, const char* what) {
        try {
            AppPackageUpdate::verify(path, team, fake.run());
            ADD_FAILURE() << what << ": accepted";
        } catch (const ActionError& error) {
            EXPECT_EQ(error.kind(), ActionError::Kind::signatureMismatch) << what;
        }
    };
    FakeTools other;
    mismatch(package, "OTHER12345", other, "another team");
    EXPECT_EQ(other.calls.size(), 1u) << "no assessment after a wrong team";
    FakeTools refused;
    // The team matches here, so the signature check passes and the nonzero assessment alone causes
    // the refusal.
    refused.assessment = 3;
    mismatch(package, "TEAM123456", refused, "the assessment refuses");
    // Shared by the next two cases: its empty call list at the end shows that a link and a folder
    // are refused before any tool is started.
    FakeTools untouched;
    mismatch(mac.symlink(package, mac.inHome("Downloads/Link.pkg")), "TEAM123456", untouched, "a link to a package");
    // The folder is made together with its Contents, and the path is then cut back to end at
    // Bundle.pkg.
    mismatch(
        mac.folder(mac.inHome("Downloads/Bundle.pkg/Contents")).substr(0, mac.inHome("Downloads/Bundle.pkg").size()),
        "TEAM123456", untouched, "a bundle package");
    EXPECT_TRUE(untouched.calls.empty());
    // Without the package tools (this platform has none) the check cannot vouch for anything.
    EXPECT_THROW(AppPackageUpdate::verify(package, "TEAM123456"), ActionError);
}

// The certificate authority is made once for all tests of the suite, while the home folder, the
// signed application and the package are new for each test.
class AppPackageUpdateHandoff : public ::testing::Test {
protected:
    static inline testsupport::TestCertificateAuthority* authority = nullptr;
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        // Leaves SetUp at once, so the null authority is not used below.
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        SignedAppSpec spec;
        spec.name = "Tool";
        spec.identifier = "com.example.tool";
        spec.teamID = "TEAM123456";
        spec.identity = authority->developerID("Example Corp", "TEAM123456");
        appPath = TestSigner::makeApp(mac.folder(mac.inHome("Applications")), spec);
        CodeSignature::invalidate(appPath);
        options.home = mac.home();
    }

    // Must stay declared before package, whose initializer already creates a file through it;
    // members are initialized in declaration order.
    FakeMac mac;
    std::string appPath;
    PerformOptions options;
    // The space, quotes and $(x) would be changed by a shell, so the tests that expect this exact
    // name also show that the path is passed on literally.
    std::string package = mac.file(mac.inHome("Downloads/Tool 2 '$(x)'.pkg"), "xar!package");
    std::string root() const { return AppPackageUpdate::verifiedUpdatesRoot(mac.home()); }
    std::vector<std::string> handoffFolders() const {
        std::vector<std::string> found;
        // directory_iterator throws on a missing folder, and a handoff that fails early may not
        // have created the root.
        if (fs::exists(root()))
            for (const auto& entry : fs::directory_iterator(root())) found.push_back(entry.path());
        return found;
    }
    // handoff reports success by throwing too, as finishInInstaller, so the error is the result in
    // every case. `opens` is the answer of the pretended opening and `opened` collects the paths
    // it was given.
    ActionError handoff(FakeTools& tools, bool opens, std::vector<std::string>* opened = nullptr) {
        try {
            AppPackageUpdate::handoff(
                package, appPath, options,
                [&](const std::string& path) {
                    if (opened) opened->push_back(path);
                    return opens;
                },
                tools.run());
        } catch (const ActionError& error) {
            return error;
        }
        ADD_FAILURE() << "handoff ended without an error";
        // Only reached after the failure above is recorded; no test here expects this error.
        return ActionError::downloadFailed();
    }
};

TEST_F(AppPackageUpdateHandoff, HandsAVerifiedPrivateCopyToTheInstaller) {
    FakeTools tools;
    std::vector<std::string> opened;
    const ActionError done = handoff(tools, true, &opened);
    ASSERT_EQ(done.kind(), ActionError::Kind::finishInInstaller);
    const auto folders = handoffFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string copy = folders[0] + "/Tool 2 '$(x)'.pkg";
    EXPECT_EQ(done.packagePath(), copy);
    EXPECT_EQ(opened, std::vector<std::string>{copy});
    // The folder is open to its owner alone, so other users cannot exchange the copy between check
    // and installation.
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(tools.calls.size(), 4u) << "the download and the copy are both checked";
    // Index 2 is the second signature check, which must look at the copy and not at the download
    // again.
    EXPECT_EQ(tools.calls[2].back(), copy);
}

// By this point the copy has passed both checks, so it is kept and the message gives its path for
// opening it by hand.
TEST_F(AppPackageUpdateHandoff, AnInstallerThatDoesNotOpenLeavesTheCopyAndSaysWhere) {
    FakeTools tools;
    const ActionError failed = handoff(tools, false);
    ASSERT_EQ(failed.kind(), ActionError::Kind::installFailed);
    const auto folders = handoffFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string copy = folders[0] + "/Tool 2 '$(x)'.pkg";
    EXPECT_EQ(failed.errorDescription(),
              "Installer could not be opened. The verified package is available at " + copy + ".");
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(AppPackageUpdateHandoff, FailuresBeforeTheHandoverLeaveNoFolder) {
    FakeTools otherTeam;
    otherTeam.team = "OTHER12345";
    EXPECT_EQ(handoff(otherTeam, true).kind(), ActionError::Kind::signatureMismatch);
    // The very first call already shows the wrong team, so not even the root folder may exist.
    EXPECT_FALSE(fs::exists(root())) << "no folder for a package of another team";

    // The copy is not the package that was checked (changed between the check and the copy).
    FakeTools swapped;
    // The hook rewrites the copy just before the fake tools approve it. Both tools therefore
    // accept it, and only a comparison with the contents checked earlier can bring the mismatch.
    swapped.onCopyCheck = [](const std::string& path) { std::ofstream(path, std::ios::trunc) << "xar!other"; };
    std::vector<std::string> opened;
    EXPECT_EQ(handoff(swapped, true, &opened).kind(), ActionError::Kind::signatureMismatch);
    // Looks for folders inside the root rather than for the root itself, which may remain once a
    // copy was started.
    EXPECT_TRUE(handoffFolders().empty());
    EXPECT_TRUE(opened.empty());

    // An installed application that no longer checks out hands nothing over.
    TestSigner::writeFile(appPath + "/Contents/Resources/added.txt", std::string("added"));
    CodeSignature::invalidate(appPath);
    FakeTools tools;
    EXPECT_EQ(handoff(tools, true).kind(), ActionError::Kind::signatureMismatch);
    // With no call recorded, the installed application must have been checked before any package
    // tool ran.
    EXPECT_TRUE(tools.calls.empty());
}

TEST(AppRelaunchTests, NothingButARealFolderIsEvenTried) {
    FakeMac mac;
    mac.folder(mac.inHome("Applications/Tool.app/Contents"));
    // A missing path, a link to a real bundle and a plain file are each answered with false, not
    // with an exception.
    EXPECT_FALSE(AppRelaunch::open(mac.inHome("Applications/Missing.app")));
    EXPECT_FALSE(AppRelaunch::open(mac.symlink(mac.inHome("Applications/Tool.app"), mac.inHome("Link.app"))));
    EXPECT_FALSE(AppRelaunch::open(mac.file(mac.inHome("File.app"), "x")));
    // A real bundle: this platform has no launcher for it, so the answer is the refusal.
    EXPECT_FALSE(AppRelaunch::open(mac.inHome("Applications/Tool.app")));
}

}  // namespace
}  // namespace sorvanto
