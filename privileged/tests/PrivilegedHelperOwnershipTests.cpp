/*
 * Checks when an installed helper counts as belonging to an application, using programs and
 * bundles that are really built and signed. The two ways to a proof are a shared developer team,
 * and a copy of the helper sealed inside the application that equals the installed one. The
 * fixture makes one certificate authority for the whole suite and trusts its root during each
 * test. Tests build the helper first, since an application that seals a copy reads the helper's
 * finished bytes, and then call verify, which answers nullopt when there is no proof.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "model/CodeSignature.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/TrustSettings.h"
#include "privileged/PrivilegedHelperOwnership.h"
#include "tests/support/TestSigner.h"

using namespace sorvanto;
namespace fs = std::filesystem;
namespace cs = platform::codesign;
using sorvanto::testsupport::SignedAppSpec;
using sorvanto::testsupport::SignOptions;
using sorvanto::testsupport::TestSigner;

namespace {

// The signing identifier of a helper, its file name inside the application and the label given to
// verify all have to agree, so they share this constant.
constexpr const char* kLabel = "com.example.helper";
constexpr const char* kTeamA = "TEAMAAAAAA";
constexpr const char* kTeamB = "TEAMBBBBBB";

// Signed applications and installed helpers in a temporary folder, under a test root that the
// trust setting treats as the vendor's anchor.
class HelperOwnership : public ::testing::Test {
protected:
    // Built once, because all tests can share the same root. Without the tools the pointer stays
    // null, and SetUp uses that to skip each test.
    static void SetUpTestSuite() {
        if (!TestSigner::toolsAvailable()) return;
        authority = new sorvanto::testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }

    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        // The override lasts as long as this member, so it ends with the test object and each test
        // sets its own.
        trust.emplace(cs::TrustSettings{{authority->rootFingerprint()}});
        char pattern[] = "/tmp/helper-proof-XXXXXX";
        folder = fs::canonical(::mkdtemp(pattern)).string();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no folder has been made.
        if (!folder.empty()) fs::remove_all(folder);
    }

    // A helper program signed by `team` (or ad hoc-like team-less developer identity when empty).
    std::string helper(const std::string& name, const std::optional<std::string>& team,
                       const std::string& identifier = kLabel, const std::string& marker = "helper") {
        const std::string path = folder + "/" + name;
        // The marker becomes part of the program, so two helpers with different markers differ in
        // their bytes even when identifier and team are the same.
        TestSigner::buildExecutable(path, {.marker = marker});
        SignOptions options;
        options.identifier = identifier;
        options.teamID = team;
        // A helper without a team still gets a developer certificate, here with a placeholder
        // team; what is missing is the team identifier in its signature.
        options.identity = authority->developerID("Example Corp", team.value_or("NOTEAM0000"));
        TestSigner::sign(path, options);
        // The file has just been rewritten, so an earlier answer about this path must not be used.
        CodeSignature::invalidate(path);
        return path;
    }

    // An application signed by `team`, optionally carrying `bundledCopy` in Library/LaunchServices.
    InstalledApp app(const std::optional<std::string>& team, const std::optional<std::string>& bundledCopy,
                     const std::string& identifier = "com.example.app") {
        SignedAppSpec spec;
        // The counter keeps the bundles of one test apart, since all of them are made in the same
        // folder.
        spec.name = "Example" + std::to_string(counter++);
        spec.identifier = identifier;
        spec.teamID = team;
        spec.identity = authority->developerID("Example Corp", team.value_or("NOTEAM0000"));
        // The copy is handed over as a resource before makeApp signs the bundle, so the seal
        // covers it. Adding it afterwards would leave it outside the seal.
        if (bundledCopy) {
            const auto bytes = TestSigner::readFile(*bundledCopy);
            spec.resources[std::string("Library/LaunchServices/") + kLabel] = std::string(bytes.begin(), bytes.end());
        }
        InstalledApp installed;
        installed.path = TestSigner::makeApp(folder, spec);
        // This is what the caller claims about the application, while `identifier` goes into the
        // signature. With the default the two agree.
        installed.bundleID = "com.example.app";
        installed.name = spec.name;
        return installed;
    }

    // Names both the label and the team of the signing certificate. requirement(kTeamB) is
    // therefore well formed but not met by a helper of team A.
    std::string requirement(const std::string& team = kTeamA) {
        return std::string("anchor apple generic and identifier \"") + kLabel +
               "\" and certificate leaf[subject.OU] = \"" + team + "\"";
    }

    static sorvanto::testsupport::TestCertificateAuthority* authority;
    std::optional<cs::ScopedTrustSettings> trust;
    std::string folder;
    int counter = 0;
};

sorvanto::testsupport::TestCertificateAuthority* HelperOwnership::authority = nullptr;

}  // namespace

// The shared team is enough, so the application carries no copy, and both fields that describe one
// stay empty.
TEST_F(HelperOwnership, SameTeamGivesADeveloperTeamProof) {
    const auto installed = helper("installed", kTeamA);
    const auto application = app(kTeamA, std::nullopt);
    auto proof = PrivilegedHelperOwnership::verify(application, kLabel, requirement(), installed);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(proof->method, PrivilegedHelperProof::Method::developerTeam);
    EXPECT_EQ(proof->appPath, application.path);
    EXPECT_EQ(proof->appCodeDigest,
              cs::toHex(TestSigner::cdhash(application.path + "/Contents/MacOS/" + application.name)));
    EXPECT_EQ(proof->installedDigest, CodeSignature::fileDigest(installed));
    EXPECT_EQ(proof->bundledPath, std::nullopt);
    EXPECT_EQ(proof->resourceEnvelopeDigest, std::nullopt);
}

// The helper has no team to compare, so only the sealed copy can link the pair. The requirement
// names just the identifier, as no team could be met.
TEST_F(HelperOwnership, SealedCopyProvesATeamlessPair) {
    const auto installed = helper("installed", std::nullopt);
    const auto application = app(kTeamA, installed);
    auto proof = PrivilegedHelperOwnership::verify(application, kLabel, "identifier \"com.example.helper\"", installed);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(proof->method, PrivilegedHelperProof::Method::sealedBundledCopy);
    EXPECT_EQ(proof->bundledPath, application.path + "/Contents/Library/LaunchServices/" + kLabel);
    // The proof records the digest of the file that lists the sealed resources, which lets a later
    // step notice a changed seal.
    EXPECT_EQ(proof->resourceEnvelopeDigest,
              CodeSignature::fileDigest(application.path + "/Contents/_CodeSignature/CodeResources"));
}

// The base pair would pass by its team and also seals a matching copy, so each refusal comes from
// what its case changes.
TEST_F(HelperOwnership, RefusalsBeforeAndAfterReadingFiles) {
    const auto installed = helper("installed", kTeamA);
    const auto application = app(kTeamA, installed);
    const auto otherTeam = helper("other-team", kTeamB, kLabel, "other");
    const auto wrongIdentifier = helper("wrong-id", kTeamA, "com.example.other", "wrong");
    fs::create_directory_symlink(application.path, folder + "/Linked.app");
    auto linkedApp = application;
    linkedApp.path = folder + "/Linked.app";
    // Seals the very helper that is installed in its case, and the requirement there names only
    // the identifier. The bytes and the requirement agree, which leaves the differing teams as the
    // reason to refuse.
    const auto sealingOtherTeam = app(kTeamA, otherTeam);
    // Changes only the claimed identifier; the bundle on disk is still signed as com.example.app.
    auto renamedApp = application;
    renamedApp.bundleID = "com.example.renamed";

    struct Case {
        const char* name;
        InstalledApp app;
        std::string label, requirement, installed;
    };
    const Case cases[] = {
        {"vendor label", application, "com.apple.helper", requirement(), installed},
        {"label with a space", application, "com.example helper", requirement(), installed},
        {"label with a slash", application, "com.example/helper", requirement(), installed},
        {"application through a link", linkedApp, kLabel, requirement(), installed},
        {"application identifier differs", renamedApp, kLabel, requirement(), installed},
        {"helper identifier differs from label", application, kLabel, requirement(), wrongIdentifier},
        {"requirement not met", application, kLabel, requirement(kTeamB), installed},
        {"unparseable requirement", application, kLabel, "anchor (", installed},
        {"two different teams, even with a sealed copy", sealingOtherTeam, kLabel, "identifier \"com.example.helper\"",
         otherTeam},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivilegedHelperOwnership::verify(c.app, c.label, c.requirement, c.installed), std::nullopt)
            << c.name;
    }
}

TEST_F(HelperOwnership, SameTeamWithoutCodeDigestIsNoProof) {
    const auto installed = helper("installed", kTeamA);
    const auto application = app(kTeamA, installed);
    // Reads the real facts and removes one, then passes them to verify as its last argument. The
    // pair shares a team and the application seals a matching copy, so the missing code digest
    // alone withholds the proof.
    auto facts = CodeSignature::info(application.path, false, CodeSignature::Validation::full);
    facts.codeDigest.reset();
    EXPECT_EQ(PrivilegedHelperOwnership::verify(application, kLabel, requirement(), installed, facts), std::nullopt);
}

TEST_F(HelperOwnership, SealedCopyMustMatchTheInstalledBytes) {
    const auto installed = helper("installed", std::nullopt);
    // Has the same identifier and also no team, but another marker and so other bytes.
    const auto different = helper("different", std::nullopt, kLabel, "changed");
    const auto application = app(std::nullopt, different);  // seals another build of the helper
    // The installed helper meets the label and the requirement, and no team can vouch for it. A
    // sealed copy that only resembles it by name isn't enough.
    EXPECT_EQ(PrivilegedHelperOwnership::verify(application, kLabel, "identifier \"com.example.helper\"", installed),
              std::nullopt);
}
