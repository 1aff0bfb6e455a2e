// The manager's pure rules: layouts, titles, columns, search, sort, focus, filters and ages,
// footer texts, breadcrumbs, selection-control labels, the show menu, thumbnail keys and crops.

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "ui/manager/DataManagerView.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/ItemRow.h"
#include "ui/manager/ManagerFilters.h"
#include "ui/manager/ManagerFooter.h"
#include "ui/manager/SelectionControl.h"
#include "ui/manager/ShowFilterControl.h"
#include "ui/manager/ImageFacts.h"

namespace sorvanto {
namespace {

using namespace DataManagerView;
using namespace std::chrono_literals;

// Fields without a parameter keep CleanItem's own defaults, so a test that depends on a date, an
// update, a detail text, paths or a default selection sets that field on the returned item before
// putting it in a category.
CleanItem item(std::string id, std::string name, std::int64_t size = 0, std::set<std::string> tags = {}) {
    CleanItem made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.size = size;
    made.tags = std::move(tags);
    return made;
}

// One inner vector becomes one group. Group ids count from zero within a category, so two inner
// vectors give g0 and g1, and two categories built here can both hold a g0. A group id therefore
// identifies a group only together with its category.
CleanCategory category(std::string id, std::vector<std::vector<CleanItem>> groups) {
    CleanCategory made;
    made.id = std::move(id);
    made.title = "Title of " + made.id;
    int n = 0;
    for (auto& items : groups) {
        CleanGroup group;
        group.id = "g" + std::to_string(n++);
        group.title = "Group " + group.id;
        group.items = std::move(items);
        made.groups.push_back(std::move(group));
    }
    return made;
}

// Flattens the groups in order into borrowed pointers. The category has to outlive the result and
// its item vectors must not change size meanwhile, or the pointers dangle; passing a temporary
// category would do that at once.
std::vector<const CleanItem*> allItemsOf(const CleanCategory& category) {
    std::vector<const CleanItem*> out;
    for (const auto& group : category.groups) {
        for (const auto& each : group.items) out.push_back(&each);
    }
    return out;
}

// Reduces results to ids so that one comparison checks both membership and order, and a failure
// prints readable strings instead of addresses.
std::vector<std::string> ids(const std::vector<const CleanItem*>& items) {
    std::vector<std::string> out;
    for (const auto* i : items) out.push_back(i->id);
    return out;
}

// The first and third cases share the id largeFiles, which separates the two influences: an item
// with an update turns the list into updates, while the same category without items is still
// filtered. The layout of an empty list thus comes from the category id.
TEST(ManagerLayout, UpdatesWinOverFilteredAndGroupedIsTheRest) {
    CleanItem withUpdate = item("u", "U");
    // An empty UpdateInfo is enough here: the layout depends on an update being present, not on
    // its size or release date.
    withUpdate.update = UpdateInfo{};
    EXPECT_EQ(layout(category("largeFiles", {{withUpdate}})), Layout::updates);
    EXPECT_EQ(layout(category("uninstaller", {{item("a", "A")}})), Layout::filtered);
    EXPECT_EQ(layout(category("largeFiles", {})), Layout::filtered);
    EXPECT_EQ(layout(category("duplicates", {{item("a", "A")}})), Layout::grouped);
}

TEST(ManagerLayout, ColumnsFollowTheCategoriesAndTheirLayouts) {
    // Both updates cases share this item. Alone, its category gives a category column of width 0
    // and a first column of 313; beside a second category the widths are 258 and 300.
    CleanItem withUpdate = item("u", "U");
    withUpdate.update = UpdateInfo{};
    struct Case {
        const char* name;
        std::vector<CleanCategory> categories;
        Columns::Kind kind;
        double categoryWidth;
        double firstWidth;
    } cases[] = {
        {"nothing listed", {}, Columns::Kind::grouped, 258, 300},
        {"one category, one group", {category("junk", {{item("a", "A")}})}, Columns::Kind::single, 0, 0},
        {"single similar images", {category("similarImages", {{item("a", "A")}})}, Columns::Kind::single, 0, 0},
        {"one category, two groups",
         {category("junk", {{item("a", "A")}, {item("b", "B")}})},
         Columns::Kind::grouped,
         258,
         300},
        {"similar images, two groups",
         {category("similarImages", {{item("a", "A")}, {item("b", "B")}})},
         Columns::Kind::similarImages,
         258,
         300},
        {"uninstaller alone", {category("uninstaller", {{item("a", "A")}})}, Columns::Kind::filtered, 258, 258},
        {"updates alone", {category("updater", {{withUpdate}})}, Columns::Kind::updates, 0, 313},
        {"updates among others",
         {category("updater", {{withUpdate}}), category("junk", {{item("a", "A")}})},
         Columns::Kind::updates,
         258,
         300},
    };
    for (const auto& c : cases) {
        // No category is asked for, so the first one is shown, or null for the empty list in the
        // first case. The pointer leads into c.categories, which has to stay unchanged until
        // columns has read it.
        const auto* shown = shownCategory(c.categories, std::nullopt);
        const auto got = columns(c.categories, shown);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.categoryWidth, c.categoryWidth) << c.name;
        EXPECT_EQ(got.firstWidth, c.firstWidth) << c.name;
    }
}

TEST(ManagerLayout, TitlesShownCategoryGroupsAndStartFilter) {
    // Three sources compete for the title. For the updater under checkup the fixed text beats
    // managerTitle, under applications managerTitle is used, and a category without a managerTitle
    // falls back to its plain title, here the one built by the helper.
    auto updater = category("updater", {});
    updater.managerTitle = "App Updates";
    EXPECT_EQ(title(updater, ModuleKind::checkup), "Vital Updates");
    EXPECT_EQ(title(updater, ModuleKind::applications), "App Updates");
    EXPECT_EQ(title(category("junk", {}), ModuleKind::cleanup), "Title of junk");

    // An unknown id falls back to the first category, so a stale choice still shows something.
    // Null comes back when there is no category at all, which callers have to handle.
    std::vector<CleanCategory> list{category("a", {}), category("b", {})};
    EXPECT_EQ(shownCategory(list, std::string("b"))->id, "b");
    EXPECT_EQ(shownCategory(list, std::string("zzz"))->id, "a");
    EXPECT_EQ(shownCategory({}, std::nullopt), nullptr);

    // g0 mixes one video with two items that have no kind, and g1 holds one document. Asking for
    // video keeps g0 because of its single match and drops g1, so the filter works on whole
    // groups.
    auto dup = category("duplicates", {{item("v", "V", 1, {"kind:video"}), item("d1", "D"), item("d2", "D")},
                                       {item("x", "X", 1, {"kind:document"})}});
    const auto videos = shownGroups(&dup, std::string("video"));
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos.front()->items.size(), 3u);  // other kinds stay in a shown group
    // The wanted group is looked up among the shown groups, and an id that is not there yields the
    // first of them, the same fallback as for categories.
    EXPECT_EQ(currentGroup(shownGroups(&dup, std::nullopt), std::string("g1"))->id, "g1");
    EXPECT_EQ(currentGroup(shownGroups(&dup, std::nullopt), std::string("none"))->id, "g0");

