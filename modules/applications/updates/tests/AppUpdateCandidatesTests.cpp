/*
 * Tests the steps between a finished download and an accepted update: naming the archive so that
 * its kind is known, searching the unpacked folder for applications and packages, and validating a
 * candidate against the installed application's signature. The first two work on plain files in a
 * FakeMac home. The validation tests build really signed bundles with a shared certificate
 * authority and are skipped where the build tools are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/updates/AppUpdateCandidates.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::FakeMac;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// Lets lists be compared without depending on the order in which the search meets the files.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(AppUpdateCandidatesTests, DownloadIsNamedByTheFirstNameThatTellsItsKindThenByItsBytes) {
    FakeMac mac;
    const std::string work = mac.folder(mac.inHome("work"));
    // Begins with the signature of a ZIP local file header, so the kind can be told from the bytes
    // when no name gives it.
    const std::string zipHead = mac.file(work + "/zipped", std::string("PK\x03\x04", 4) + std::string(300, '\0'));
    const std::string plain = mac.file(work + "/plain", std::string(300, 'x'));
    struct Case {
        std::string request;
        AppActions::DownloadResponse response;
        std::optional<std::string> file;
        std::string expected;
    };
    // A name without a known ending is passed over: notes.txt says nothing, and neither do the
    // plain bytes, so the result is a bare "archive". TOOL.ZIP gives a lower-case ending, and
    // .tar.gz is kept whole.
    const std::vector<Case> cases = {
        {"https://example.com/latest", {"https://cdn.example.com/latest", "Tool-2.1.dmg"}, std::nullopt, "archive.dmg"},
        {"https://example.com/get/Tool.tar.gz", {}, std::nullopt, "archive.tar.gz"},
        {"https://example.com/TOOL.ZIP", {}, std::nullopt, "archive.zip"},
        {"https://example.com/download?id=4",
         {"https://cdn.example.com/files/Tool.tgz", std::nullopt},
         std::nullopt,
         "archive.tgz"},
        {"https://example.com/latest", {}, zipHead, "archive.zip"},
        {"https://example.com/latest", {"https://example.com/latest", "notes.txt"}, plain, "archive"},
        {"https://example.com/latest", {}, std::nullopt, "archive"},
    };
    for (const Case& c : cases) {
        // Names from the server or the address supply the ending only; the file stays directly in
        // work and is called archive.
        EXPECT_EQ(AppActions::downloadArchivePath(c.request, c.response, c.file, work), work + "/" + c.expected)
            << c.request;
    }
}

// The depth counts the folders between the root and the candidate. With 2, a/b/Two.app is found
// and a/b/c/TooDeep.app is not; with 1, Install/Extra.mpkg is found and a/b/Deep.pkg is not.
TEST(AppUpdateCandidatesTests, SearchFindsBundlesAndFlatPackagesWithinTheDepthWithoutFollowingLinks) {
    FakeMac mac;
    const std::string root = mac.folder(mac.inHome("extracted"));
    mac.folder(root + "/Install/Tool.app/Contents");
    // A bundle whose own name starts with a dot is still found, while the hidden folder below is
    // not entered.
    mac.folder(root + "/.Tool.app/Contents");
    mac.folder(root + "/.hidden/Inner.app/Contents");
    mac.folder(root + "/a/b/Two.app/Contents");
    mac.folder(root + "/a/b/c/TooDeep.app/Contents");
    mac.folder(root + "/Outer.app/Contents/Library/Nested.app/Contents");
    // Two folders down and so within the depth: its absence from the result shows that the search
    // does not go into a bundle.
    mac.file(root + "/Outer.app/Contents/Inside.pkg", "xar!");
    mac.symlink(root + "/Install/Tool.app", root + "/Link.app");
    // If links were followed, Two.app would turn up a second time as linked-folder/b/Two.app.
    mac.symlink(root + "/a", root + "/linked-folder");
    // A package in folder form is not a flat file, so it is missing from the package list despite
    // its ending.
    mac.folder(root + "/Bundle.pkg/Contents");
    mac.file(root + "/TOOL.PKG", "xar!");
    mac.file(root + "/Install/Extra.mpkg", "xar!");
    mac.file(root + "/a/b/Deep.pkg", "xar!");
    mac.file(root + "/a/b/c/TooDeep.pkg", "xar!");
    mac.symlink(root + "/TOOL.PKG", root + "/Linked.pkg");
    mac.file(root + "/.hidden/Hidden.pkg", "xar!");
    mac.file(root + "/NotAnApp.app", "a file");

    EXPECT_EQ(sorted(AppActions::updateCandidates(root, 2)),
              sorted({root + "/Install/Tool.app", root + "/.Tool.app", root + "/a/b/Two.app", root + "/Outer.app"}));
    EXPECT_EQ(sorted(AppActions::packageUpdateCandidates(root, 2)),
              sorted({root + "/TOOL.PKG", root + "/Install/Extra.mpkg", root + "/a/b/Deep.pkg"}));
    EXPECT_EQ(sorted(AppActions::packageUpdateCandidates(root, 1)),
              sorted({root + "/TOOL.PKG", root + "/Install/Extra.mpkg"}));
    // A missing root gives an empty list instead of an exception.
    EXPECT_TRUE(AppActions::updateCandidates(root + "/missing", 2).empty());
}

class AppUpdateCandidateValidation : public ::testing::Test {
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
        // Without the authority each test is skipped here, before build would use it.
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
    }
    FakeMac mac;

    // Each call needs its own folder, because the bundles are all named Tool. The identifier goes
    // into the signature, and infoStrings can make Info.plist say something else.
    std::string build(const std::string& folder, const std::string& identifier, const std::string& team,
                      std::map<std::string, std::string> infoStrings = {}) {
        SignedAppSpec spec;
        spec.name = "Tool";
        spec.identifier = identifier;
        spec.teamID = team;
        spec.identity = authority->developerID("Example Corp", team);
        spec.infoStrings = std::move(infoStrings);
        // Both architectures, so that the bundle runs natively wherever the tests run.
        spec.architectures = {testsupport::Architecture::arm64, testsupport::Architecture::x86_64};
        const std::string path = TestSigner::makeApp(mac.folder(mac.inHome(folder)), spec);
        CodeSignature::invalidate(path);
        return path;
    }
};

TEST_F(AppUpdateCandidateValidation, OnlyTheSameSignerAndIdentityMayReplaceTheInstalledApp) {
    const std::string installedPath = build("installed", "com.example.tool", "TEAM123456");
    const CodeSignatureInfo installed = CodeSignature::info(installedPath, false, CodeSignature::Validation::full);
    ASSERT_TRUE(installed.isValid);

    const std::string good = build("good", "com.example.tool", "TEAM123456");
    // The matching bundle has to pass first; otherwise the refusals below would prove nothing.
    try {
        AppActions::validateUpdateCandidate(good, installed);
    } catch (const std::exception& error) {
        FAIL() << error.what();
    }

    // Takes the installed signature as a parameter so that some cases vary the candidate and
    // others the installed side.
    const auto refused = [&](const std::string& path, const CodeSignatureInfo& against, const char* what) {
        try {
            AppActions::validateUpdateCandidate(path, against);
            ADD_FAILURE() << what << ": accepted";
        } catch (const ActionError& error) {
            EXPECT_EQ(error.kind(), ActionError::Kind::signatureMismatch) << what;
        }
    };
    refused(build("team", "com.example.tool", "OTHER12345"), installed, "another team");
    refused(build("identifier", "com.example.other", "TEAM123456"), installed, "another signing identifier");

    // Signed as the tool but its Info.plist names another bundle.
    const std::string renamed =
        build("plist", "com.example.tool", "TEAM123456", {{"CFBundleIdentifier", "com.example.elsewhere"}});
    // Makes sure the signature still carries the expected identifier, so the refusal can only come
    // from Info.plist.
    ASSERT_EQ(CodeSignature::info(renamed, false, CodeSignature::Validation::full).identifier, "com.example.tool");
    refused(renamed, installed, "Info.plist names another bundle");

    // The candidate is the one accepted above, and only a single field of the installed side is
    // emptied. A missing team or identifier must refuse and not count as a match.
    CodeSignatureInfo noTeam = installed;
    noTeam.teamID = "";
    refused(good, noTeam, "installed app without a team");
    CodeSignatureInfo noIdentifier = installed;
    noIdentifier.identifier.reset();
    refused(good, noIdentifier, "installed app without an identifier");

    const std::string link = mac.symlink(good, mac.inHome("Link.app"));
    refused(link, installed, "a link to a good bundle");

    // A changed resource breaks the seal.
    TestSigner::writeFile(good + "/Contents/Info.plist", TestSigner::readFile(good + "/Contents/Info.plist"));
    // Runs last because it spoils `good`, which the cases above need intact. The added file is not
    // covered by the signature made at build time.
    fs::create_directories(good + "/Contents/Resources");
    TestSigner::writeFile(good + "/Contents/Resources/added.txt", std::string("added"));
    // The bundle has changed on disk since its signature was last read, so this comes before the
    // next validation.
    CodeSignature::invalidate(good);
    refused(good, installed, "a bundle whose seal is broken");
}

}  // namespace
}  // namespace sorvanto
