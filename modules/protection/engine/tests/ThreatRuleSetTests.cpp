/*
 * Feeds JSON to ThreatRuleSet::parse and checks what is kept, what is dropped and what lookups
 * over the result answer. Damage has different reach: a text that is no JSON object is refused
 * whole, a list with an element of the wrong type is dropped as a list, and an entry with a
 * missing or unusable field is dropped alone. The last two tests read real files, one set in a
 * temporary folder and the shipped resource.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/ThreatRuleSet.h"
#include "tests/support/Subprocess.h"

namespace threat_rule_set_tests {

using sorvanto::ThreatRuleSet;
using sorvanto::ThreatSeverity;

// A refused text is recorded as a failure and replaced by an empty rule set, so the caller can go
// on without dereferencing nothing. ASSERT_TRUE is not possible here because the function returns
// a value.
ThreatRuleSet parsed(const std::string& json) {
    auto set = ThreatRuleSet::parse(json);
    EXPECT_TRUE(set) << json;
    return set ? *set : ThreatRuleSet{};
}

TEST(ThreatRuleSetTest, RefusesWholeFilesThatAreNotObjectsOrTooLarge) {
    // Some of these are valid JSON but not objects, such as 3 and "x". The others are broken: cut
    // short, empty, with a trailing comma, or with a byte that is not UTF-8.
    for (const char* text : {"[]", "{", "", "3", "\"x\"", "{\"version\":1,}", "{\"a\":\"\xff\"}"}) {
        EXPECT_FALSE(ThreatRuleSet::parse(text)) << text;
    }
    // Padding with white space keeps the document valid at any size.
    std::string largest = "{}" + std::string(ThreatRuleSet::kMaximumFileSize - 3, ' ');
    // The two braces and the padding make one byte less than kMaximumFileSize. One more space
    // reaches the limit and is refused, so the limit itself is already too large.
    ASSERT_EQ(largest.size(), 4'194'303u);
    EXPECT_TRUE(ThreatRuleSet::parse(largest));
    EXPECT_FALSE(ThreatRuleSet::parse(largest + " "));

    auto empty = parsed("{}");
    EXPECT_EQ(empty.version, 0);
    EXPECT_TRUE(empty.families.empty() && empty.hashes.empty() && empty.trustedTeams.empty());
    EXPECT_EQ(ThreatRuleSet::empty().version, 0);
    EXPECT_TRUE(ThreatRuleSet::empty().families.empty());
    // A test binary lies in no application bundle: the bundled rules are the empty ones.
    EXPECT_TRUE(ThreatRuleSet::bundled().families.empty());
}

// 4.0 counts as whole and gives 4, and negative numbers pass. Fractions, other types and numbers
// beyond the signed 64-bit range give 0, the same as no version.
TEST(ThreatRuleSetTest, VersionReadsWholeNumbersOnly) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {R"({"version":3})", 3},   {R"({"version":"3"})", 0},   {R"({"version":3.5})", 0},
        {R"({"version":4.0})", 4}, {R"({"version":true})", 0},  {R"({"version":null})", 0},
        {R"({"version":-2})", -2}, {R"({"version":1e300})", 0}, {R"({"version":18446744073709551615})", 0},
    };
    for (const auto& [json, version] : cases) EXPECT_EQ(parsed(json).version, version) << json;
}

TEST(ThreatRuleSetTest, FamiliesDropBadEntriesAndBadListsOneByOne) {
    // The first entry is good, but the 3 beside it is no object, so the whole list is lost.
    EXPECT_TRUE(parsed(R"({"families":[{"name":"A","kind":"adware"},3]})").families.empty());
    EXPECT_TRUE(parsed(R"({"families":{"name":"A","kind":"adware"}})").families.empty());
    // Here every element is an object, so only the entries with a missing or non-text name or kind
    // are dropped, and A stays.
    auto one = parsed(R"({"families":[{"name":"A","kind":"adware"},{"name":"B"},{"kind":"x"},{"name":1,"kind":"x"}]})");
    ASSERT_EQ(one.families.size(), 1u);
    EXPECT_EQ(one.compiledFamilies.size(), 1u);

    auto mixed = parsed(R"({"families":[{"name":"A","kind":"adware","bundlePatterns":["ok",3],
        "labelPatterns":["^com\\.bad\\."],"pathPatterns":["/Bad/"],"requireUnsigned":"yes",
        "extensionIDs":["ABCDEFGH","Ünï"]}]})");
    ASSERT_EQ(mixed.families.size(), 1u);
    const auto& family = mixed.families.front();
    // The number 3 inside bundlePatterns discards that list, while the family and its label
    // patterns survive. In the same way, "yes" is no Boolean and does not set requireUnsigned.
    EXPECT_FALSE(family.bundlePatterns);
    EXPECT_EQ(family.labelPatterns, std::vector<std::string>{"^com\\.bad\\."});
    EXPECT_FALSE(family.requireUnsigned);
    // Identifiers are stored in lower case, and this covers letters outside ASCII too: Ü becomes
    // ü.
    EXPECT_EQ(family.extensionIDs, (std::vector<std::string>{"abcdefgh", "ünï"}));

    auto emptyIDs = parsed(R"({"families":[{"name":"A","kind":"k","extensionIDs":[]}]})");
    // An empty list stays an empty list and does not turn into an absent one.
    EXPECT_EQ(emptyIDs.families.front().extensionIDs, std::vector<std::string>{});
}

TEST(ThreatRuleSetTest, InvalidPatternsAreListedAndTheRestKept) {
    auto set = parsed(R"({"families":[{"name":"A","kind":"k","bundlePatterns":["(unclosed","^com\\.a\\."],
        "labelPatterns":["[z-a]"],"pathPatterns":["/ok/"]}],
        "homepageRules":[{"name":"H","kind":"k","domainPatterns":["*bad"]}],
        "profileRules":[{"name":"P","kind":"k","identifierPatterns":["(?<"],"namePatterns":["(x"]}],
        "commandRules":[{"name":"C","kind":"k","patterns":["+"]}]})");
    // The order is that of the rule kinds, families first and commands last. Within a profile
    // rule, identifier patterns come before name patterns.
    EXPECT_EQ(set.invalidPatterns, (std::vector<std::string>{"(unclosed", "[z-a]", "*bad", "(?<", "(x", "+"}));
    ASSERT_EQ(set.compiledFamilies.size(), 1u);
    // Only the pattern that compiled counts as an expression, while sources() still holds both
    // texts.
    EXPECT_EQ(set.compiledFamilies.front().bundles->expressionCount(), 1u);
    EXPECT_EQ(set.compiledFamilies.front().bundles->sources().size(), 2u);
    // Matching ignores case, so COM.A.Helper fits the lower-case pattern. A pattern without an
    // anchor may match anywhere, as /ok/ does in the path on the next line.
    EXPECT_TRUE(set.family(std::nullopt, std::nullopt, "COM.A.Helper", true));
    EXPECT_TRUE(set.family(std::nullopt, "/x/ok/y", std::nullopt, false));
}

TEST(ThreatRuleSetTest, FamilyLookupOrderAndUnsignedRequirement) {
    auto set = parsed(R"({"families":[
        {"name":"Unsigned","kind":"malware","pathPatterns":["/Shared/"],"requireUnsigned":true},
        {"name":"ByBundle","kind":"adware","bundlePatterns":["^com\\.mal\\."]},
        {"name":"ByLabel","kind":"pup","labelPatterns":["updater$"],"extensionIDs":["AbCdEf"]}]})");
    // Shortens the lookup: the arguments keep the order of family(), and "-" stands for no family.
    auto name = [&](const std::optional<std::string>& label, const std::optional<std::string>& path,
                    const std::optional<std::string>& bundle, bool isUnsigned) -> std::string {
        auto family = set.family(label, path, bundle, isUnsigned);
        return family ? family->name : "-";
    };
    EXPECT_EQ(name(std::nullopt, "/Users/Shared/x", std::nullopt, true), "Unsigned");
    // The path fits the first family, but that one requires unsigned code, and no other family
    // matches.
    EXPECT_EQ(name(std::nullopt, "/Users/Shared/x", std::nullopt, false), "-");
    EXPECT_EQ(name(std::nullopt, std::nullopt, "Com.Mal.Thing", false), "ByBundle");
    EXPECT_EQ(name("com.x.Updater", std::nullopt, std::nullopt, false), "ByLabel");
    // Empty texts are not tried.
    EXPECT_EQ(name("", "", "", true), "-");
    // The lookup with one argument searches the extension identifiers, ignoring case. The whole
    // identifier must agree, so the prefix abcde finds nothing.
    EXPECT_EQ(set.family("ABCDEF")->name, "ByLabel");
    EXPECT_EQ(set.family("abcdef")->name, "ByLabel");
    EXPECT_FALSE(set.family("abcde"));
}

TEST(ThreatRuleSetTest, HashesTeamsAndCollectorRules) {
    const std::string upper(64, 'A');
    const std::string lower(64, 'a');
    auto set = parsed(R"({"hashes":[
        {"name":"Up","kind":"k","sha256":")" +
                      upper + R"(","size":10},
        {"name":"Short","kind":"k","sha256":")" +
                      std::string(63, 'a') + R"(","size":10},
        {"name":"Long","kind":"k","sha256":")" +
                      std::string(65, 'a') + R"(","size":10},
        {"name":"NotHex","kind":"k","sha256":")" +
                      std::string(63, 'a') + R"(g","size":10},
        {"name":"Zero","kind":"k","sha256":")" +
                      lower + R"(","size":0},
        {"name":"Negative","kind":"k","sha256":")" +
                      lower + R"(","size":-4},
        {"name":"Fraction","kind":"k","sha256":")" +
                      lower + R"(","size":7.9},
        {"name":"Bool","kind":"k","sha256":")" +
                      lower + R"(","size":true},
        {"name":"Text","kind":"k","sha256":")" +
                      lower + R"(","size":"5"},
        {"name":"Huge","kind":"k","sha256":")" +
                      lower + R"(","size":1e40}],
      "trustedTeams":[{"teamID":"ABCDE12345"},{"teamID":"abcde12345"},{"teamID":"ABCDE1234"},
        {"teamID":"ABCDE12345","name":"Named"},{"teamID":"ÄBCDE12345"}],
      "commandRules":[{"name":"T","kind":"k","severity":"threat"},{"name":"C","kind":"k","severity":"Threat"},
        {"name":"N","kind":"k","severity":3}]})");
    std::vector<std::string> names;
    for (const auto& rule : set.hashes) names.push_back(rule.name);
    // A digest needs exactly 64 hexadecimal digits and a size of at least 1. The size 7.9 is cut
    // to 7 and true is read as 1, while the text "5" and the oversized 1e40 are refused.
    EXPECT_EQ(names, (std::vector<std::string>{"Up", "Fraction", "Bool"}));
    EXPECT_EQ(set.hashes.front().sha256, lower);
    EXPECT_EQ(set.hashes[1].size, 7);
    EXPECT_EQ(set.hashes[2].size, 1);
    // The three sizes kept are 10, 7 and 1, and the set returns them in ascending order.
    EXPECT_EQ(set.hashSizes(), (std::set<std::int64_t>{1, 7, 10}));
    // The digest is stored in lower case and still found by its upper-case form. Size is part of
    // the key, so the same digest with 11 bytes finds nothing.
    EXPECT_EQ(set.hashRule(upper, 10)->name, "Up");
    EXPECT_FALSE(set.hashRule(lower, 11));

    // Lower-case letters, nine characters and the non-ASCII Ä are refused. The repeated team is
    // kept as a second entry, and an entry without a name takes its team identifier as name.
    ASSERT_EQ(set.trustedTeams.size(), 2u);
    EXPECT_EQ(set.trustedTeams[0].name, "ABCDE12345");
    EXPECT_EQ(set.trustedTeams[1].name, "Named");

    ASSERT_EQ(set.commandRules.size(), 3u);
    EXPECT_EQ(set.commandRules[0].severity, ThreatSeverity::threat);
    // An unknown or non-text severity does not drop the rule but lowers it to suspicious.
    EXPECT_EQ(set.commandRules[1].severity, ThreatSeverity::suspicious);
    EXPECT_EQ(set.commandRules[2].severity, ThreatSeverity::suspicious);
    EXPECT_TRUE(ThreatRuleSet::isTeamID("Z9Y8X7W6V5"));
    EXPECT_FALSE(ThreatRuleSet::isTeamID("Z9Y8X7W6V-"));
}

// A rule file is read as what it is: missing, read, or there but unusable (a pipe, which is
// answered at once instead of waited on, a folder, a file that is not a rule set).
TEST(ThreatRuleSetTest, ALoadSaysWhetherTheFileWasMissingReadOrUnreadable) {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/rule-load-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string good = folder + "/good.json";
    const std::string corrupt = folder + "/corrupt.json";
    const std::string pipe = folder + "/pipe.json";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before it is loaded.
    std::ofstream(good) << R"({"version":2,"trustedTeams":[{"teamID":"A1B2C3D4E5","name":"A"}]})";
    std::ofstream(corrupt) << R"({"version":2,)";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    using Source = ThreatRuleSet::Source;
    // Nothing writes to the pipe, so an ordinary blocking open would wait without end. The time
    // limit makes such a wait visible.
    EXPECT_TRUE(sorvanto::testsupport::returnsWithin([&] { ThreatRuleSet::load(pipe); }));
    const std::vector<std::pair<std::string, Source>> cases = {
        {good, Source::file},          {folder + "/none.json", Source::missing},
        {corrupt, Source::unreadable}, {pipe, Source::unreadable},
        {folder, Source::unreadable},  {"", Source::missing},
    };
    // An empty path counts as missing, while an existing folder counts as unreadable.
    for (const auto& [path, source] : cases) EXPECT_EQ(ThreatRuleSet::load(path).source, source) << path;
    EXPECT_EQ(ThreatRuleSet::load(good).rules.version, 2);
    EXPECT_EQ(ThreatRuleSet::load(good).rules.trustedTeams.size(), 1u);
    // The broken text names version 2, but nothing of it is used: the rules are the empty ones.
    EXPECT_EQ(ThreatRuleSet::load(corrupt).rules.version, 0);
    std::filesystem::remove_all(folder);
}

TEST(ThreatRuleSetTest, TheShippedResourceParses) {
    std::ifstream file(SORVANTO_SHIPPED_THREAT_SIGNATURES, std::ios::binary);
    ASSERT_TRUE(file) << SORVANTO_SHIPPED_THREAT_SIGNATURES;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto set = ThreatRuleSet::parse(text);
    ASSERT_TRUE(set);
    // A missing or unusable version reads as 0, so this also shows that the shipped file carries a
    // real one.
    EXPECT_GE(set->version, 1);
    // A pattern that fails to compile is only listed and left out, and parsing still succeeds, so
    // this check is what reveals a bad pattern in the shipped rules.
    EXPECT_TRUE(set->invalidPatterns.empty());
}

}  // namespace threat_rule_set_tests
