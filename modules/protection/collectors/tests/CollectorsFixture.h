/*
 * Points process-wide state at a fake tree for the length of one test. SetUp saves the current
 * system paths and YARA evaluator before replacing them, and TearDown puts both back, so tests
 * that follow do not see them. In between, a test writes files through the helpers and calls
 * engine(), which joins kRules, the XProtect data and the fake home into the engine handed to a
 * collector. The matches that come back are reduced to their reasons for comparison.
 */
#pragma once
// A Mac-shaped tree for the collectors' tests: the system paths point at it, XProtect data with
// a blocked team and a blocked Safari extension lies in it, and a stand-in YARA evaluator
// reports "Marker.Yara" for every file that holds the marker text.

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatYara.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/XProtectFolder.h"

namespace collectors_fixture {

// Shared by marked(), which writes it, and MarkerEvaluator, which searches for it.
inline const std::string kMarker = "EVIL-MARKER-7f3a";

// The family, command, homepage and profile rules the tests use.
inline const std::string kRules = R"({"version":7,
  "families":[
    {"name":"Evil","kind":"adware","labelPatterns":["^com\\.evil\\.","^evil search$"],"bundlePatterns":["^com\\.evil\\."],
     "pathPatterns":["/EvilSetup"],"extensionIDs":["aaaabbbbccccddddeeeeffffgggghhhh"]},
    {"name":"Shady","kind":"pup","bundlePatterns":["^com\\.shady\\."],"requireUnsigned":true}],
  "commandRules":[{"name":"Pipe To Shell","kind":"downloader","severity":"threat",
                   "patterns":["curl[^|]*\\|\\s*(ba)?sh"]}],
  "homepageRules":[{"name":"SearchHijack","kind":"hijacker","domainPatterns":["hijack\\.test$"]}],
  "profileRules":[{"name":"Evil Profile","kind":"adware","identifierPatterns":["^com\\.evil\\."]}]})";

class MarkerEvaluator : public sorvanto::ThreatYaraEvaluating {
public:
    // The rule files and the number passed in are ignored; the file's content alone decides. A
    // file that cannot be opened reads as empty and so matches nothing.
    std::vector<std::string> matches(const std::string& path, const std::vector<std::string>&, std::int64_t) override {
        std::ifstream file(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(kMarker) == std::string::npos) return {};
        return {"Marker.Yara"};
    }
};

class CollectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousPaths_ = sorvanto::platform::SystemPaths::current();
        sorvanto::platform::SystemPaths::setCurrent(sorvanto::platform::SystemPaths{mac.root()});
        previousEvaluator_ = sorvanto::ThreatYara::engine();
        sorvanto::ThreatYara::installEngine(std::make_shared<MarkerEvaluator>());
        // The first extension is listed by identifier alone, the second together with a developer
        // identifier.
        xprotect.metaPlist(
            "<key>Version</key><integer>5300</integer>"
            "<key>ExtensionBlacklist</key><dict><key>Extensions</key><array>"
            "<dict><key>CFBundleIdentifier</key><string>com.bad.safari-ext</string></dict>"
            "<dict><key>CFBundleIdentifier</key><string>com.teamonly.ext</string>"
            "<key>Developer Identifier</key><string>TEAMBBBBBB</string></dict>"
            "</array></dict>");
        xprotect.gatekeeperDatabase({std::string("BLOCKED123")}, {});
        // The condition is false, so the rule itself can match nothing; matches come from
        // MarkerEvaluator.
        xprotect.ruleFile("XProtect.yara", "rule Unused { condition: false }");
    }
    void TearDown() override {
        sorvanto::ThreatYara::installEngine(previousEvaluator_);
        // Empty if SetUp stopped before saving the paths, hence the check.
        if (previousPaths_) sorvanto::platform::SystemPaths::setCurrent(*previousPaths_);
    }

    sorvanto::ThreatEngine engine(sorvanto::ScanDepth depth = sorvanto::ScanDepth::balanced,
                                  bool fullDiskAccess = true) const {
        // kRules has to parse, as the result is dereferenced directly. The XProtect data is loaded
        // anew on each call, so an engine reflects the files as they are at that moment.
        return sorvanto::ThreatEngine{*sorvanto::ThreatRuleSet::parse(kRules),
                                      sorvanto::XProtectData::load(xprotect.resources()), depth, mac.home(),
                                      fullDiskAccess};
    }
    // An unsigned program holding the marker.
    std::string marked(const std::string& path, mode_t mode = 0755) const {
        // The marker sits in a shell comment, so the script itself does nothing.
        return mac.file(path, "#!/bin/sh\n# " + kMarker + "\n", mode);
    }
    // An unsigned, harmless program.
    std::string plain(const std::string& path, mode_t mode = 0755) const {
        return mac.file(path, "#!/bin/sh\necho ok\n", mode);
    }
    std::string launchPlist(const std::string& path, const std::string& body) const {
        return mac.file(path, sorvanto::testsupport::FakeMac::xmlPropertyList(body));
    }

    sorvanto::testsupport::FakeMac mac;
    // Members are initialized in the order of declaration, and this one needs mac, so it must stay
    // below it.
    sorvanto::testsupport::XProtectFolder xprotect{
        mac.system("/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Resources")};

private:
    std::optional<sorvanto::platform::SystemPaths> previousPaths_;
    std::shared_ptr<sorvanto::ThreatYaraEvaluating> previousEvaluator_;
};

// Keeps the order of the matches, so tests that compare whole lists also check which reason comes
// first.
inline std::vector<std::string> reasonsOf(const std::vector<sorvanto::ThreatMatch>& matches) {
    std::vector<std::string> reasons;
    for (const auto& match : matches) reasons.push_back(match.reason);
    return reasons;
}

}  // namespace collectors_fixture