    // A start filter is translated from the name the opener passes to a filter row id. Unknown
    // names and no name both end at the row that filters nothing.
    EXPECT_EQ(initialFilterID(std::string("unusedApps")), "unused");
    EXPECT_EQ(initialFilterID(std::string("systemApps")), "store:macOS");
    EXPECT_EQ(initialFilterID(std::string("other")), "all");
    EXPECT_EQ(initialFilterID(std::nullopt), "all");
}

// The expected styles are filled by position: detail, two flags, the badge, then a last flag. The
// two neighbouring flags have the same type, so swapping them still compiles and silently changes
// what is being checked.
TEST(ManagerLayout, RowStylesPerList) {
    auto dup = category("duplicates", {});
    auto leftovers = category("leftovers", {});
    auto large = category("largeFiles", {});
    auto apps = category("uninstaller", {});
    EXPECT_EQ(groupItemStyle(&dup, ModuleKind::clutter),
              (RowStyle{RowStyle::Detail::breadcrumb, true, false, RowStyle::SmartBadge::hidden, false}));
    EXPECT_EQ(groupItemStyle(&leftovers, ModuleKind::applications),
              (RowStyle{RowStyle::Detail::text, false, true, RowStyle::SmartBadge::recommended, true}));
    EXPECT_EQ(filteredItemStyle(&large),
              (RowStyle{RowStyle::Detail::breadcrumb, true, false, RowStyle::SmartBadge::hidden, false}));
    EXPECT_EQ(filteredItemStyle(&apps),
              (RowStyle{RowStyle::Detail::none, true, true, RowStyle::SmartBadge::always, true}));
}

// The order of the keys is part of the expectation, not just which ones are present. A null
// category is valid input and gets the two general keys with the largest size first.
TEST(ManagerSort, KeysDefaultsAndRawValues) {
    auto apps = category("uninstaller", {});
    auto updater = category("updater", {});
    EXPECT_EQ(sortKeys(&apps), (std::vector<SortKey>{SortKey::size, SortKey::name, SortKey::lastOpened}));
    EXPECT_EQ(sortKeys(&updater),
              (std::vector<SortKey>{SortKey::lastOpened, SortKey::lastUpdated, SortKey::size, SortKey::name}));
    EXPECT_EQ(sortKeys(nullptr), (std::vector<SortKey>{SortKey::size, SortKey::name}));
    // The second value of a SortChoice is true for ascending. Applications therefore start from A,
    // while updates start with the most recently opened and the null category with the biggest.
    EXPECT_EQ(defaultSort(&apps), (SortChoice{SortKey::name, true}));
    EXPECT_EQ(defaultSort(&updater), (SortChoice{SortKey::lastOpened, false}));
    EXPECT_EQ(defaultSort(nullptr), (SortChoice{SortKey::size, false}));
    EXPECT_EQ(sortKeyFromRaw("lastUpdated"), SortKey::lastUpdated);
    // An unknown stored name gives no value rather than some default key, leaving the fallback to
    // the caller.
    EXPECT_EQ(sortKeyFromRaw("date"), std::nullopt);
}

// Supplies the data behind VisibleInputs. The inputs hold pointers to these two members, so a test
// may reassign categories or selection after calling in() and the next query sees the new content.
struct VisibleFixture : ::testing::Test {
    std::vector<CleanCategory> categories;
    std::set<std::string> selection;
    VisibleInputs in() {
        // The category id, filter and query stay at their defaults, so the first category is shown
        // unless a test says otherwise. The fixed moment keeps age rules independent of the day
        // the tests run.
        VisibleInputs inputs;
        inputs.categories = &categories;
        inputs.selection = &selection;
        inputs.now = dateFromUnixSeconds(1'700'000'000);
        return inputs;
    }
};

TEST_F(VisibleFixture, SearchTrimsLineSpaceLowercasesAndSearchesNameAndDetail) {
    auto foobar = item("1", "Foobar");
    auto path = item("2", "Notes");
    path.detail = "/Users/me/foo.txt";
    auto other = item("3", "Other");
    // The line break inside this name makes it possible to tell a trimmed query from an untrimmed
    // one. Items 1 and 2 match foo through the name and the detail path, and item 3 matches
    // nothing.
    auto line = item("4", "multi\nfoo");
    categories = {category("junk", {{foobar, path, other, line}})};
    auto inputs = in();
    // Spaces and the tab go and the case is folded, leaving foo. The sizes are equal, so the
    // default size order leaves the three matches in their original order.
    inputs.query = "  Foo\t";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"1", "2", "4"}));
    inputs.query = "Foo\n";  // a line break is not trimmed
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{}));
    // The leading break stays part of the text searched for, so the name must contain a break
    // directly followed by foo, which item 4 alone does.
    inputs.query = "\nfoo";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"4"}));
    // A query of spaces trims to nothing and hides no item. The text for an empty list is chosen
    // from the untrimmed query instead, which is why three spaces still give the search wording
    // below.
    inputs.query = "   ";
    EXPECT_EQ(visibleItems(inputs).size(), 4u);
    EXPECT_EQ(emptyListText("   "), "No items match your search");
    EXPECT_EQ(emptyListText(""), "No items");
}

