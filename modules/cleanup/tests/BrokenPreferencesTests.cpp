/*
 * Tests the recogniser for the old text property-list format and the scanner that offers
 * unreadable preference files for removal. The recogniser tests work on plain strings. The scanner
 * tests write files into a fake home through one fixture that fixes `now` once per test, dates
 * files relative to it and passes the same value to the scanner, so age limits do not depend on
 * how fast a test runs. Some tests ask `candidate` about a single path; others run `group` over
 * the whole folder with its wait passed in, a millisecond except where the test proves that no
 * wait happens.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "model/ScanContext.h"
#include "modules/cleanup/BrokenPreferencesScanner.h"
#include "modules/cleanup/OpenStepPropertyList.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

// Only validity is judged, not any parsed value. The rows come in near pairs: a list may end in a
// comma, but a dictionary entry may not drop its semicolon.
TEST(OpenStepPropertyList, ReadsTheOldTextFormatAndRefusesDamagedText) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"{ Name = \"Example\"; Count = 3; List = (a, \"b c\", <0fa1>); }", true},
        {"{ Nested = { Inner = ( ); }; }", true},
        {"// comment\n{ /* block */ key = value; }", true},
        {"{ List = (a, b, ); }", true},
        {"\"key\" = \"value\";\n\"other\" = \"x\";", true},  // strings-file form
        {"(1, 2, 3)", true},
        {"{ key = value }", false},  // entry without ";"
        {"{ key = \"unterminated; }", false},
        {"{ key = <0fa>; }", false},  // odd number of hex digits
        {"bplist00\x01\x02garbage", false},
        {"{ a = b; } trailing", false},
        {"{ /* never closed", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenStepPropertyList::isValid(c.text), c.valid) << c.text;
}

TEST(OpenStepPropertyList, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // Nothing closes these brackets, so the text is invalid at any depth. What the length adds is
    // that a parser recursing once per bracket must give up before 100,000 frames use up the
    // stack.
    std::string deep(100000, '(');
    EXPECT_FALSE(OpenStepPropertyList::isValid(deep));
}

class BrokenPreferences : public ::testing::Test {
protected:
    FakeMac mac;
    // Initialised from `mac`, so it has to stay declared after it.
    std::string prefs = mac.inHome("Library/Preferences");
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    std::string file(const std::string& name, const std::string& contents, int ageSeconds = 3600) {
        const auto path = mac.file(prefs + "/" + name, contents);
        // Set after writing, because writing the file gives it the current time.
        mac.setTimes(path,
                     std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - ageSeconds);
        return path;
    }
};

// The rows at 61 and 59 seconds have the same contents and bracket the age limit at about a
// minute. `Upper.PLIST` pins the suffix match as case-sensitive, and an empty file does not count
// as broken.
TEST_F(BrokenPreferences, OnlyUnparsableUnlockedOldPlistFilesAreCandidates) {
    const std::string broken = "\x00\x01garbage{{";
    const std::string brokenBytes(broken.data(), 10);
    struct Case {
        std::string name;
        std::string contents;
        int age;
        bool reported;
    } cases[] = {
        {"Example.plist", brokenBytes, 61, true},
        {"Young.plist", brokenBytes, 59, false},
        {"Empty.plist", "", 3600, false},
        {"Upper.PLIST", brokenBytes, 3600, false},
        {".Hidden.plist", brokenBytes, 3600, false},
        {"x.lockfile.plist", brokenBytes, 3600, false},
        {"Xml.plist", FakeMac::xmlPropertyList("<key>A</key><string>b</string>"), 3600, false},
        // The old text format is a healthy preference file, not a broken one.
        {"OpenStep.plist", "{ NSRecentDocuments = (); Width = 640; }", 3600, false},
    };
    for (const auto& c : cases) {
        const auto path = file(c.name, c.contents, c.age);
        EXPECT_EQ(BrokenPreferencesScanner::candidate(path, {}, now).has_value(), c.reported) << c.name;
    }
}

TEST_F(BrokenPreferences, LinksSubfoldersAndIgnoredFilesAreNotReported) {
    const std::string bad("\x01\x02\x03garbage", 10);
    // The target's name does not end in `.plist`, so the link is the one way it could be reported.
    const auto target = file("Target.data", bad);
    mac.symlink(target, prefs + "/Link.plist");
    const auto nested = mac.file(prefs + "/Sub/Nested.plist", bad);
    // A time 1000 seconds after the epoch makes the nested file old enough, so its absence must
    // come from lying in a subfolder.
    mac.setTimes(nested, 1000);
    const auto ignored = file("Ignored.plist", bad);
    ScanContext c = context();
    c.ignoreList.paths = {ignored};
    const auto group = BrokenPreferencesScanner::group(c, now, std::chrono::milliseconds(1));
    EXPECT_TRUE(group.items.empty());
}

TEST_F(BrokenPreferences, ConfirmedFileBecomesATrashItemWithTheTexts) {
    const auto path = file("Example.plist", std::string("\x01\x02\x03garbage", 10));
    const auto group = BrokenPreferencesScanner::group(context(), now, std::chrono::milliseconds(1));
    EXPECT_EQ(group.id, "brokenPreferences");
    EXPECT_EQ(group.title, "Broken Preferences");
    EXPECT_EQ(group.icon, ItemIcon(ItemIcons::Symbol{"gearshape.2"}));
    ASSERT_EQ(group.items.size(), 1u);
    const auto& item = group.items[0];
    EXPECT_EQ(item.id, path);
    EXPECT_EQ(item.name, "Example.plist");
    EXPECT_EQ(item.detail, "~/Library/Preferences/Example.plist");
    EXPECT_EQ(item.action, ItemAction(ItemActions::Remove{DeletionMode::trash}));
    EXPECT_TRUE(item.selectedByDefault);
    EXPECT_EQ(item.allowedRoot, prefs);
    EXPECT_EQ(item.tags, std::set<std::string>{"brokenPreference"});
    EXPECT_EQ(
        item.selectionReason,
        "Selected because the system cannot read this settings file. It is moved to the Trash, so it can be put back.");
}

TEST_F(BrokenPreferences, AFileRewrittenDuringTheWaitIsDropped) {
    const auto path = file("Changing.plist", std::string("\x01\x02\x03garbage", 10));
    const auto first = BrokenPreferencesScanner::candidate(path, {}, now);
    ASSERT_TRUE(first);
    // Only the modification time moves, from 3600 to 7200 seconds before `now`. The file is broken
    // and old enough on both looks, so both return a candidate, and the two must still differ.
    mac.setTimes(path, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 7200);
    const auto again = BrokenPreferencesScanner::candidate(path, {}, now);
    ASSERT_TRUE(again);
    EXPECT_NE(*first, *again);  // the recheck compares all three fields
}

TEST_F(BrokenPreferences, NoCandidateMeansNoWait) {
    file("Good.plist", FakeMac::xmlPropertyList(""));
    const auto start = std::chrono::steady_clock::now();
    // With a one-hour wait, a scan that paused without having a candidate would overrun the
    // 30-minute bound below.
    const auto group = BrokenPreferencesScanner::group(context(), now, std::chrono::hours(1));
    EXPECT_TRUE(group.items.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(30));
}

}  // namespace
}  // namespace sorvanto
