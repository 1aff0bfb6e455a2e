/*
 * Checks how sets of identical files become the groups and the category a person sees. The sets
 * are built in memory by two helpers and their paths are only text, so no test here creates a
 * file. Each set goes to the scanner with a home folder and the known cloud folders, and the
 * result is compared by ids, tags, order, preselection and exact wording. A change to a sentence
 * in the scanner therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/clutter/ClutterScanner.h"

namespace sorvanto {
namespace duplicates_category_tests {

const std::string kHome = "/Users/tester";

// Allocated and reclaimable bytes start out equal, as for a file that shares no storage; a test
// that needs a clone changes them afterwards. The default date is older than the 2e9 some tests
// pass, so a member given 2e9 is the newer one.
DuplicateFinder::Member memberAt(const std::string& path, std::int64_t bytes, double modified = 1'700'000'000) {
    return {.path = path, .allocated = bytes, .reclaimable = bytes, .modified = dateFromUnixSeconds(modified)};
}

// The kind ends up in the items' tags as "kind:document", and "application" also changes which
// copy is kept.
DuplicateFinder::DuplicateSet setOf(std::vector<DuplicateFinder::Member> members, std::string kind = "document") {
    return {.members = std::move(members), .kind = std::move(kind)};
}

const CloudLocations kCloud{.home = kHome};

// Location outranks date: the copy in Downloads is the newer one (2e9 against 1.7e9) and is still
// the one suggested for removal.
TEST(DuplicatesCategory, KeptCopyReasonsDetailsAndSelection) {
    const auto set =
        setOf({memberAt(kHome + "/Documents/Report.pdf", 1000), memberAt(kHome + "/Downloads/Report.pdf", 1000, 2e9)});
    const auto group = ClutterScanner::duplicateGroup(set, kHome, kCloud);
    ASSERT_TRUE(group);
    // The group id carries a member's full path, so two groups with the same title, such as two
    // different Report.pdf sets, stay distinct.
    EXPECT_EQ(group->id, "dupset:" + kHome + "/Documents/Report.pdf");
    EXPECT_EQ(group->title, "Report.pdf");
    EXPECT_EQ(group->subtitle, "2 copies");
    ASSERT_EQ(group->items.size(), 2u);
    // The kept copy comes first in the group, and it must not be preselected, or accepting the
    // defaults would remove every copy.
    const CleanItem& kept = group->items[0];
    EXPECT_EQ(kept.id, "dup:" + kHome + "/Documents/Report.pdf");
    EXPECT_EQ(kept.detail, "~/Documents \u00b7 Kept by default");
    EXPECT_FALSE(kept.selectedByDefault);
    EXPECT_EQ(kept.tags, (std::set<std::string>{"duplicate", "kind:document", "duplicate-keep"}));
    EXPECT_EQ(kept.selectionReason, "Kept by default: this copy is outside Downloads.");
    const CleanItem& other = group->items[1];
    EXPECT_EQ(other.detail, "~/Downloads");
    EXPECT_TRUE(other.selectedByDefault);
    EXPECT_EQ(other.tags, (std::set<std::string>{"duplicate", "kind:document"}));
    EXPECT_EQ(other.selectionReason,
              "Suggested for removal: this copy is in Downloads and an identical copy is kept elsewhere.");
    EXPECT_EQ(other.size, 1000);
    EXPECT_EQ(other.date, dateFromUnixSeconds(2e9));
    EXPECT_TRUE(std::holds_alternative<ItemActions::Remove>(other.action));
    // A set of one member has nothing to remove beside the kept copy, so it gives no group.
    EXPECT_FALSE(ClutterScanner::duplicateGroup(setOf({memberAt("/a", 1)}), kHome, kCloud));
}

TEST(DuplicatesCategory, ClonesCloudCopiesPackagesAndOtherVolumes) {
    auto clone = memberAt("/Volumes/Backup/Report.pdf", 1000);
    clone.sharesStorage = true;
    // Only 12 of the 1000 allocated bytes would come back, because the clone shares the rest with
    // another file.
    clone.reclaimable = 12;
    // Desktop counts as synced only in this test's locations; the shared kCloud names no synced
    // folders.
    const CloudLocations cloud{.home = kHome, .syncedHomeFolders = {kHome + "/Desktop"}};
    auto set = setOf({memberAt(kHome + "/Desktop/Report.pdf", 1000, 2e9), clone});
    set.isPackage = true;
    const auto group = ClutterScanner::duplicateGroup(set, kHome, cloud);
    ASSERT_TRUE(group);
    const CleanItem& kept = group->items[0];
    EXPECT_EQ(kept.detail, "~/Desktop \u00b7 Kept by default");
    EXPECT_TRUE(kept.tags.count("cloud-synced"));
    EXPECT_TRUE(kept.tags.count("package"));
    // The reason has two parts: why the copy is kept, then the cloud warning. Neither copy is in
    // Downloads, so here the newer date decides.
    EXPECT_EQ(kept.selectionReason,
              "Kept by default: this is the most recently modified copy. Stored in a cloud drive: removing it "
              "here also removes it from the cloud and your other devices.");
    const CleanItem& copy = group->items[1];
    // A path outside the home folder is shown in full, without the "~" shortening.
    EXPECT_EQ(copy.detail, "/Volumes/Backup");
    EXPECT_TRUE(copy.selectedByDefault);
    EXPECT_TRUE(copy.tags.count("clone"));
    // The item's size is the reclaimable figure, 12, and not the allocated 1000, so the totals do
    // not promise space that removal cannot free.
    EXPECT_EQ(copy.size, 12);
    EXPECT_EQ(
        copy.selectionReason,
        "Suggested for removal: an identical copy was modified more recently and is kept. This copy shares its storage "
        "with another file (a copy-on-write clone), so removing it frees little space.");

    // An application set goes to the keep policy as applications.
    const auto apps = ClutterScanner::duplicateGroup(
        setOf({memberAt(kHome + "/Desktop/Editor.app", 10, 2e9), memberAt("/Applications/Editor.app", 10)},
              "application"),
        kHome, kCloud);
    ASSERT_TRUE(apps);
    // The Desktop copy is listed first and is newer, yet the one in Applications is kept, so
    // neither input order nor date decides for this kind.
    EXPECT_EQ(apps->items[0].paths.front(), "/Applications/Editor.app");
    EXPECT_EQ(apps->items[0].selectionReason, "Kept by default: this copy is installed in the Applications folder.");
}

TEST(DuplicatesCategory, AtMostFiveHundredSetsThatFreeTheMost) {
    std::vector<DuplicateFinder::DuplicateSet> sets;
    for (int i = 0; i < 600; ++i) {
        // The number in the name equals the size of each copy, so an id such as /d/1599/a also
        // tells how large its set is.
        const std::string name = "/d/" + std::to_string(1000 + i);
        sets.push_back(setOf({memberAt(name + "/a", 1000 + i), memberAt(name + "/b", 1000 + i)}));
    }
    // Two sets of equal size come out by their first member's path.
    sets.push_back(setOf({memberAt("/e/y/a", 5000), memberAt("/e/y/b", 5000)}));
    // Added after the /e/y set on purpose: if the sort left ties in input order, /e/y would come
    // out first.
    sets.push_back(setOf({memberAt("/e/x/a", 5000), memberAt("/e/x/b", 5000)}));
    const auto category = ClutterScanner::duplicates(sets, kHome, kCloud, std::string("Coverage."));
    ASSERT_TRUE(category);
    EXPECT_EQ(category->id, "duplicates");
    EXPECT_EQ(category->symbol, "doc.on.doc.fill");
    // Of 602 sets, the two of 5000 bytes take the first places and leave 498 for the numbered
    // ones: 1599 down to 1599 - 497 = 1102.
    ASSERT_EQ(category->groups.size(), 500u);
    EXPECT_EQ(category->groups[0].id, "dupset:/e/x/a");
    EXPECT_EQ(category->groups[1].id, "dupset:/e/y/a");
    EXPECT_EQ(category->groups[2].id, "dupset:/d/1599/a");
    EXPECT_EQ(category->groups.back().id, "dupset:/d/1102/a");  // never one of the 100 smallest
    // The last 12 characters are compared, which are the end of the category's own sentence, a
    // space and the caller's coverage text. The rest of the wording is left free.
    EXPECT_EQ(category->note->substr(category->note->size() - 12), std::string("s. Coverage."));
    EXPECT_FALSE(ClutterScanner::duplicates({}, kHome, kCloud, std::nullopt));
    // A category whose sets all fail to form a group is absent, just as with no sets at all, so
    // callers never get an empty one.
    EXPECT_FALSE(ClutterScanner::duplicates({setOf({memberAt("/a", 1)})}, kHome, kCloud, std::nullopt));
}

TEST(DuplicatesCategory, Joined) {
    EXPECT_EQ(ClutterScanner::joined("Text.", std::nullopt), "Text.");
    EXPECT_EQ(ClutterScanner::joined("Text.", std::string("Note.")), "Text. Note.");
    // Only an absent note drops the separator; a note that is present but has no text still adds
    // the space.
    EXPECT_EQ(ClutterScanner::joined("Text.", std::string()), "Text. ");
}

}  // namespace duplicates_category_tests
}  // namespace sorvanto