// A group's second line: its size, or its number of items with the noun in the right number.
TEST(GroupSummary, SizeOrCountedItems) {
    // A size above zero wins over the count. Zero and negative sizes both fall back to the number
    // of items, so -5 with one item reads as a count. Sizes use decimal units: 2,000,000 bytes
    // make 2 MB.
    const struct {
        std::int64_t size;
        std::size_t items;
        const char* text;
    } cases[] = {{0, 0, "0 items"}, {0, 1, "1 item"}, {0, 2, "2 items"}, {-5, 1, "1 item"}, {2'000'000, 1, "2 MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(groupSummary(c.size, c.items), c.text);
    }
}

TEST_F(VisibleFixture, SearchMatchesCanonicalEquivalentsButFoldsNoAccents) {
    // The same accented letter is stored as one code point in the first name and as a letter plus
    // combining accent in the second. The escapes take exactly four hex digits, so the C of the
    // last name is not swallowed by the one before it.
    categories = {category("junk", {{item("pre", "Caf\u00e9 Menu"), item("dec", "Cafe\u0301 Bar"),
                                     item("plain", "Cafe Plain"), item("upper", "\u00c9COLE")}})};
    auto inputs = in();
    // Either spelling of the query has to find both spellings of the name, so the text must be
    // brought to a common form before comparing. Raw bytes would match just one of them.
    inputs.query = "cafe\u0301";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"pre", "dec"}));
    inputs.query = "caf\u00e9";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"pre", "dec"}));
    // The decomposed name literally contains the letters c, a, f, e before its combining accent,
    // so a plain substring search would report it too. The expected result leaves it out, because
    // an accented letter counts as a different letter.
    inputs.query = "cafe";  // the accent is not folded away
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"plain"}));
    // Lowercasing has to work beyond ASCII: the capital accented letter matches its small form.
    inputs.query = "\u00e9cole";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"upper"}));
    // The index gives the same answers as folding on the fly.
    ItemIndex index;
    // Built once the categories are complete, since the index is tied to the addresses of these
    // very items.
    index.build(categories);
    inputs.index = &index;
    inputs.query = "cafe\u0301";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"pre", "dec"}));
}

TEST_F(VisibleFixture, SortIsStableInBothDirectionsAndNamesCompareNumerically) {
    // Items a and b tie at 5 so stability shows. Descending gives c, then a before b; merely
    // reversing an ascending result would give b before a.
    categories = {category("junk", {{item("a", "Item 10", 5), item("b", "item 9", 5), item("c", "Item 2", 7)}})};
    auto inputs = in();
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"c", "a", "b"}));  // size, descending
    inputs.sortOverride = SortChoice{SortKey::size, true};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"a", "b", "c"}));  // ties keep their order
    // Digits compare as numbers and case is ignored: 2, 9, 10. Comparing character by character
    // would put Item 10 before Item 2, and capitals first would put item 9 last.
    inputs.sortOverride = SortChoice{SortKey::name, true};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"c", "b", "a"}));
    ItemIndex index;
    index.build(categories);
    inputs.index = &index;
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(VisibleFixture, DatesUpdatesAndMissingKeys) {
    // The four items differ in which keys they lack: dated and newer have no release date, undated
    // has no date but an update size, and released has a release date but no opening date and no
    // update size.
    const Date t0 = dateFromUnixSeconds(1'600'000'000);
    auto dated = item("dated", "A", 1);
    dated.date = t0;
    auto newer = item("newer", "B", 1);
    newer.date = t0 + 24h;
    auto undated = item("undated", "C", 1);
    undated.update = UpdateInfo{};
    undated.update->size = 900;  // sorts by the update's size
    auto released = item("released", "D", 500);
    released.update = UpdateInfo{};
    released.update->releaseDate = t0;
    dated.update = UpdateInfo{};
    newer.update = UpdateInfo{};
    categories = {category("updater", {{dated, undated, newer, released}})};
    auto inputs = in();
    // With the updater's default of last opened, descending, the two items without a date come
    // last and keep their input order.
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"newer", "dated", "undated", "released"}));
    // A missing release date sorts as earlier than a real one in both directions. Ascending
    // therefore puts the three items without one first, and descending puts them after released.
    inputs.sortOverride = SortChoice{SortKey::lastUpdated, true};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"dated", "undated", "newer", "released"}));
    inputs.sortOverride = SortChoice{SortKey::lastUpdated, false};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"released", "dated", "undated", "newer"}));
    // The keys are 900 from the update, 500 from the item because its update has no size, then 1
    // and 1. The tie leaves dated ahead of newer as in the input.
    inputs.sortOverride = SortChoice{SortKey::size, false};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"undated", "released", "dated", "newer"}));
}

TEST_F(VisibleFixture, FilteredListFollowsTheActiveRowAndTheSelection) {
    // The two unused applications sit in different groups, so the filtered list has to collect
    // across groups. No item has a store tag, so no store row exists.
    categories = {
        category("uninstaller", {{item("a", "A", 1, {"unused"}), item("b", "B", 1)}, {item("c", "C", 1, {"unused"})}})};
    auto inputs = in();
    inputs.filterID = "unused";
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"a", "c"}));
    inputs.filterID = "store:macOS";  // no such row: nothing is filtered
    EXPECT_EQ(visibleItems(inputs).size(), 3u);
    inputs.filterID = "header:Stores";  // a header never filters
    EXPECT_EQ(visibleItems(inputs).size(), 3u);
    // The selected row reads the ids in the fixture's set, which the inputs point to; changing it
    // afterwards needs no new inputs. An empty selection gives an empty list, unlike an unknown
    // filter, which shows everything.
    inputs.filterID = "selected";
    selection = {"b"};
    EXPECT_EQ(ids(visibleItems(inputs)), (std::vector<std::string>{"b"}));
    selection = {};
    EXPECT_TRUE(visibleItems(inputs).empty());
}

