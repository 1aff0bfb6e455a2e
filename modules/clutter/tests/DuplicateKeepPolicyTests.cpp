/*
 * Checks how one copy in a group of identical files is chosen to be kept, and how the choice is
 * explained. CopyName splits a file name into a base and a copy number, and decide() uses such
 * facts, together with folder and date, to put the copies in order with the kept one first. The
 * decision also carries the rule behind the kept copy and, by path, the rule against each of the
 * others; keepReason() and removalReason() turn these rules into sentences. The tests create no
 * files: copies are plain values with invented paths and dates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/clutter/DuplicateKeepPolicy.h"

namespace sorvanto {
namespace keep_policy_tests {

using DuplicateKeepPolicy::Copy;
using DuplicateKeepPolicy::Rule;

// Passed to decide() as the home folder, so the rules on Downloads and on the home Applications
// folder apply to paths below it.
const std::string kHome = "/Users/tester";

// Copies get the same date unless a case sets one, so the date cannot decide by accident and the
// later rules can be reached.
Copy copyAt(const std::string& path, double seconds = 1'700'000'000, bool isApplication = false) {
    return {.path = path, .modified = dateFromUnixSeconds(seconds), .isApplication = isApplication};
}

TEST(CopyName, PatternsTable) {
    struct Case {
        const char* path;
        const char* base;
        long long number;
    };
    // Number 0 means that the name carries no copy marker, a bare "copy" counts as 1, and a
    // written number is taken as it is. After a space, 999 is read as a copy number, while the
    // four digits of "IMG 1234" stay part of the name. Only the last extension is removed, and a
    // marker has to stand at the end of what is left, so "Report (copy) notes" is its own base.
    const Case cases[] = {
        {"/x/Report.pdf", "Report", 0},
        {"/x/Report copy.pdf", "Report", 1},
        {"/x/Report copy 3.pdf", "Report", 3},
        {"/x/Report (2).pdf", "Report", 2},
        {"/x/Report 2.pdf", "Report", 2},
        {"/x/Report 999", "Report", 999},
        {"/x/IMG 1234.jpg", "IMG 1234", 0},
        {"/x/Report Copy.pdf", "Report Copy", 0},  // case-sensitive
        {"/x/ copy.pdf", " copy", 0},              // the base would be empty
        {"/x/File 9.txt", "File", 9},
        {"/x/File 10.txt", "File", 10},
        {"/x/a copy 99999999999999999999999.txt", "a", 1},  // too large to read: the default
        {"/x/archive.tar.gz", "archive.tar", 0},
        // The copy names of this platform's desktop: file manager and browser downloads.
        {"/x/Report (copy).pdf", "Report", 1},
        {"/x/Report (another copy).pdf", "Report", 2},
        {"/x/Report (3rd copy).pdf", "Report", 3},
        {"/x/Report (11th copy).pdf", "Report", 11},
        {"/x/Report (22nd copy).pdf", "Report", 22},
        {"/x/Report(1).pdf", "Report", 1},
        {"/x/Report(12).pdf", "Report", 12},
        {"/x/Report (copy) notes.pdf", "Report (copy) notes", 0},
    };
    for (const auto& c : cases) {
        const CopyName name(c.path);
        EXPECT_EQ(name.base, c.base) << c.path;
        EXPECT_EQ(name.number, c.number) << c.path;
    }
}

// Runs small groups that are each settled by one rule. In many cases another rule would pick the
// other copy, which also fixes the ranking: the copy with the marker is often the newer one, and
// the photo in the library lies deeper than its rival.
TEST(DuplicateKeepPolicy, RulesTable) {
    struct Case {
        std::string name;
        std::vector<Copy> copies;
        std::string kept;
        std::optional<Rule> keepRule;
    };
    // Some cases depend on details. The dates ending in .9 and .2 fall in the same whole second,
    // so neither counts as newer. The accented name has 9 bytes but 8 characters; counted in bytes
    // it would tie with "cafes.bin" and win by path. Copy numbers are compared only between equal
    // bases, so "Report copy" does not lose to "notes". In path order 9 comes before 10, as
    // numbers, and "B" before "b" once the caseless comparison is a tie.
    const std::vector<Case> cases{
        {"copy marker",
         {copyAt("/d/Report copy.pdf", 2e9), copyAt("/d/Report.pdf")},
         "/d/Report.pdf",
         Rule::copyNumber},
        {"lower copy number",
         {copyAt("/d/Report copy 2.pdf"), copyAt("/d/Report copy.pdf")},
         "/d/Report copy.pdf",
         Rule::copyNumber},
        {"numbered in brackets",
         {copyAt("/d/Report (1).pdf"), copyAt("/d/Report.pdf")},
         "/d/Report.pdf",
         Rule::copyNumber},
        {"digits", {copyAt("/d/File 10.txt"), copyAt("/d/File 9.txt")}, "/d/File 9.txt", Rule::copyNumber},
        // The desktop's copies are newer than their originals: the name decides, not the date.
        {"browser download number",
         {copyAt("/d/Report(1).pdf", 2e9), copyAt("/d/Report.pdf")},
         "/d/Report.pdf",
         Rule::copyNumber},
        {"file manager copy",
         {copyAt("/d/Report (copy).pdf", 2e9), copyAt("/d/Report.pdf")},
         "/d/Report.pdf",
         Rule::copyNumber},
        {"file manager's another copy",
         {copyAt("/d/Report (another copy).pdf", 2e9), copyAt("/d/Report.pdf")},
         "/d/Report.pdf",
         Rule::copyNumber},
        {"file manager's third copy",
         {copyAt("/d/Report (3rd copy).pdf", 2e9), copyAt("/d/Report (another copy).pdf", 1.9e9)},
         "/d/Report (another copy).pdf",
         Rule::copyNumber},
        {"bases differ: newer decides",
         {copyAt("/d/Report copy.pdf", 2e9), copyAt("/d/notes.pdf")},
         "/d/Report copy.pdf",
         Rule::newer},
        {"Downloads loses even when newer",
         {copyAt(kHome + "/Downloads/a.pdf", 2e9), copyAt(kHome + "/Documents/a.pdf")},
         kHome + "/Documents/a.pdf",
         Rule::outsideDownloads},
        {"installed application",
         {copyAt(kHome + "/Desktop/Editor.app", 2e9, true), copyAt("/Applications/Editor.app", 1e9, true)},
         "/Applications/Editor.app",
         Rule::applicationsFolder},
        {"home Applications folder",
         {copyAt(kHome + "/Applications/Editor.app", 1e9, true), copyAt(kHome + "/Desktop/Editor.app", 2e9, true)},
         kHome + "/Applications/Editor.app",
         Rule::applicationsFolder},
        {"not applications: the folder does not count",
         {copyAt(kHome + "/Desktop/E.app", 2e9), copyAt("/Applications/E.app", 1e9)},
         kHome + "/Desktop/E.app",
         Rule::newer},
        {"photos library",
         {copyAt(kHome + "/Pictures/x.jpg"), copyAt(kHome + "/Pictures/Lib.PhotosLibrary/x.jpg")},
         kHome + "/Pictures/Lib.PhotosLibrary/x.jpg",
         Rule::photosLibrary},
        {"same second",
         {copyAt("/d/a/x.bin", 1'700'000'000.9), copyAt("/d/b/x.bin", 1'700'000'000.2)},
         "/d/a/x.bin",
         Rule::pathOrder},
        {"shallower", {copyAt("/d/a/b/x.bin"), copyAt("/d/z/x.bin")}, "/d/z/x.bin", Rule::shallower},
        {"longer name counts characters",
         {copyAt("/d/a/caf\xc3\xa9.bin"), copyAt("/d/b/cafe.bin"), copyAt("/d/c/cafes.bin")},
         "/d/c/cafes.bin",
         Rule::longerName},
        {"case differs only: caseless order, then plain order",
         {copyAt("/d/b/x.bin"), copyAt("/d/B/x.bin")},
         "/d/B/x.bin",
         Rule::pathOrder},
        {"digit-aware path order", {copyAt("/d/10/x.bin"), copyAt("/d/9/x.bin")}, "/d/9/x.bin", Rule::pathOrder},
    };
    for (const auto& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            // Works on a fresh copy of the list in each turn, so the reversal does not change the
            // table.
            auto copies = c.copies;
            if (turn == 1) std::reverse(copies.begin(), copies.end());  // the order passed never matters
            const auto decision = DuplicateKeepPolicy::decide(copies, kHome);
            ASSERT_TRUE(decision) << c.name;
            EXPECT_EQ(decision->copies.front().path, c.kept) << c.name;
            EXPECT_EQ(decision->keepRule, c.keepRule) << c.name;
            EXPECT_EQ(decision->copies.size(), c.copies.size()) << c.name;
            // One rule for each copy that is not kept. The rules are stored by path, so the paths
            // within a group have to differ.
            EXPECT_EQ(decision->removalRules.size(), c.copies.size() - 1) << c.name;
        }
    }
}

TEST(DuplicateKeepPolicy, EmptySingleAndRemovalRules) {
    // With no copies there is nothing to keep, so there is no decision at all. A single copy does
    // give a decision, but one without rules, since nothing was compared.
    EXPECT_FALSE(DuplicateKeepPolicy::decide({}, kHome));
    const auto single = DuplicateKeepPolicy::decide({copyAt("/d/a")}, kHome);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->removalRules.empty());
    EXPECT_FALSE(single->keepRule);
    EXPECT_EQ(DuplicateKeepPolicy::keepReason(single->keepRule),
              "Kept by default: the copies are otherwise equal, so the first by location is kept.");

    // Four copies, three of which lose to the kept one by different rules. The order of the rest
    // shows the ranking: the older file comes before "Report copy.pdf", so the copy number
    // outweighs the date, and the unmarked file in Downloads comes last, so the folder outweighs
    // the copy number.
    const auto decision = DuplicateKeepPolicy::decide(
        {copyAt(kHome + "/Downloads/Report.pdf"), copyAt(kHome + "/Documents/Report copy.pdf"),
         copyAt(kHome + "/Documents/Report.pdf"), copyAt(kHome + "/Documents/Old/Report.pdf", 1e9)},
        kHome);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->copies.front().path, kHome + "/Documents/Report.pdf");
    std::vector<std::string> rest;
    // Starts at 1 because the first place belongs to the kept copy.
    for (std::size_t i = 1; i < decision->copies.size(); ++i) rest.push_back(decision->copies[i].path);
    EXPECT_EQ(rest, (std::vector<std::string>{kHome + "/Documents/Old/Report.pdf", kHome + "/Documents/Report copy.pdf",
                                              kHome + "/Downloads/Report.pdf"}));
    // at() throws if the path has no entry, so a missing rule fails the test instead of being
    // added with a default value.
    EXPECT_EQ(decision->removalRules.at(kHome + "/Downloads/Report.pdf"), Rule::outsideDownloads);
    EXPECT_EQ(decision->removalRules.at(kHome + "/Documents/Report copy.pdf"), Rule::copyNumber);
    EXPECT_EQ(decision->removalRules.at(kHome + "/Documents/Old/Report.pdf"), Rule::newer);
    // The same rule as the one against the second copy in the order, the older file in Old.
    EXPECT_EQ(decision->keepRule, Rule::newer);
    EXPECT_EQ(DuplicateKeepPolicy::removalReason(Rule::copyNumber),
              "Suggested for removal: its name marks it as a copy of the kept file.");
}

TEST(DuplicateKeepPolicy, ReasonsNameEveryRule) {
    // Goes through the policy's own list of rules, so a rule added there is checked for both texts
    // without a change here. rfind() with position 0 matches only at the start of the text, which
    // makes it a test for the prefix.
    for (const Rule rule : DuplicateKeepPolicy::kRules) {
        EXPECT_EQ(DuplicateKeepPolicy::keepReason(rule).rfind("Kept by default: ", 0), 0u) << toRaw(rule);
        EXPECT_EQ(DuplicateKeepPolicy::removalReason(rule).rfind("Suggested for removal: ", 0), 0u) << toRaw(rule);
    }
    EXPECT_EQ(DuplicateKeepPolicy::keepReason(Rule::outsideDownloads),
              "Kept by default: this copy is outside Downloads.");
    // Path order decides when nothing else tells the copies apart, so it shares its sentence with
    // the case where no rule applied.
    EXPECT_EQ(DuplicateKeepPolicy::keepReason(Rule::pathOrder), DuplicateKeepPolicy::keepReason(std::nullopt));
}

}  // namespace keep_policy_tests
}  // namespace sorvanto
