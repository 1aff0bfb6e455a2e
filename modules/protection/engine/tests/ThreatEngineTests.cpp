/*
 * Runs ThreatEngine against a fake Mac folder tree: programs are built and signed at test time, or
 * written as unsigned scripts, then inspected at a chosen depth, and the names and reasons of the
 * matches are compared. The fixture replaces two process-wide settings, the system paths and the
 * YARA evaluator, and puts them back afterwards, so its tests cannot overlap inside one process. A
 * call of engine() builds a new engine, while the XProtect folder on disk, the shared fake
 * evaluator and the content cache carry state from one engine to the next.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/CodeSignature.h"
#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatYara.h"
#include "modules/protection/engine/tests/ThreatFixtures.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/XProtectFolder.h"

namespace threat_engine_tests {

using sorvanto::ScanDepth;
using sorvanto::ThreatEngine;
using sorvanto::ThreatMatch;
using sorvanto::ThreatRuleSet;
using sorvanto::ThreatSource;
using sorvanto::XProtectData;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::TestSigner;
using sorvanto::testsupport::XProtectFolder;
using threat_fixtures::Signer;

// "EVILMARKER" as compiled into the programs below, and the legacy signature that finds it.
const std::string kMarker = "EVILMARKER";
// One hexadecimal byte for each character of kMarker, from 45 for E to 52 for R. The two constants
// must change together, or the legacy signature no longer finds the programs.
const std::string kMarkerPattern = "45 56 49 4C 4D 41 52 4B 45 52";

// Ignores the rule files and the byte limit and answers through a function that a test can
// replace. By default it reports nothing, so a content match then comes from the legacy signature
// alone. The call counter shows whether a file was evaluated again or its result came from the
// cache.
class FakeEvaluator : public sorvanto::ThreatYaraEvaluating {
public:
    std::function<std::vector<std::string>(const std::string&)> answer = [](const std::string&) {
        return std::vector<std::string>{};
    };
    int calls = 0;

    std::vector<std::string> matches(const std::string& path, const std::vector<std::string>&, std::int64_t) override {
        ++calls;
        return answer(path);
    }
};

// Keeps the order and any duplicates, so comparing the names also checks sorting and merging.
std::vector<std::string> namesOf(const std::vector<ThreatMatch>& matches) {
    std::vector<std::string> names;
    for (const auto& match : matches) names.push_back(match.name);
    return names;
}

class ThreatEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before anything is replaced. TearDown still runs then, which is
        // why it tests the saved values first.
        if (!TestSigner::toolsAvailable()) GTEST_SKIP() << "clang and ld64.lld are needed";
        previousPaths_ = sorvanto::platform::SystemPaths::current();
        sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{mac.root()});
        previousEvaluator_ = sorvanto::ThreatYara::engine();
        sorvanto::ThreatYara::installEngine(evaluator);
        // The signature finds the marker bytes, version 5300 becomes part of the engine's data
        // version, and BLOCKED123 is the blocked developer team. The YARA rule's condition is
        // false and the fake evaluator never reads it, so YARA names in a result come from the
        // evaluator's answer.
        xprotect.signaturePlist(
            XProtectFolder::signature("Legacy.Marker", XProtectFolder::leaf(std::nullopt, kMarkerPattern)));
        xprotect.metaPlist("<key>Version</key><integer>5300</integer>");
        xprotect.gatekeeperDatabase({std::string("BLOCKED123")}, {});
        xprotect.ruleFile("XProtect.yara", "rule Unused { condition: false }");
    }

    // previousPaths_ is saved before the evaluator, so it holds a value whenever this condition is
    // true and may be dereferenced. A null previous evaluator is put back as null.
    void TearDown() override {
        if (previousEvaluator_ || previousPaths_) {
            sorvanto::ThreatYara::installEngine(previousEvaluator_);
            sorvanto::platform::SystemPaths::setCurrent(*previousPaths_);
        }
    }

    // The parse result is dereferenced without a check, so the rules passed must be a valid rule
    // set. XProtect data is loaded on each call, so a test can rewrite the XProtect folder and see
    // the change in the next engine.
    ThreatEngine engine(ScanDepth depth, bool fullDiskAccess = true, const std::string& rules = "{}") {
        return ThreatEngine{*ThreatRuleSet::parse(rules), XProtectData::load(xprotect.resources()), depth, mac.home(),
                            fullDiskAccess};
    }

    // A program holding the marker, signed as asked.
    std::string program(const std::string& path, Signer signer, const std::string& team = "TEAMAAAAAA",
                        const std::string& identifier = "com.example.tool") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Adding the path to the marker gives each program different code, while the bytes the
        // legacy signature looks for stay in it.
        return threat_fixtures::signedProgram(path, signer, team, identifier, kMarker + path);
    }

    // An unsigned program: a script holding the marker.
    std::string script(const std::string& path) { return mac.file(path, "#!/bin/sh\n# " + kMarker + "\n", 0755); }

    FakeMac mac;
    // Must stay below mac: members are built in the order of declaration, and this folder's path
    // comes from mac.
    XProtectFolder xprotect{
        mac.system("/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Resources")};
    std::shared_ptr<FakeEvaluator> evaluator = std::make_shared<FakeEvaluator>();
    // Trusts the test authority's root for as long as the fixture lives, so programs signed by its
    // developers pass as validly signed.
    sorvanto::platform::codesign::ScopedTrustSettings trust_{threat_fixtures::trust()};

private:
    std::optional<sorvanto::platform::SystemPaths> previousPaths_;
    std::shared_ptr<sorvanto::ThreatYaraEvaluating> previousEvaluator_;
};

TEST_F(ThreatEngineTest, WithoutFullDiskAccessPrivacyPlacesAreNotRead) {
    const std::string path = script(mac.inHome("Downloads/tool"));
    const auto digest = sorvanto::CodeSignature::fileDigest(path);
    ASSERT_TRUE(digest);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A hash rule needs both the digest and the exact size, so both are taken from the script just
    // written.
    const std::string rules = R"({"hashes":[{"name":"Known","kind":"trojan","sha256":")" + *digest + R"(","size":)" +
                              std::to_string(st.st_size) + "}]}";
    auto blind = engine(ScanDepth::deep, false, rules)
                     .inspect(path, std::nullopt, std::nullopt, ThreatEngine::Location::unchecked());
    // The hash rule and the marker would both match this file, yet neither matches nor signing
    // facts come back without the access.
    EXPECT_EQ(blind.facts, sorvanto::ThreatSigningFacts{});
    EXPECT_TRUE(blind.matches.empty());

    auto seen = engine(ScanDepth::deep, true, rules)
                    .inspect(path, std::nullopt, std::nullopt, ThreatEngine::Location::unchecked());
    // The order matters: the built-in signature comes before the local hash, so back() is the hash
    // match.
    EXPECT_EQ(namesOf(seen.matches), (std::vector<std::string>{"Legacy.Marker", "Known"}));
    EXPECT_EQ(seen.matches.back().source, ThreatSource::localHash);
    EXPECT_EQ(seen.matches.back().reason, "Exact fingerprint of Known");
}

TEST_F(ThreatEngineTest, DepthDecidesWhatIsChecked) {
    const std::string blocked = program(mac.system("/Applications/Tools/blocked"), Signer::developer, "BLOCKED123");
    EXPECT_TRUE(engine(ScanDepth::quick).inspect(blocked, {}, {}, ThreatEngine::Location::unchecked()).matches.empty());
    auto balanced = engine(ScanDepth::balanced).inspect(blocked, {}, {}, ThreatEngine::Location::unchecked());
    // The blocked program also holds the marker, so exactly one match shows that its content was
    // not searched at balanced depth.
    ASSERT_EQ(balanced.matches.size(), 1u);
    EXPECT_EQ(balanced.matches[0].reason,
              "The built-in threat signatures block software from developer team BLOCKED123");

    // Validly signed code of an untrusted team is read only at deep depth; unsigned code always.
    const std::string signedTool = program(mac.system("/Applications/Tools/signed"), Signer::developer);
    EXPECT_TRUE(
        engine(ScanDepth::balanced).inspect(signedTool, {}, {}, ThreatEngine::Location::unchecked()).matches.empty());
    auto deep = engine(ScanDepth::deep).inspect(signedTool, {}, {}, ThreatEngine::Location::unchecked());
    EXPECT_EQ(namesOf(deep.matches), std::vector<std::string>{"Legacy.Marker"});
    EXPECT_EQ(deep.matches[0].reason, "Matches built-in threat signature Legacy.Marker");
    // An ad hoc signature counts as unsigned, so balanced depth already reads this program and
    // finds the marker.
    const std::string adhoc = program(mac.system("/Applications/Tools/adhoc"), Signer::adhoc);
    EXPECT_EQ(namesOf(engine(ScanDepth::balanced).inspect(adhoc, {}, {}, ThreatEngine::Location::unchecked()).matches),
              std::vector<std::string>{"Legacy.Marker"});
}

TEST_F(ThreatEngineTest, FamiliesHeuristicsAndTheFilter) {
    const std::string rules = R"({"version":2,
        "families":[{"name":"Dropper","kind":"malware","pathPatterns":["/Users/Shared/"],"requireUnsigned":true},
                    {"name":"Evil","kind":"adware","bundlePatterns":["^com\\.example\\.evil$"]}],
        "trustedTeams":[{"teamID":"TRUSTED123"}]})";
    // Both programs lie in the folder the Dropper rule names. Only the ad hoc one is reported,
    // because requireUnsigned leaves out the one with a developer signature.
    const std::string sharedAdhoc = program(mac.system("/Users/Shared/adhoc"), Signer::adhoc);
    const std::string sharedSigned = program(mac.system("/Users/Shared/signed"), Signer::developer);
    auto dropper =
        engine(ScanDepth::quick, true, rules).inspect(sharedAdhoc, {}, {}, ThreatEngine::Location::unchecked());
    EXPECT_EQ(namesOf(dropper.matches), std::vector<std::string>{"Dropper"});
    EXPECT_EQ(dropper.matches[0].reason, "Matches the Dropper rule (malware)");
    EXPECT_TRUE(engine(ScanDepth::quick, true, rules)
                    .inspect(sharedSigned, {}, {}, ThreatEngine::Location::unchecked())
                    .matches.empty());

    // Without a bundle identifier from the caller, the signing identifier is tried.
    const std::string evil =
        program(mac.system("/Applications/Tools/evil"), Signer::developer, "TEAMAAAAAA", "com.example.evil");
    EXPECT_EQ(
        namesOf(
            engine(ScanDepth::quick, true, rules).inspect(evil, {}, {}, ThreatEngine::Location::unchecked()).matches),
        std::vector<std::string>{"Evil"});
    // An identifier from the caller takes the place of the signing identifier: com.example.good is
    // tried, and com.example.evil in the signature no longer matches.
    EXPECT_TRUE(engine(ScanDepth::quick, true, rules)
                    .inspect(evil, {}, std::string("com.example.good"), ThreatEngine::Location::unchecked())
                    .matches.empty());

    // A trusted team keeps only XProtect, hash and signature matches.
    xprotect.gatekeeperDatabase({std::string("TRUSTED123")}, {});
    // This program fits the Evil family by its identifier, but its team is trusted, so that match
    // is filtered out. The same team is now blocked in the Gatekeeper database, and that XProtect
    // match stays.
    const std::string trusted =
        program(mac.system("/Applications/Tools/trusted"), Signer::developer, "TRUSTED123", "com.example.evil");
    EXPECT_EQ(namesOf(engine(ScanDepth::balanced, true, rules)
                          .inspect(trusted, {}, {}, ThreatEngine::Location::unchecked())
                          .matches),
              std::vector<std::string>{"XProtect"});

    // Unsigned programs by place.
    const std::string temporary = script(mac.system("/private/tmp/tool"));
    const std::string support = script(mac.inHome("Library/Application Support/Maker/tool"));
    // Uses quick depth and an empty rule set, so the reasons collected can come only from the
    // location passed in.
    auto heuristicNames = [&](const std::string& path, const ThreatEngine::Location& location) {
        std::vector<std::string> reasons;
        for (const auto& match : engine(ScanDepth::quick).inspect(path, {}, {}, location).matches)
            reasons.push_back(match.reason);
        return reasons;
    };
    EXPECT_EQ(heuristicNames(temporary, ThreatEngine::Location::concealed("Hidden unsigned executable")),
              std::vector<std::string>{"Hidden unsigned executable"});
    // The same unsigned script is not reported as concealed in Application Support but is reported
    // there as suspicious, so the kind of location decides and not the file alone.
    EXPECT_TRUE(heuristicNames(support, ThreatEngine::Location::concealed("Hidden unsigned executable")).empty());
    EXPECT_EQ(heuristicNames(support, ThreatEngine::Location::suspicious("Runs from Application Support")),
              std::vector<std::string>{"Runs from Application Support"});
    EXPECT_TRUE(heuristicNames(temporary, ThreatEngine::Location::unchecked()).empty());

    // Nothing at all below a system-protected root, not even XProtect's own matches.
    const std::string system = script(mac.system("/usr/bin/tool"));
    EXPECT_TRUE(
        engine(ScanDepth::deep).inspect(system, {}, {}, ThreatEngine::Location::concealed("x")).matches.empty());
}

TEST_F(ThreatEngineTest, ContentMatchesAreMergedAndCachedByIdentity) {
    // The legacy signature also finds Legacy.Marker in this script, and Zeta is answered twice.
    // The merged list holds each name once, in alphabetical order.
    evaluator->answer = [](const std::string&) {
        return std::vector<std::string>{"Legacy.Marker", "Zeta", "Alpha", "Zeta"};
    };
    const std::string path = script(mac.system("/Applications/Tools/cached.sh"));
    auto first = engine(ScanDepth::balanced).contentMatches(path);
    EXPECT_EQ(namesOf(first), (std::vector<std::string>{"Alpha", "Legacy.Marker", "Zeta"}));
    EXPECT_EQ(evaluator->calls, 1);
    // A second engine with the same data gets the stored list, so the cache outlives the engine
    // that filled it.
    EXPECT_EQ(engine(ScanDepth::balanced).contentMatches(path), first);
    EXPECT_EQ(evaluator->calls, 1);

    // Only the file's times change, not its bytes. That is enough to give it a new identity and
    // cause a second evaluation.
    mac.setTimes(path, 1'000'000'000);
    engine(ScanDepth::balanced).contentMatches(path);
    EXPECT_EQ(evaluator->calls, 2);
    // A new rule-set version is new data.
    auto versioned = engine(ScanDepth::balanced, true, R"({"version":9})");
    // The parts are the rule-set version, the XProtect version from the meta plist and the depth.
    // The earlier engines used rules without a version, which count as 0.
    EXPECT_EQ(versioned.dataVersion(), "9/5300/balanced");
    versioned.contentMatches(path);
    EXPECT_EQ(evaluator->calls, 3);
}

TEST_F(ThreatEngineTest, ABundleIdentityFollowsItsExecutableFolder) {
    const std::string app = mac.app(mac.system("/Applications"), {.name = "Swapped"});
    const std::string before = ThreatEngine::identity(app);
    // Renaming below Contents leaves the entry of the bundle folder itself untouched, so an
    // identity built from that folder alone would miss the swap.
    std::filesystem::rename(app + "/Contents/MacOS", app + "/Contents/Old");
    mac.folder(app + "/Contents/MacOS");
    EXPECT_NE(ThreatEngine::identity(app), before);
    EXPECT_EQ(ThreatEngine::identity(app + "/missing"), "-");
}

// A list cut short by cancellation is returned but never kept: a later inspection of the
// unchanged bundle must see every name.
TEST_F(ThreatEngineTest, AContentListCutShortByCancellationIsNotCached) {
    // The bundle gets no executable of its own, and the scripts lack the marker, so the expected
    // names come only from the evaluator's answers for the two scripts.
    const std::string app = mac.app(mac.system("/Applications"), {.name = "Two", .writeExecutable = false});
    mac.file(app + "/Contents/MacOS/first.sh", "#!/bin/sh\n", 0755);
    mac.file(app + "/Contents/MacOS/second.sh", "#!/bin/sh\n", 0755);
    std::stop_source stop;
    // The stop is requested while the first script is being evaluated. Its name is still returned,
    // but the second script is not reached.
    evaluator->answer = [&](const std::string& path) {
        stop.request_stop();
        return std::vector<std::string>{path.substr(path.rfind('/') + 1)};
    };
    {
        // The stop token applies only inside this block. Once the scope ends, later requests on
        // the same source no longer cut an inspection short.
        sorvanto::concurrency::TaskScope scope(sorvanto::concurrency::TaskContext{stop.get_token(), nullptr});
        auto cut = engine(ScanDepth::balanced).contentMatches(app);
        // Checks the count and not the name, so the test does not depend on which script is read
        // first.
        EXPECT_EQ(cut.size(), 1u);
    }
    auto whole = engine(ScanDepth::balanced).contentMatches(app);
    EXPECT_EQ(namesOf(whole), (std::vector<std::string>{"first.sh", "second.sh"}));
}

}  // namespace threat_engine_tests