TEST_F(VisibleFixture, FocusFallsBackToTheFirstVisibleItem) {
    categories = {category("junk", {{item("a", "Apple", 3), item("b", "Banana", 2)}})};
    auto inputs = in();
    // Apple is bigger, so it comes first under the default order and is what an unset focus
    // resolves to.
    auto visible = visibleItems(inputs);
    EXPECT_EQ(focusedItem(visible, std::nullopt)->id, "a");
    EXPECT_EQ(focusedItem(visible, std::string("b"))->id, "b");
    // The query removes Banana. A focus remembered on it moves to the first item still visible
    // instead of pointing at something the user cannot see, and an empty list has no focus at all.
    inputs.query = "app";
    visible = visibleItems(inputs);
    EXPECT_EQ(focusedItem(visible, std::string("b"))->id, "a");
    EXPECT_EQ(focusedItem({}, std::string("b")), nullptr);
}

// A mixed result: groups with and without kinds, equal sizes and names, dates on both sides of
// the age bounds, updates with and without sizes and release dates, stores and vendors.
std::vector<CleanCategory> mixedResult(Date now) {
    using namespace std::chrono_literals;
    // The properties repeat with different periods (seven names, four sizes, three for kinds, five
    // for size tags), so they combine in many ways while ties stay frequent. The result depends
    // only on the passed moment, so a failure can be repeated.
    std::vector<CleanItem> files;
    // Chosen for the hard comparisons: numbers of different length, mixed case, both spellings of
    // an accented letter, and two names that differ only in case.
    const char* names[] = {"Item 10", "item 9", "Caf\u00e9", "Cafe\u0301 Bar", "Item 2", "Notes", "notes"};
    for (int i = 0; i < 21; ++i) {
        auto made = item("f" + std::to_string(i), names[i % 7], (i % 4) * 1000,
                         {"kind:" + std::string(i % 3 ? "video" : "document"), i % 5 ? "size:large" : "size:huge"});
        // Multiples of six get no date. Other files are 13 days old per step, shifted by a second:
        // i = 1 is 13 days and one second old, i = 2 is 26 days less one second.
        if (i % 6) made.date = now - std::chrono::hours(24 * (i * 13 % 400)) - (i % 2 ? 1s : -1s);
        // The name in the path is taken three places further on, so a detail can match where the
        // item's own name does not. For i = 1 it is Project/Item 2.txt on a file named item 9,
        // which the query project/item finds through the path.
        if (i % 4 == 1) made.detail = "/Users/me/Project/" + std::string(names[(i + 3) % 7]) + ".txt";
        made.selectedByDefault = i % 3 == 0;
        if (i % 7 == 3) made.tags.insert("recommended-keep");
        files.push_back(std::move(made));
    }
    std::vector<CleanItem> apps;
    // Six pairs serve twelve applications, so each pair occurs twice. Some have a store and no
    // vendor, some a vendor and no store, which fills both of the rows for the rest.
    const char* tags[][2] = {{"store:App Store", "vendor:Zeta"}, {"store:macOS", "vendor:Zeta"},
                             {"vendor:Alpha", "unused"},         {"store:macOS", "32bit"},
                             {"vendor:Beta", "suspicious"},      {"vendor:Beta", "store:Web"}};
    for (int i = 0; i < 12; ++i) {
        // Steps of five through seven names visit each name before repeating, in another order
        // than for the files.
        auto app = item("a" + std::to_string(i), names[(i * 5) % 7], (i % 3) * 500, {tags[i % 6][0], tags[i % 6][1]});
        // Applications with an odd number were opened 40 days ago per step, from 40 up to 440
        // days, so they reach past one year. The even ones have no date.
        if (i % 2) app.date = now - std::chrono::hours(24 * 40 * i);
        apps.push_back(std::move(app));
    }
    std::vector<CleanItem> updates;
    for (int i = 0; i < 8; ++i) {
        auto update = item("u" + std::to_string(i), names[i % 7], 100 * (i % 3));
        update.update = UpdateInfo{};
        // Odd updates have their own size, for example 50 for i = 1 against an item size of 100,
        // so sorting by the wrong one shows. Even ones leave it unset and depend on the item's
        // size.
        if (i % 2) update.update->size = 50 * (i % 4);
        // Multiples of three lack a release date. Among the others, i = 4 is released exactly at
        // the given moment.
        if (i % 3) update.update->releaseDate = now - std::chrono::hours(24 * (i % 4));
        if (i % 4) update.date = now - std::chrono::hours(i % 2);
        updates.push_back(std::move(update));
    }
    // These are copies of the files, seven to a group, and the complete list is used again for
    // largeFiles. The same ids therefore occur in two categories, so an item cannot be found by id
    // alone.
    std::vector<CleanItem> first(files.begin(), files.begin() + 7), second(files.begin() + 7, files.begin() + 14),
        third(files.begin() + 14, files.end());
    // Replaces the whole tag set in the third group, including size and recommendation tags. The
    // group is a copy, so the files in largeFiles keep theirs.
    for (auto& each : third) each.tags = {"kind:audio"};
    // The test below reaches categories by position: 1 and 2 are the filtered lists and 3 the
    // updates. Reordering this list would change what it checks. The last category is empty on
    // purpose.
    return {category("duplicates", {first, second, third}), category("largeFiles", {files}),
            category("uninstaller", {std::vector<CleanItem>(apps.begin(), apps.begin() + 6),
                                     std::vector<CleanItem>(apps.begin() + 6, apps.end())}),
            category("updater", {updates}), category("junk", {})};
}

