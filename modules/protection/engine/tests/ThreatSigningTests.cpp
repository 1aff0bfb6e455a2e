/*
 * Checks what is read about a program's code signature, the short texts made from it, and the
 * rules that sort paths into system, private, suspicious and concealed places. Signing tests build
 * a program or package in a temporary tree, read it with facts() in its quick or deep form, and
 * compare the flags and the summary. Those reads are cached per path and form, so several tests
 * read the same path again to see what was kept. Some tests point SystemPaths at their own tree;
 * that setting outlives the test's objects, so it must be set before the read and put back
 * afterwards.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/ThreatCache.h"
#include "modules/protection/engine/ThreatCodeSigning.h"
#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatPaths.h"
#include "modules/protection/engine/ThreatSigningFacts.h"
#include "modules/protection/engine/tests/ThreatFixtures.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace threat_signing_tests {

using sorvanto::ThreatCache;
using sorvanto::ThreatSigningFacts;
namespace ThreatCodeSigning = sorvanto::ThreatCodeSigning;
namespace ThreatPaths = sorvanto::ThreatPaths;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::TestSigner;
using threat_fixtures::Signer;

TEST(ThreatCacheTest, StartsOverWhenANewKeyArrivesAtTheLimit) {
    ThreatCache<int> cache(4000);
    for (int i = 0; i < 4000; ++i) cache.set("k" + std::to_string(i), i);
    cache.set("k5", 55);  // overwriting never empties
    EXPECT_EQ(cache.count(), 4000u);
    EXPECT_EQ(cache.get("k5"), 55);
    // The keys k0 to k3999 already fill the limit of 4000, so a new key empties the whole cache
    // before it is stored. Only "new" is left and k5 is gone.
    cache.set("new", 1);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_FALSE(cache.get("k5"));
    // Setting a key to no value removes its entry instead of storing an empty one, so the count
    // falls from 1 to 0.
    cache.set("new", std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
}

// More than one rule can fit the same facts, so the order of the rules decides the text.
// Revocation comes before the other states, and a signature that is not valid is reported before
// its maker is looked at.
TEST(ThreatSigningFactsTest, SummaryTakesTheFirstRuleThatApplies) {
    // Each case starts from code that is signed and valid and changes only what it names, so the
    // summary can be traced to that change. The entry built from plain ThreatSigningFacts{} skips
    // this and has no code at all.
    auto facts = [](auto change) {
        ThreatSigningFacts f;
        f.hasCode = f.isSigned = f.isValid = true;
        change(f);
        return f;
    };
    struct Case {
        ThreatSigningFacts facts;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {facts([](auto& f) {
             // Both revocations are set, and only the certificate's is shown.
             f.revoked = true;
             f.notarizationRevoked = true;
         }),
         "Revoked signing certificate"},
        {facts([](auto& f) { f.notarizationRevoked = true; }), "Revoked notarization"},
        {ThreatSigningFacts{}, "No code signature"},
        {facts([](auto& f) { f.isAdhoc = true; }), "Ad-hoc signature only"},
        {facts([](auto& f) { f.isSigned = false; }), "Ad-hoc signature only"},
        {facts([](auto& f) { f.isApple = true; }), "Signed by the system's maker"},
        {facts([](auto& f) {
             // The team and the notarization are added as further parts after a middle dot. With
             // neither present, the text stays "Valid code signature" alone.
             f.teamID = "TEAMAAAAAA";
             f.notarized = true;
         }),
         "Valid code signature \u00B7 TEAMAAAAAA \u00B7 Notarized"},
        {facts([](auto& f) { f.notarized = false; }), "Valid code signature"},
        {facts([](auto& f) {
             // A broken signature must not borrow the maker's name: invalid wins even with isApple
             // set.
             f.isValid = false;
             f.isApple = true;
         }),
         "Invalid code signature"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.facts.summary(), c.summary);
}

class ThreatCodeSigningTest : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so machines without the signing tools
    // report a skip and not a failure.
    void SetUp() override {
        if (!TestSigner::toolsAvailable()) GTEST_SKIP() << "clang and ld64.lld are needed";
    }
    // Held as a member so that it lasts for the whole test body. It is declared before the folder,
    // so it is built first and destroyed last.
    sorvanto::platform::codesign::ScopedTrustSettings trust_{threat_fixtures::trust()};
    TemporaryFolder folder;
};

TEST_F(ThreatCodeSigningTest, FactsOfAdhocDeveloperAndVendorCode) {
    const auto adhoc = ThreatCodeSigning::facts(threat_fixtures::signedProgram(folder / "adhoc", Signer::adhoc), false);
    EXPECT_TRUE(adhoc.hasCode);
    EXPECT_TRUE(adhoc.isAdhoc);
    // Ad-hoc code is valid but does not count as signed, so code that relies on a known signer has
    // to look at isSigned and not at isValid alone.
    EXPECT_FALSE(adhoc.isSigned);
    EXPECT_TRUE(adhoc.isValid);
    EXPECT_EQ(adhoc.summary(), "Ad-hoc signature only");
    ASSERT_FALSE(adhoc.codeHashes.empty());
    // Forty characters is the length of a 20-byte hash written in hex.
    for (const auto& hash : adhoc.codeHashes) EXPECT_EQ(hash.size(), 40u);

    const std::string developerPath = threat_fixtures::signedProgram(folder / "dev", Signer::developer, "TEAMBBBBBB");
    const auto quick = ThreatCodeSigning::facts(developerPath, false);
    EXPECT_TRUE(quick.isSigned && quick.isValid && !quick.isApple && !quick.isAdhoc);
    EXPECT_EQ(quick.teamID, "TEAMBBBBBB");
    EXPECT_EQ(quick.identifier, "com.example.tool");
    EXPECT_FALSE(quick.notarized);
    EXPECT_EQ(quick.summary(), "Valid code signature \u00B7 TEAMBBBBBB");
    // The deep form is its own entry: it made the notarization check, which cannot succeed here.
    const auto deep = ThreatCodeSigning::facts(developerPath, true);
    EXPECT_EQ(deep.notarized, false);
    // Read again after the deep form, the quick form still equals its first answer, so neither
    // form overwrites the other.
    EXPECT_EQ(ThreatCodeSigning::facts(developerPath, false), quick);

    const auto vendor =
        ThreatCodeSigning::facts(threat_fixtures::signedProgram(folder / "vendor", Signer::vendor), false);
    EXPECT_TRUE(vendor.isApple);
    EXPECT_EQ(vendor.summary(), "Signed by the system's maker");

    // A file with no code at all, and a missing one; where no package record exists to check it
    // against (this folder taken for the system), it just has no signature.
    TestSigner::writeFile(folder / "plain", std::string("#!/bin/sh\necho\n"));
    const auto previous = sorvanto::platform::SystemPaths::current();
    sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{folder.path()});
    const auto plain = ThreatCodeSigning::facts(folder / "plain", false);
    // Put back straight after the one read that needs it, before the checks, so that the reads
    // below use the usual paths again.
    sorvanto::platform::SystemPaths::setCurrent(previous);
    EXPECT_FALSE(plain.hasCode || plain.isValid);
    EXPECT_EQ(plain.summary(), "No code signature");
    // A missing file gives the same facts as a default-built object, even in the deep form, and a
    // plain dash as its identity key.
    EXPECT_EQ(ThreatCodeSigning::facts(folder / "missing", true), ThreatSigningFacts{});
    EXPECT_EQ(ThreatCodeSigning::identityKey(folder / "missing"), "-");
}

// A read made in a cancelled task leaves nothing in the cache that a later read would take for
// the facts.
TEST_F(ThreatCodeSigningTest, AReadInACancelledTaskLeavesNoEmptyAnswerCached) {
    const std::string path = threat_fixtures::signedProgram(folder / "dev", Signer::developer, "TEAMCCCCCC");
    // Both forms are tried because each has its own cache entry, and either one could keep a bad
    // answer.
    for (bool deep : {false, true}) {
        {
            std::stop_source stop;
            // The stop is requested before the read begins, so the read is cancelled from the
            // start. Its answer is dropped; only what it leaves in the cache matters.
            stop.request_stop();
            sorvanto::concurrency::TaskScope scope(sorvanto::concurrency::TaskContext{stop.get_token(), nullptr});
            (void)ThreatCodeSigning::facts(path, deep);
        }
        // The inner block has ended and taken the cancelled scope with it, so this read runs
        // normally. Had the cancelled one been cached, the empty facts would come back here.
        const auto facts = ThreatCodeSigning::facts(path, deep);
        EXPECT_TRUE(facts.isSigned && facts.isValid) << deep;
        EXPECT_EQ(facts.teamID, "TEAMCCCCCC") << deep;
    }
}

// Programs here carry no embedded signature: what they are shown with is what the package record
// said of them, each case in its own words, and the place heuristic names them the same way.
TEST(ThreatPackageCheckTest, AProgramWithoutSignatureSaysWhatItsPackageCheckFound) {
    using Check = ThreatSigningFacts::PackageCheck;
    sorvanto::testsupport::FakeLinux linux;
    // A multi-arch package: its info files carry the architecture, the name shown does not.
    linux.debPackage({.name = "editor",
                      .files = {{"/usr/bin/editor", "#!/bin/sh\necho editor\n", 0755},
                                {"/usr/bin/editor-helper", "#!/bin/sh\necho changed\n", 0755},
                                {"/usr/libexec/editor/run", "#!/bin/sh\necho run\n", 0755, false}},
                      .recordedDigests = {{"/usr/bin/editor-helper", std::string(32, '0')}},
                      .infoName = "editor:amd64"});
    // Written into the tree but not given to the package above, so no package lists it.
    const std::string mine = linux.file(linux.system("/usr/local/bin/mine"), "#!/bin/sh\necho mine\n", 0755);
    const auto previous = sorvanto::platform::SystemPaths::current();
    sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{linux.root()});
    struct Case {
        std::string path;
        Check check;
        std::string summary;
        std::string program;
    };
    // The digest recorded for editor-helper does not match its content, so being listed is not
    // enough and it stays unverified. A program listed nowhere is a separate result with its own
    // words.
    const std::vector<Case> cases = {
        {linux.system("/usr/bin/editor"), Check::verified, "From package editor", "Unsigned program"},
        {linux.system("/usr/bin/editor-helper"), Check::unverified,
         "Package editor lists it, but records no digest that matches it", "Program not verified by package editor"},
        {linux.system("/usr/libexec/editor/run"), Check::unverified,
         "Package editor lists it, but records no digest that matches it", "Program not verified by package editor"},
        {mine, Check::notListed, "Not from an installed package", "Program from no installed package"},
    };
    for (const auto& c : cases) {
        const auto facts = ThreatCodeSigning::facts(c.path, false);
        EXPECT_EQ(facts.packageCheck, c.check) << c.path;
        EXPECT_EQ(facts.summary(), c.summary) << c.path;
        EXPECT_EQ(facts.unsignedProgram(), c.program) << c.path;
        // The program's description becomes the match name and also fills the template. For the
        // unlisted file the reason reads "Program from no installed package runs from a 100%@ odd
        // place".
        const auto match = sorvanto::ThreatEngine::unsignedMatch(facts, "%@ runs from a 100%@ odd place");
        EXPECT_EQ(match.name, c.program);
        EXPECT_EQ(match.reason, c.program + " runs from a 100%@ odd place") << "only the first %@ names the program";
    }
    // A file that matches its package record counts as signed and valid although it carries no
    // signature. The package name, without its architecture, takes the place of the identifier.
    const auto verified = ThreatCodeSigning::facts(linux.system("/usr/bin/editor"), false);
    EXPECT_TRUE(verified.isSigned && verified.isValid);
    EXPECT_EQ(verified.identifier, "editor");
    // The checks since the swap are EXPECT and not ASSERT, because a failing ASSERT would leave
    // the test before this line and later tests would keep the fake root.
    sorvanto::platform::SystemPaths::setCurrent(previous);
}

TEST_F(ThreatCodeSigningTest, TheIdentityOfABundleFollowsItsPropertyListAndExecutable) {
    FakeMac mac;
    const std::string app =
        mac.app(mac.system("/Applications"), {.name = "Example", .bundleIdentifier = "com.example"});
    const std::string before = ThreatCodeSigning::identityKey(app);
    mac.setTimes(app + "/Contents/MacOS/Example", 1'000'000'000);
    const std::string afterExecutable = ThreatCodeSigning::identityKey(app);
    EXPECT_NE(afterExecutable, before);
    // Compared with the key taken after the first change, not with the original, so the property
    // list is shown to count by itself.
    mac.setTimes(app + "/Contents/Info.plist", 1'000'000'000);
    EXPECT_NE(ThreatCodeSigning::identityKey(app), afterExecutable);
}

TEST(ThreatPathsTest, SystemAndPrivacyPlaces) {
    for (const char* path : {"/System", "/System/Library/x", "/usr/libexec", "/usr/libexec/tool", "/bin/sh",
                             "/private/var/db/dyld/x", "/Library/Apple/x"}) {
        EXPECT_TRUE(ThreatPaths::isSystemProtected(path)) << path;
    }
    // Matching goes by whole path parts: /Systemx is not inside /System. /usr itself is not
    // protected although /usr/libexec is.
    for (const char* path : {"/usr/local/bin/tool", "/Systemx", "/usr", "/Library/Application Support/x", "/opt/x"}) {
        EXPECT_FALSE(ThreatPaths::isSystemProtected(path)) << path;
    }
    const std::string home = "/Users/u";
    for (const std::string& path : {std::string("/Volumes/Disk/x"), home + "/Documents", home + "/Documents/a",
                                    home + "/Library/Application Support/AddressBook/x", home + "/Library/Mail"}) {
        EXPECT_TRUE(ThreatPaths::isPrivacyProtected(path, home)) << path;
    }
    // Documents2 only shares its beginning with Documents, and /Volumes needs something below it
    // to count. Application Support is private only in certain subfolders, such as AddressBook
    // above.
    for (const std::string& path :
         {home + "/Documents2", home + "/Library/Application Support/x", std::string("/Volumes")}) {
        EXPECT_FALSE(ThreatPaths::isPrivacyProtected(path, home)) << path;
    }
}

TEST(ThreatPathsTest, SuspiciousAndConcealedPlaces) {
    const std::string home = "/Users/u";
    struct Case {
        std::string path;
        bool suspicious;
        bool concealed;
    };
    // In each row a concealed place is also suspicious, but not the other way round. A part
    // starting with a dot conceals what lies below it, except .local itself. Temporary and shared
    // folders conceal even plain names, though not /tmp itself. Under /Library/Caches only hidden
    // parts count. The exception for .local/bin covers exactly that folder, so binaries gets no
    // benefit, and a doubled slash does not stop .hidden from being seen.
    const std::vector<Case> cases = {
        {home + "/Library/.hidden/tool", true, true},
        {home + "/Library/Application Support/Maker/tool", true, false},
        {"/private/tmp/tool", true, true},
        {"/Users/Shared/x/tool", true, true},
        {home + "/.local/bin/tool", false, false},  // where a user's own programs go here
        {home + "/.local/bin/.tool", true, true},
        {home + "/.local/binaries/tool", true, false},
        {home + "/.local/share/x/tool", true, false},
        {"/Library/Application Support/x", true, false},
        {"/Library/Caches/.x/y/tool", true, true},
        {"/Library/Caches/x/.tool", true, true},
        {"/Library/Caches/x/tool", false, false},
        {"/tmp", false, false},
        {home + "/Library/x/tool", false, false},
        {home + "/Library//.hidden", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThreatPaths::isSuspiciousLocation(c.path, home), c.suspicious) << c.path;
        EXPECT_EQ(ThreatPaths::isConcealedLocation(c.path, home), c.concealed) << c.path;
    }
    // Pins the size of the list: adding or removing a root means changing this number too.
    EXPECT_EQ(ThreatPaths::suspiciousRoots(home).size(), 8u);
    EXPECT_FALSE(ThreatPaths::originalPath("/private/var/folders/x/AppTranslocation/y/Example.app"));
}

TEST(ThreatPathsTest, AMacShapedTreeIsJudgedInItsOwnForm) {
    FakeMac mac;
    const auto previous = sorvanto::platform::SystemPaths::current();
    // With the fake tree as root, paths below it are judged by the same rules as the literal paths
    // in the tests above.
    sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{mac.root()});
    EXPECT_TRUE(ThreatPaths::isSystemProtected(mac.system("/usr/libexec/tool")));
    EXPECT_TRUE(ThreatPaths::isConcealedLocation(mac.system("/private/tmp/tool"), mac.home()));
    EXPECT_FALSE(ThreatPaths::isConcealedLocation(mac.inHome("Library/Application Support/Maker/tool"), mac.home()));
    EXPECT_TRUE(ThreatPaths::isSuspiciousLocation(mac.inHome("Library/Application Support/Maker/tool"), mac.home()));
    sorvanto::platform::SystemPaths::setCurrent(previous);
}

}  // namespace threat_signing_tests
