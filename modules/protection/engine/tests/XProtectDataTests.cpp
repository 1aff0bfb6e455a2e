/*
 * Checks how the protection data is read from a resources folder: blocked teams and code hashes,
 * blocked extensions, signatures, rule counts and the version. Each test writes source files into
 * a temporary folder, loads them, and compares the result. A missing source is simply empty, while
 * one that cannot be used is named in the issues and the rest still loads. load() reads the folder
 * afresh, whereas current() keeps its result until the files change. Files written earlier in a
 * test stay in place for its later loads.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/XProtectData.h"
#include "tests/support/FakeMac.h"
#include "tests/support/XProtectFolder.h"

namespace xprotect_data_tests {

using sorvanto::XProtectData;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::XProtectFolder;

class XProtectDataTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Built from folder, so it must be declared after it. This is only a path; nothing is created
    // there until a test writes a file, which the missing-folder test relies on.
    std::string resources = folder / "XProtect.bundle/Contents/Resources";
};

TEST_F(XProtectDataTest, AMissingFolderGivesAnEmptySnapshot) {
    // The key names each source file, with a dash for one that does not exist, so a file that
    // appears later changes the key.
    EXPECT_EQ(XProtectData::changeKey(resources),
              "gk.db:-|XProtect.plist:-|XProtect.meta.plist:-|XProtect.yara:-|XPScripts.yr:-");
    XProtectData data = XProtectData::load(resources);
    EXPECT_TRUE(data.blockedTeams.empty() && data.blockedCodeHashes.empty() && data.blockedExtensions.empty());
    // The signature set can be used without a null check even when nothing was loaded.
    EXPECT_TRUE(data.signatureSet->signatures().empty());
    EXPECT_EQ(data.yaraRuleCount + data.scriptRuleCount, 0);
    EXPECT_TRUE(data.issues.empty());
    EXPECT_EQ(data.sourceFiles, 0);
    EXPECT_TRUE(data.programRuleFiles().empty() && data.scriptRuleFiles().empty());
    EXPECT_FALSE(data.version);

    // The bundle's own version is the fallback.
    XProtectFolder xprotect(resources);
    xprotect.bundleInfo("2199");
    EXPECT_EQ(XProtectData::load(resources).version, "2199");
}

TEST_F(XProtectDataTest, GatekeeperRowsAreFiltered) {
    XProtectFolder xprotect(resources);
    std::vector<std::uint8_t> thirtyTwo(32);
    for (std::size_t i = 0; i < thirtyTwo.size(); ++i) thirtyTwo[i] = static_cast<std::uint8_t>(i);
    // Only the first team is kept: ten characters, capitals and digits. The others have a small
    // letter, nine characters, eleven characters, or no value at all.
    xprotect.gatekeeperDatabase({std::string("ABCDE12345"), std::string("ABCDe12345"), std::string("ABCDE1234"),
                                 std::string("ABCDE123456"), std::nullopt},
                                {std::vector<std::uint8_t>(19, 1), std::vector<std::uint8_t>(65, 2), thirtyTwo,
                                 std::vector<std::uint8_t>(64, 0xFF)});
    XProtectData data = XProtectData::load(resources);
    EXPECT_EQ(data.blockedTeams, (std::set<std::string>{"ABCDE12345"}));
    // Hashes of 19 and 65 bytes are dropped. Longer ones that are accepted are cut to their first
    // 20 bytes: the 32 bytes 00 to 1f become 00 to 13, which is 40 hex characters, and the 64
    // bytes of ff become 40 times f.
    EXPECT_EQ(data.blockedCodeHashes,
              (std::set<std::string>{"000102030405060708090a0b0c0d0e0f10111213", std::string(40, 'f')}));
    // Rows that are filtered out do not make the database itself an issue.
    EXPECT_TRUE(data.issues.empty());
    // The answer is the hash that matched, not just yes or no.
    EXPECT_EQ(data.blockedHash({"x", std::string(40, 'f')}), std::string(40, 'f'));
    EXPECT_FALSE(data.blockedHash({"x"}));
}

TEST_F(XProtectDataTest, UnusableSourcesAreIssuesOnce) {
    XProtectFolder xprotect(resources);
    xprotect.rawFile("gk.db", "this is not a database, only some text that is long enough to look like a header");
    xprotect.rawFile("XProtect.meta.plist", "<plist><array/></plist>");
    xprotect.rawFile("XProtect.plist", XProtectFolder::xmlPropertyList("<dict/>"));
    XProtectData data = XProtectData::load(resources);
    // The order is compared too. XProtect.plist comes last, which the check of issues.back() below
    // depends on.
    EXPECT_EQ(data.issues, (std::vector<std::string>{"gk.db", "XProtect.meta.plist", "XProtect.plist"}));
    // Counts the files that are present, including those that could not be used.
    EXPECT_EQ(data.sourceFiles, 3);
    EXPECT_TRUE(data.blockedTeams.empty() && data.blockedCodeHashes.empty());

    // An array holding something besides dictionaries is unusable too; entries that are
    // dictionaries but not signatures are only skipped.
    xprotect.signaturePlist("<dict/><string>x</string>");
    EXPECT_EQ(XProtectData::load(resources).issues.back(), "XProtect.plist");
    xprotect.signaturePlist("<dict/>" + XProtectFolder::signature("Kept", XProtectFolder::leaf(std::string("x"))));
    XProtectData skipped = XProtectData::load(resources);
    // The other two files are still the broken ones from above, so only the signature file has
    // left the list.
    EXPECT_EQ(skipped.issues, (std::vector<std::string>{"gk.db", "XProtect.meta.plist"}));
    ASSERT_EQ(skipped.signatureSet->signatures().size(), 1u);
    EXPECT_EQ(skipped.signatureSet->signatures().front().name, "Kept");
}

// Pattern pieces beyond what the search table may hold make the signature file unusable rather
// than a table of hundreds of megabytes.
TEST_F(XProtectDataTest, SignaturesNeedingTooLargeASearchAreAnIssue) {
    XProtectFolder xprotect(resources);
    std::string literal;
    // Each pass adds one byte as two hex digits, so i = 31 adds "1F". A single piece needs one
    // state per byte and one for the start, which puts this one over the limit.
    for (std::size_t i = 0; i < sorvanto::XProtectByteSearch::kMaximumStates + 8; ++i) {
        static constexpr char digits[] = "0123456789ABCDEF";
        literal += digits[(i >> 4) & 15];
        literal += digits[i & 15];
    }
    xprotect.signaturePlist(XProtectFolder::signature("Huge", XProtectFolder::leaf(std::nullopt, literal)) +
                            XProtectFolder::signature("Small", XProtectFolder::leaf(std::string("x"))));
    XProtectData data = XProtectData::load(resources);
    EXPECT_EQ(data.issues, std::vector<std::string>{"XProtect.plist"});
    // The file is refused as a whole: Small would fit by itself but is dropped along with Huge.
    EXPECT_TRUE(data.signatureSet->signatures().empty());
}

TEST_F(XProtectDataTest, MetaVersionAndBlockedExtensions) {
    XProtectFolder xprotect(resources);
    xprotect.bundleInfo("1.0");
    xprotect.metaPlist(
        "<key>Version</key><string>5300</string><key>ExtensionBlacklist</key><dict><key>Extensions</key><array>"
        "<dict><key>CFBundleIdentifier</key><string>com.bad.any</string>"
        "<key>Developer Identifier</key><string>lowercase1</string></dict>"
        "<dict><key>CFBundleIdentifier</key><string>com.bad.team</string>"
        "<key>Developer Identifier</key><string>TEAM123456</string></dict>"
        "<dict><key>CFBundleIdentifier</key><string></string></dict>"
        "<dict><key>Developer Identifier</key><string>TEAM123456</string></dict>"
        "</array></dict>");
    XProtectData data = XProtectData::load(resources);
    EXPECT_EQ(data.version, "1.0");  // a version written as text is not the meta version
    // Two of the four entries remain, since one has an empty bundle identifier and one has none.
    ASSERT_EQ(data.blockedExtensions.size(), 2u);
    // "lowercase1" is not a well-formed team, so the entry is kept without one and blocks the
    // extension for every developer. An entry with a proper team blocks only that team, and not an
    // extension whose team is unknown.
    EXPECT_TRUE(data.isBlockedExtension("com.bad.any", std::nullopt));
    EXPECT_TRUE(data.isBlockedExtension("com.bad.any", std::string("OTHER12345")));
    EXPECT_FALSE(data.isBlockedExtension("com.bad.team", std::nullopt));
    EXPECT_FALSE(data.isBlockedExtension("com.bad.team", std::string("OTHER12345")));
    EXPECT_TRUE(data.isBlockedExtension("com.bad.team", std::string("TEAM123456")));
    EXPECT_FALSE(data.isBlockedExtension("COM.BAD.ANY", std::nullopt));

    xprotect.metaPlist("<key>Version</key><integer>5301</integer>");
    // Written as an integer, the meta version is accepted and goes before the bundle's 1.0.
    EXPECT_EQ(XProtectData::load(resources).version, "5301");
}

TEST_F(XProtectDataTest, RuleCountsAndTheCacheFollowTheFiles) {
    XProtectFolder xprotect(resources);
    xprotect.ruleFile("XProtect.yara",
                      "rule a { condition: true }\n  private rule b { condition: true }\n"
                      "global private rule c { condition: true }\nrulex d\n// rule e\nrule\tf_1 {}\r"
                      "rule 9x {}\n");
    xprotect.ruleFile("XPScripts.yr", "rule s { condition: true }");
    XProtectData first = XProtectData::current(resources);
    // The four are a, b, c and f_1: private and global may stand in front, and a tab may follow
    // the word rule. Not counted are rulex, the rule in a comment, and 9x, whose name starts with
    // a digit.
    EXPECT_EQ(first.yaraRuleCount, 4);
    EXPECT_EQ(first.scriptRuleCount, 1);
    EXPECT_EQ(first.programRuleFiles(), std::vector<std::string>{resources + "/XProtect.yara"});
    EXPECT_EQ(first.scriptRuleFiles(), std::vector<std::string>{resources + "/XPScripts.yr"});

    const std::string key = XProtectData::changeKey(resources);
    EXPECT_EQ(XProtectData::current(resources).yaraRuleCount, 4);
    // Touching the program rules (a new modification time) reloads every source.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    // UTIME_OMIT leaves the access time alone, so only the modification time moves while the
    // content stays the same. That is enough to change the key.
    ASSERT_EQ(::utimensat(AT_FDCWD, (resources + "/XProtect.yara").c_str(), times, 0), 0);
    EXPECT_NE(XProtectData::changeKey(resources), key);
    xprotect.rawFile("XProtect.yara", "rule only { condition: true }");
    // The count falls from 4 to 1, so the cached result was replaced and not returned again.
    EXPECT_EQ(XProtectData::current(resources).yaraRuleCount, 1);
}

}  // namespace xprotect_data_tests