// The index answers every list question exactly as the items do: base items per layout, filter
// rows and their totals, the search, and every sort in both directions.
TEST_F(VisibleFixture, TheIndexAnswersAsTheItemsDo) {
    const Date now = dateFromUnixSeconds(1'700'000'000);
    categories = mixedResult(now);
    // Covers several categories, with f1 and f4 present in both duplicates and largeFiles. The
    // last id belongs to no item and must not affect counts or lists.
    selection = {"f1", "f4", "a2", "a7", "u3", "ghost"};
    ItemIndex index;
    index.build(categories);
    // Answers selection by position in the index instead of by looking up an id for the list code.
    // It captures by reference, so index and selection have to outlive each use of it.
    const ItemIndex::SelectedAt selectedAt = [&](std::size_t p) { return selection.count(index.item(p).id) > 0; };

    // Covers no search, a word in many names, both accent spellings, the bare letters, surrounding
    // spaces with a tab, a text found only in a path, and a text found nowhere.
    std::vector<std::string> queries{"", "item", "caf\u00e9", "cafe\u0301", "cafe", "  notes\t", "project/item", "zzz"};
    // The first entry leaves the order to the category's default. With four keys in two
    // directions, nine orders are tried per screen and query.
    std::vector<std::optional<SortChoice>> sorts{std::nullopt};
    for (auto key : {SortKey::size, SortKey::name, SortKey::lastOpened, SortKey::lastUpdated}) {
        sorts.push_back(SortChoice{key, true});
        sorts.push_back(SortChoice{key, false});
    }
    struct Screen {
        std::string category;
        std::optional<std::string> group;
        std::optional<std::string> showKind;
        std::string filterID;
    };
    // g2 is the audio group, so it is reached both by its id and by its kind. The last screen
    // names a category that is not in the list, which tests that the fallback is the same with and
    // without the index.
    std::vector<Screen> screens{{"duplicates", std::nullopt, std::nullopt, "all"},
                                {"duplicates", std::string("g2"), std::nullopt, "all"},
                                {"duplicates", std::nullopt, std::string("audio"), "all"},
                                {"duplicates", std::string("g0"), std::string("video"), "all"},
                                {"updater", std::nullopt, std::nullopt, "all"},
                                {"junk", std::nullopt, std::nullopt, "all"},
                                {"nothing", std::nullopt, std::nullopt, "all"}};
    // Screens come from the rows the rules themselves produce, headers included, so new kinds of
    // rows are tested without changing this code. The extra store id matches no row and stands for
    // a filter that has disappeared.
    for (const auto* filtered : {&categories[1], &categories[2]}) {
        for (const auto& row : ManagerFilters::rows(filtered->id, allItemsOf(*filtered), now)) {
            screens.push_back({filtered->id, std::nullopt, std::nullopt, row.id});
        }
        screens.push_back({filtered->id, std::nullopt, std::nullopt, "store:nowhere"});
    }
    for (const auto& screen : screens) {
        for (const auto& query : queries) {
            for (const auto& sort : sorts) {
                auto inputs = in();
                inputs.managerCategoryID = screen.category;
                inputs.managerGroupID = screen.group;
                inputs.showKind = screen.showKind;
                inputs.filterID = screen.filterID;
                inputs.query = query;
                inputs.sortOverride = sort;
                // The reference answer has to be taken before the index is attached; afterwards
                // the index would be compared with itself. The next two calls repeat the query
                // with the index, first with the set of ids and then with selection by position.
                const auto expected = ids(visibleItems(inputs));
                inputs.index = &index;
                EXPECT_EQ(ids(visibleItems(inputs)), expected)
                    << screen.category << " " << screen.filterID << " '" << query << "' "
                    << (sort ? toRaw(sort->key) + (sort->ascending ? " up" : " down") : "default");
                inputs.selectedAt = selectedAt;
                EXPECT_EQ(ids(visibleItems(inputs)), expected) << screen.category << " " << screen.filterID;
            }
        }
    }

    // Layouts, shown groups and the filter rows with their values.
    for (const auto& each : categories) {
        EXPECT_EQ(layout(each, &index), layout(each)) << each.id;
        // No item is tagged image, so this kind tests a filter without any match.
        for (const auto* kind : {"video", "audio", "document", "image"}) {
            EXPECT_EQ(shownGroups(&each, std::string(kind), &index), shownGroups(&each, std::string(kind))) << kind;
        }
        const auto items = allItemsOf(each);
        // The index was built once, yet ages depend on the moment asked about. Moving on by 30
        // days shifts files into older rows, and after 500 days each date lies more than a year
        // back, so ages fixed while building would fail here.
        for (const Date at : {now, now + std::chrono::hours(24 * 30), now + std::chrono::hours(24 * 500)}) {
            const auto expected = ManagerFilters::rows(each.id, items, at);
            const auto rows = index.filterRows(each, at);
            // The loop below reads expected by the same position, so a difference in length has to
            // stop the test before it reads past the end.
            ASSERT_EQ(rows.size(), expected.size()) << each.id;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].id, expected[i].id);
                EXPECT_EQ(rows[i].title, expected[i].title);
                EXPECT_EQ(rows[i].isHeader, expected[i].isHeader);
                // Headers separate sections and stand for no items, so there is no total to
                // compare.
                if (rows[i].isHeader) continue;
                // Totals are compared after formatting, since the category decides whether the
                // count or the bytes are shown. Both sides go through rowValue, one with ready
                // sums and one adding up the items.
                const auto totals = index.totals(each, rows[i], at, selectedAt);
                EXPECT_EQ(ManagerFilters::rowValue(each.id, totals.count, totals.bytes),
                          ManagerFilters::rowValue(expected[i], each.id, items, selection))
                    << each.id << " " << rows[i].id;
            }
        }
    }
    EXPECT_EQ(columns(categories, &categories[3], &index).kind, columns(categories, &categories[3]).kind);

    // Positions follow addresses; items of other categories have none.
    for (std::size_t p = 0; p < index.size(); ++p) EXPECT_EQ(index.position(index.item(p)), p);
    // The copy has equal content at other addresses. Finding its items by content would give a
    // position; the expected result is none, and the copied category has no range either.
    const auto copy = categories;
    EXPECT_EQ(index.position(copy[1].groups[0].items[3]), ItemIndex::npos);
    EXPECT_FALSE(index.range(copy[1]).has_value());
    // An index of other categories is not used: the answers come from the items.
    auto inputs = in();
    inputs.categories = &copy;
    // The answer must be the 21 files of the copy, although the attached index describes the
    // original categories. An index that does not fit is thus ignored rather than giving an empty
    // list.
    inputs.managerCategoryID = "largeFiles";
    inputs.index = &index;
    EXPECT_EQ(visibleItems(inputs).size(), 21u);
}

TEST(ManagerFilters, AccessAgesOnAVirtualClock) {
    const Date now = dateFromUnixSeconds(1'700'000'000);
    // Takes fractions of a day so that cases can lie just short of a bound. The explicit cast is
    // needed because a duration counted in floating point does not convert implicitly to a clock's
    // whole ticks.
    auto daysAgo = [&](double days) {
        return std::optional<Date>(
            now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(days * 86400)));
    };
    using ManagerFilters::AccessAge;
    // A lower bound belongs to the older class: 6.99 days is last week and exactly 7 is not; the
    // same holds at 31 and 183 days. No date counts as the oldest class, and a date in the future
    // as the newest.
    struct Case {
        std::optional<Date> date;
        AccessAge age;
    } cases[] = {{daysAgo(6.99), AccessAge::lastWeek},   {daysAgo(7), AccessAge::oneMonth},
                 {daysAgo(30.9), AccessAge::oneMonth},   {daysAgo(31), AccessAge::sixMonths},
                 {daysAgo(182.9), AccessAge::sixMonths}, {daysAgo(183), AccessAge::oneYear},
                 {daysAgo(366), AccessAge::older},       {std::nullopt, AccessAge::older},
                 {now + 48h, AccessAge::lastWeek}};
    for (const auto& c : cases) EXPECT_EQ(ManagerFilters::accessAge(c.date, now), c.age);
    // These raw numbers are the ones in the age row ids, where age:4 is the oldest class. Numbers
    // past the last class give no value.
    EXPECT_EQ(ManagerFilters::accessAgeFromRaw(4), AccessAge::older);
    EXPECT_EQ(ManagerFilters::accessAgeFromRaw(5), std::nullopt);
    EXPECT_EQ(ManagerFilters::title(AccessAge::older), "More Than a Year Ago");
}

TEST(ManagerFilters, ApplicationRowsStoresVendorsAndOthers) {
    // Two applications share the vendor Zeta while Alpha has one, and the two stores have one
    // each. A vendor needs more than one application for its own row, whereas a store gets a row
    // for a single one.
    auto a = item("a", "A", 1, {"store:App Store", "vendor:Zeta"});
    auto b = item("b", "B", 1, {"vendor:Zeta", "store:macOS"});
    auto c = item("c", "C", 1, {"vendor:Alpha"});  // a vendor with one application
    auto d = item("d", "D", 1);
    std::vector<const CleanItem*> items{&a, &b, &c, &d};
    const auto rows = ManagerFilters::applicationRows(items);
    std::vector<std::string> rowIDs;
    for (const auto& row : rows) rowIDs.push_back(row.id);
    // The rows before the first header are present although no item here is unused, suspicious,
    // 32-bit or selected. In both sections the row for the rest comes last.
    EXPECT_EQ(rowIDs, (std::vector<std::string>{"all", "unused", "suspicious", "32bit", "selected", "header:Stores",
                                                "store:App Store", "store:macOS", "store:other", "header:Vendors",
                                                "vendor:Zeta", "vendor:other"}));
    const std::set<std::string> none;
    // Dereferences the row it finds, so it may be called only with ids of rows that filter.
    // Headers give null, as the last check shows.
    auto value = [&](const std::string& id) {
        return ManagerFilters::rowValue(*ManagerFilters::activeRow(rows, id), "uninstaller", items, none);
    };
    // Items c and d have no store. They are also the two counted under vendor:other, so Alpha's
    // application is not lost by having no row of its own.
    EXPECT_EQ(value("store:other"), "2");
    EXPECT_EQ(value("vendor:other"), "2");  // the lone vendor and the one without a vendor
    EXPECT_EQ(value("vendor:Zeta"), "2");
    EXPECT_EQ(value("all"), "4");
    EXPECT_EQ(ManagerFilters::activeRow(rows, "header:Stores"), nullptr);
}

TEST(ManagerFilters, FileRowsKindsSizesAgesAndSummedValues) {
    const Date now = dateFromUnixSeconds(1'700'000'000);
    // The video has all three properties; the document has neither a size tag nor a date. It adds
    // no row under sizes but does add age:4, because a missing date counts as oldest.
    auto video = item("v", "V", 2'000'000, {"kind:video", "size:average"});
    video.date = now - 24h;
    auto doc = item("d", "D", 1'000'000, {"kind:document"});
    std::vector<const CleanItem*> items{&video, &doc};
    const auto rows = ManagerFilters::fileRows(items, now);
    std::vector<std::string> rowIDs, titles;
    for (const auto& row : rows) {
        rowIDs.push_back(row.id);
        titles.push_back(row.title);
    }
    EXPECT_EQ(rowIDs,
              (std::vector<std::string>{"all", "selected", "header:By Kind", "kind:video", "kind:document",
                                        "header:By Size", "size:average", "header:By Access Date", "age:0", "age:4"}));
    // Position 6 is size:average, counted from zero with the headers included. Its title is not
    // the word in the tag.
    EXPECT_EQ(titles[6], "Small");
    // File lists show summed bytes, not counts: 2,000,000 and 1,000,000 give 3 MB. The selected
    // row adds only the items whose ids are passed, so an empty selection gives a zero size and d
    // alone gives 1 MB.
    EXPECT_EQ(ManagerFilters::rowValue(rows[0], "largeFiles", items, {}), "3 MB");
    EXPECT_EQ(ManagerFilters::rowValue(rows[1], "largeFiles", items, {}), "0 KB");
    EXPECT_EQ(ManagerFilters::rowValue(rows[1], "largeFiles", items, {"d"}), "1 MB");
    EXPECT_TRUE(ManagerFilters::rows("duplicates", items, now).empty());
}

TEST(ManagerFooter, NounsSummariesSizesAndTitles) {
    // Zero is written as a word with the plural, one takes the singular, and larger numbers take
    // the plural.
    EXPECT_EQ(ManagerFooter::summary(0, ManagerFooter::Noun::task), "No Tasks Selected");
    EXPECT_EQ(ManagerFooter::summary(1, ManagerFooter::Noun::update), "1 Update Selected");
    EXPECT_EQ(ManagerFooter::summary(12, ManagerFooter::Noun::application), "12 Applications Selected");
    EXPECT_EQ(ManagerFooter::summary(2, ManagerFooter::Noun::item), "2 Items Selected");

    ModuleDefinition cleanup = ModuleDefinition::placeholder(ModuleKind::cleanup);
    cleanup.managerActionTitle = "Clean Up";
    auto junk = category("junk", {{item("a", "A", 10), item("b", "B", 0)}});
    // The arguments are the module, the listed categories, the shown one, the selected items and
    // their ids. The list holds a copy of junk while the pointer leads to the original, so the
    // result must not depend on the pointer leading into the list.
    auto summary = ManagerFooter::make(cleanup, {junk}, &junk, {}, {});
    EXPECT_EQ(summary.text, "No Items Selected");
    EXPECT_EQ(summary.sizeText, "0 KB");
    EXPECT_EQ(summary.buttonTitle, "Clean Up");
    EXPECT_FALSE(summary.buttonEnabled);

    ModuleDefinition performance = ModuleDefinition::placeholder(ModuleKind::performance);
    // The callback reports how many items it was given, which reveals where they came from: the
    // two of the shown category while nothing is selected, then the single selected one.
    performance.actionTitleForSelection = [](const std::vector<CleanItem>& items) {
        return "Run " + std::to_string(items.size());
    };
    auto tasks = category("maintenance", {{item("t", "T"), item("u", "U")}});
    summary = ManagerFooter::make(performance, {tasks}, &tasks, {}, {});
    EXPECT_EQ(summary.text, "No Tasks Selected");
    EXPECT_FALSE(summary.showsSize);
    EXPECT_EQ(summary.buttonTitle, "Run 2");  // titled by the shown category's items
    summary = ManagerFooter::make(performance, {tasks}, &tasks, {item("t", "T")}, {"t"});
    EXPECT_EQ(summary.text, "1 Task Selected");
    EXPECT_FALSE(summary.showsSize);  // a selection without bytes shows no size
    EXPECT_EQ(summary.buttonTitle, "Run 1");
    EXPECT_TRUE(summary.buttonEnabled);

    auto updates = category("updater", {{item("u1", "U", 5)}});
    auto apps = category("uninstaller", {{item("a1", "A", 5)}});
    // A selection spanning updates and applications fits neither noun, so the text falls back to
    // the general one.
    summary = ManagerFooter::make(performance, {updates, apps}, &updates, {item("u1", "U", 5), item("a1", "A", 5)},
                                  {"u1", "a1"});
    EXPECT_EQ(summary.text, "2 Items Selected");
    // Selected only outside the listed categories: nothing counts.
    summary = ManagerFooter::make(performance, {updates}, &updates, {item("zz", "Z", 5)}, {"zz"});
    EXPECT_EQ(summary.count, 0);
    EXPECT_FALSE(summary.buttonEnabled);

    ModuleDefinition checkup = ModuleDefinition::placeholder(ModuleKind::checkup);
    // Under checkup the button closes the manager instead of starting work, so it is enabled even
    // with nothing selected.
    summary = ManagerFooter::make(checkup, {junk}, &junk, {}, {});
    EXPECT_EQ(summary.buttonTitle, "Done");
    EXPECT_TRUE(summary.buttonEnabled);
    EXPECT_TRUE(summary.closesManager);
}

TEST(ItemRowRules, BreadcrumbsExpansionAndColumns) {
    struct Case {
        const char* path;
        const char* crumb;
    } cases[] = {
        {"/Users/user/Library/Caches/Thumbnails/index.db", "user \u203A Library \u203A Caches \u203A Thumbnails"},
        {"/Library/Logs/system.log", "Library \u203A Logs"},
        {"/Users/notes.txt", "Users"},
        {"/notes.txt", ""},
        {"notes.txt", ""}};
    // The file name is dropped, and a leading Users folder too when a user's folder follows it. In
    // /Users/notes.txt no folder follows, so Users itself remains. A file at the root or without a
    // folder has no breadcrumb.
    for (const auto& c : cases) EXPECT_EQ(ItemRow::breadcrumb(c.path), c.crumb) << c.path;

    RowStyle plain;
    plain.groupsAppFiles = false;
    RowStyle apps;
    apps.groupsAppFiles = true;
    // The items differ by one property: one path, two paths, or resources without a path. An
    // ordinary row needs a second path to expand, while a row that groups application files
    // expands for a single path or for resources alone.
    auto one = item("1", "One");
    one.paths = {"/a"};
    auto two = one;
    two.paths.push_back("/b");
    auto resourcesOnly = item("r", "R");
    resourcesOnly.resources.push_back(AppResource{});
    EXPECT_FALSE(ItemRow::canExpand(one, plain));
    EXPECT_TRUE(ItemRow::canExpand(two, plain));
    EXPECT_TRUE(ItemRow::canExpand(one, apps));
    EXPECT_TRUE(ItemRow::canExpand(resourcesOnly, apps));
    // A row leaves an unknown size or date blank, unlike the footer, which writes out a zero size.
    EXPECT_EQ(ItemRow::sizeText(0), "");
    EXPECT_EQ(ItemRow::dateText(std::nullopt), "");
    RowStyle recommended;
    recommended.smartBadge = RowStyle::SmartBadge::recommended;
    // Item one is not recommended, so its badge is fully transparent, while badgeShown depends on
    // the style alone. Keeping these apart leaves the columns aligned between rows with and
    // without a visible badge.
    EXPECT_EQ(ItemRow::badgeOpacity(one, recommended), 0.0);  // keeps its place
    EXPECT_TRUE(ItemRow::badgeShown(recommended));
    EXPECT_EQ(ItemRow::badgeTooltip(one), "Review this recommendation before cleaning.");
}

TEST(SelectionControlRules, LabelsAndEntries) {
    auto on = item("on", "On");
    on.selectedByDefault = true;
    auto off = item("off", "Off");
    std::vector<const CleanItem*> items{&on, &off};
    // A selection is smart when it equals the set of items selected by default. An empty list is
    // not smart, even though its empty selection would match trivially.
    EXPECT_TRUE(SelectionControl::isSmart(items, {"on"}));
    EXPECT_FALSE(SelectionControl::isSmart(items, {"off"}));
    EXPECT_FALSE(SelectionControl::isSmart({}, {}));
    // When the default selection covers the whole list, both names would fit, and the fully
    // selected state wins with All.
    EXPECT_EQ(SelectionControl::label(true, SelectionState::mixed), "Smartly");
    EXPECT_EQ(SelectionControl::label(true, SelectionState::on), "All");
    EXPECT_EQ(SelectionControl::label(false, SelectionState::mixed), "Custom");
    EXPECT_EQ(SelectionControl::label(false, SelectionState::off), "None");

    // An entry is disabled when choosing it would change nothing. With nothing selected and no
    // smart state, that is deselecting.
    auto entries = SelectionControl::entries({}, false, SelectionState::off);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].enabled);   // Smartly
    EXPECT_TRUE(entries[1].enabled);   // Select All
    EXPECT_FALSE(entries[2].enabled);  // Deselect All
    // One item tagged recommended-keep adds a fourth entry in second place and moves the later
    // ones down, so position 2 is now selecting all. It is disabled because everything is
    // selected, and the first entry because the selection is already smart.
    auto keep = item("keep", "Keep", 0, {"recommended-keep"});
    entries = SelectionControl::entries({&keep}, true, SelectionState::on);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].title, "All but Recommended");
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_FALSE(entries[2].enabled);
}

TEST(ShowFilterRules, KindsInFixedOrderWithSizes) {
    // The document precedes the video in the data, yet Videos must come first in the menu. The
    // item without a kind counts towards the full size, 1000 + 2000 + 500, but gets no entry of
    // its own.
    auto dup = category("duplicates", {{item("d", "D", 1000, {"kind:document"}), item("v", "V", 2000, {"kind:video"})},
                                       {item("n", "N", 500)}});
    const auto entries = ShowFilterControl::menuItems(dup, std::string("video"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].title, "All Files");
    EXPECT_EQ(entries[0].detail, "4 KB");  // 3.5 KB, halves to even
    EXPECT_FALSE(entries[0].checked);
    EXPECT_TRUE(entries[1].isSeparator);
    EXPECT_EQ(entries[2].title, "Videos");
    EXPECT_TRUE(entries[2].checked);
    EXPECT_EQ(entries[3].title, "Documents");
    EXPECT_EQ(ShowFilterControl::valueTitle(std::nullopt), "All Files");
    EXPECT_EQ(ShowFilterControl::kindTitle("unknown"), "Other");
}

TEST(ThumbnailRules, KeyCropAndScaledSize) {
    // The path comes last and is taken unchanged. The size and the flag cannot contain the
    // separator, so a path that contains one still gives an unambiguous key.
    EXPECT_EQ(ImageThumbnails::cacheKey(160, true, "/p/a b.jpg"), "160|true|/p/a b.jpg");
    EXPECT_EQ(ImageThumbnails::cacheKey(1200, false, "rel"), "1200|false|rel");
    // The square has the shorter side and is centred, with halves rounded down: (160 - 107) / 2 =
    // 26.5 becomes 26. For the upright image the offset is (160 - 120) / 2 = 20 from the top.
    EXPECT_EQ(ImageThumbnails::squareCrop(QSize(160, 107)), QRect(26, 0, 107, 107));
    EXPECT_EQ(ImageThumbnails::squareCrop(QSize(120, 160)), QRect(0, 20, 120, 120));
    // The longer side is brought to the limit and the other follows: 3000 * 160 / 4000 = 120. An
    // image already within the limit keeps its size and is not enlarged.
    EXPECT_EQ(ImageThumbnails::scaledSize(QSize(4000, 3000), 160), QSize(160, 120));
    EXPECT_EQ(ImageThumbnails::scaledSize(QSize(100, 50), 160), QSize(100, 50));
    // The extension is compared without regard to case and read from the last path component, so a
    // folder named x.jpg does not make its content an image.
    EXPECT_TRUE(ImageThumbnails::isImagePath("/x/PHOTO.JPG"));
    EXPECT_FALSE(ImageThumbnails::isImagePath("/x/photo"));
    EXPECT_FALSE(ImageThumbnails::isImagePath("/x.jpg/readme"));
}

TEST(ImageFactsRules, ExifDates) {
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    // The text has no zone and is read as local time, so the zone has to be set before this call.
    // In POSIX notation CET-1 means one hour ahead of UTC without summer time, so 18:02:11 local
    // is 17:02:11 UTC, hence the 3600 seconds subtracted below.
    const auto date = ImageFacts::parseExifDate("2023:07:14 18:02:11");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(secondsSince1970(*date), 1689357731.0 - 3600);
    // Text in another format, a month out of range and empty text each give no date, rather than a
    // partly read or normalised one.
    EXPECT_FALSE(ImageFacts::parseExifDate("2023-07-14 18:02:11").has_value());
    EXPECT_FALSE(ImageFacts::parseExifDate("2023:13:14 18:02:11").has_value());
    EXPECT_FALSE(ImageFacts::parseExifDate("").has_value());
}

}  // namespace
}  // namespace sorvanto
