// The highlight tiles of a results screen: the shared rules (found-headline, fallback tiles, the
// cap of three, the lone tile's action) and each module's builder over small results.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "modules/checkup/CheckupModule.h"
#include "ui/flow/ResultHighlights.h"
#include "platform/SizeFormat.h"

namespace sorvanto {
namespace {

namespace RH = ResultHighlights;

// Sizes are decimal, which the literal titles rely on: 1740 * MB has to print as "1.74 GB" and 5 *
// GB as "5 GB". Powers of 1024 would break those expectations.
constexpr std::int64_t GB = 1'000'000'000;
constexpr std::int64_t MB = 1'000'000;
constexpr std::int64_t KB = 1'000;

// The defaults make an item of zero bytes that is not selected by default and has no tags or
// paths, so a bare item("a") pushes a tile towards its count form. The name repeats the id, and
// the icon path is built from the id, so file(id) below gives the icon to expect for item(id).
CleanItem item(const std::string& id, std::int64_t size = 0, bool byDefault = false, std::set<std::string> tags = {},
               std::vector<std::string> paths = {}) {
    CleanItem i;
    i.id = id;
    i.name = id;
    i.size = size;
    i.selectedByDefault = byDefault;
    i.tags = std::move(tags);
    i.paths = std::move(paths);
    i.icon = ItemIcons::File{"/icons/" + id};
    return i;
}

// An empty title is replaced by the id plus " title", so group("g", ...) is titled "g title" and a
// group with a blank title cannot be made through this helper. The icon is a symbol named after
// the id, which lets a test tell which groups lent their icons to a tile.
CleanGroup group(const std::string& id, std::vector<CleanItem> items, const std::string& title = "",
                 std::optional<std::string> subtitle = std::nullopt) {
    CleanGroup g;
    g.id = id;
    g.title = title.empty() ? id + " title" : title;
    g.subtitle = std::move(subtitle);
    g.icon = ItemIcons::Symbol{id + ".icon"};
    g.items = std::move(items);
    return g;
}

// Title and summary fall back to texts derived from the id, as in "w title" and "w summary". The
// note is left unset; tests that need one assign it afterwards.
CleanCategory category(const std::string& id, std::vector<CleanGroup> groups, const std::string& title = "",
                       const std::string& summary = "") {
    CleanCategory c;
    c.id = id;
    c.title = title.empty() ? id + " title" : title;
    c.summary = summary.empty() ? id + " summary" : summary;
    c.symbol = id + ".symbol";
    c.groups = std::move(groups);
    return c;
}

// Categories keep the order they are passed in. Several tests pass them in an order that differs
// from the expected tiles, to show that the builder decides the order.
ScanResult result(std::vector<CleanCategory> categories) {
    ScanResult r;
    r.categories = std::move(categories);
    return r;
}

// These two return the common ItemIcon type, so expected icon lists can mix symbols and files and
// be compared as whole vectors.
ItemIcon symbolIcon(const std::string& name) { return ItemIcons::Symbol{name}; }
ItemIcon file(const std::string& id) { return ItemIcons::File{"/icons/" + id}; }

// Tile order is kept, so comparing this list checks which tiles were made and in what sequence in
// a single assertion.
std::vector<std::string> ids(const std::vector<ResultHighlight>& tiles) {
    std::vector<std::string> out;
    for (const auto& tile : tiles) out.push_back(tile.id);
    return out;
}

// Unlike the tile's own itemIDs(), which returns a set, this keeps order and repeats, so it also
// shows how a builder joined the items of several groups.
std::vector<std::string> itemIDs(const ResultHighlight& tile) {
    std::vector<std::string> out;
    for (const auto& i : tile.items) out.push_back(i.id);
    return out;
}

// A definition of a module with a fixed action title, optionally one that depends on the items
// (it names how many and which items it was given).
ModuleDefinition definition(ModuleKind kind, const std::string& action, bool bySelection = false) {
    ModuleDefinition d = ModuleDefinition::placeholder(kind);
    d.module = kind;
    d.actionTitle = action;
    if (bySelection) {
        // The ids are appended in the order the items arrive. A title such as "Act on a c"
        // therefore shows both which items passed the selection filter and that they came in tile
        // order.
        d.actionTitleForSelection = [](const std::vector<CleanItem>& items) {
            std::string title = "Act on";
            for (const auto& i : items) title += " " + i.id;
            return title;
        };
    }
    return d;
}

// ---- Shared rules ----

TEST(ResultHighlightsTest, FoundHeadlineHasASizeFormAndACountForm) {
    // The size decides the form: above zero the size is shown and the count is ignored, while zero
    // or a negative size falls back to the count. One byte is already enough for the size form;
    // its expected text comes from the formatter, so the wording of tiny sizes is not fixed here.
    const struct {
        std::int64_t size;
        std::int64_t count;
        std::string expected;
    } cases[] = {
        {0, 4, "4 Caches Found"},
        {-5, 2, "2 Caches Found"},
        {1, 4, SizeFormat::standard(1) + " of Caches Found"},
        {5 * GB, 7, "5 GB of Caches Found"},
    };
    for (const auto& c : cases) EXPECT_EQ(RH::found(c.size, c.count, "Caches"), c.expected) << c.size;
}

TEST(ResultHighlightsTest, CategoryLookupGivesTheFirstWithTheId) {
    auto first = category("dup", {group("a", {item("1")})}, "First");
    auto second = category("dup", {group("b", {item("2")})}, "Second");
    const auto r = result({category("other", {}), first, second});
    // The assertion on the pointer stops the test before the next line dereferences it. An id that
    // is not in the result gives a null pointer, so callers have to check before use.
    ASSERT_NE(RH::category(r, "dup"), nullptr);
    EXPECT_EQ(RH::category(r, "dup")->title, "First");
    EXPECT_EQ(RH::category(r, "missing"), nullptr);
}

TEST(ResultHighlightsTest, UnknownCategoriesFallBackToOneTilePerCategoryAtMostThreeEachWithTheAction) {
    // Four categories go in so that the cap of three has one to drop, "z". The first has three
    // groups, one more than the icon row has room for, and sizes of 10, 0 and 5, which add up to
    // the 15 in its title.
    const auto r =
        result({category("w", {group("g1", {item("a", 10)}), group("g2", {item("b", 0)}), group("g3", {item("c", 5)})}),
                category("x", {group("only", {item("d", 0), item("e", 0)})}),
                category("y", {group("g", {item("f", 1)})}), category("z", {group("g", {item("g", 1)})})});
    // None of these ids is one the Cleanup builder knows, so it yields no tiles of its own and the
    // fallback takes over.
    const auto tiles = RH::make(definition(ModuleKind::cleanup, "Clean"), {"a"}, false, r);
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"w", "x", "y"}));

    const auto& w = tiles[0];
    EXPECT_EQ(w.categoryID, "w");
    // A fallback tile stands for a whole category, so it names no group. Tiles made from one group
    // do carry a group id.
    EXPECT_FALSE(w.groupID);
    EXPECT_EQ(w.title, SizeFormat::standard(15) + " of w title Found");
    EXPECT_EQ(w.description, "w summary");
    // Items of all the category's groups are joined in group order, including "b", which has no
    // bytes and adds nothing to the title's size.
    EXPECT_EQ(itemIDs(w), (std::vector<std::string>{"a", "b", "c"}));
    // The category symbol and the first two groups' icons.
    EXPECT_EQ(w.icons, (std::vector<ItemIcon>{symbolIcon("w.symbol"), symbolIcon("g1.icon"), symbolIcon("g2.icon")}));
    // The definition has no title for a selection, so the fixed one is used although "a" is
    // selected.
    EXPECT_EQ(w.actionTitle, std::optional<std::string>("Clean"));
    EXPECT_FALSE(w.isStatus);

    // One group: two icons; nothing sized: the count form.
    EXPECT_EQ(tiles[1].icons, (std::vector<ItemIcon>{symbolIcon("x.symbol"), symbolIcon("only.icon")}));
    // Both items are zero bytes, so the sum is 0 and the headline switches to counting: 2 items.
    EXPECT_EQ(tiles[1].title, "2 x title Found");
    // With several tiles on screen the fallback still gives an action to each one. This differs
    // from the modules' own tiles, where a missing action is filled in just when the tile is
    // alone.
    for (const auto& tile : tiles) EXPECT_TRUE(tile.actionTitle.has_value()) << tile.id;

    // Modules without a builder of their own get the fallback too.
    for (auto kind : {ModuleKind::checkup, ModuleKind::spaceMap, ModuleKind::myTools, ModuleKind::myActivity}) {
        EXPECT_EQ(ids(RH::make(definition(kind, "Run"), {}, false, r)), (std::vector<std::string>{"w", "x", "y"}));
    }
    // An empty scan is valid input and gives an empty list, so code that displays the tiles must
    // cope with having none.
    EXPECT_TRUE(RH::make(definition(ModuleKind::cleanup, "Clean"), {}, false, ScanResult{}).empty());
}

TEST(ResultHighlightsTest, FallbackActionTitleIsComputedFromTheSelectedItemsOfTheCategory) {
    const auto r =
        result({category("c1", {group("g", {item("a"), item("b")})}), category("c2", {group("g", {item("c")})})});
    // The one selection set covers the whole result and is narrowed per category: c1 holds a and
    // b, of which b is selected, and c2 holds c. "stale" matches no item and drops out without
    // leaving a trace in a title.
    const auto tiles = RH::categories(r, definition(ModuleKind::myTools, "Run", true), {"b", "c", "stale"});
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].actionTitle, std::optional<std::string>("Act on b"));
    EXPECT_EQ(tiles[1].actionTitle, std::optional<std::string>("Act on c"));
}

TEST(ResultHighlightsTest, ABuilderWithMoreThanThreeTilesKeepsItsFirstThreeInItsOwnOrder) {
    // The input is chosen to give six tiles, twice the cap, from three categories.
    const auto r = result({category("malware", {group("m", {item("t", 1, true, {"threat"})})}),
                           category("privacy", {group("safari", {item("s", 5)}), group("recentItems", {item("r")}),
                                                group("firefox", {item("f", 3)}), group("wifi", {item("n")})}),
                           category("permissions", {group("camera", {item("p")})})});
    // Calling the builder directly shows its full list. The cut to three happens in make, so a
    // builder must put its most important tiles first.
    EXPECT_EQ(ids(RH::protection(r, true)),
              (std::vector<std::string>{"malware", "safari", "recentItems", "firefox", "wifi", "permissions"}));
    EXPECT_EQ(ids(RH::make(definition(ModuleKind::protection, "Remove"), {}, true, r)),
              (std::vector<std::string>{"malware", "safari", "recentItems"}));
}

TEST(ResultHighlightsTest, ALoneTileGetsTheActionOfTheSelectedItemsAmongItsOwn) {
    // Clutter's downloads tile has no action of its own.
    const auto r = result({category("downloads", {group("g", {item("a", 10), item("b", 20), item("c", 30)})})});
    // The selection is a set and also holds an id the tile doesn't own. The title follows the
    // tile's item order and skips both "b", which is not selected, and "elsewhere", which is not
    // in the tile.
    const auto tiles = RH::make(definition(ModuleKind::clutter, "Remove", true), {"c", "a", "elsewhere"}, false, r);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].actionTitle, std::optional<std::string>("Act on a c"));

    // A fixed title when the module has no title for a selection.
    EXPECT_EQ(RH::make(definition(ModuleKind::clutter, "Remove"), {}, false, r)[0].actionTitle,
              std::optional<std::string>("Remove"));

    // A lone tile that has its own action keeps it.
    const auto junk = result({category("systemJunk", {})});
    EXPECT_EQ(RH::make(definition(ModuleKind::cleanup, "Other"), {}, false, junk)[0].actionTitle,
              std::optional<std::string>("Clean"));

    // Two tiles: neither gets one.
    const auto two = result(
        {category("downloads", {group("g", {item("a", 10)})}), category("largeFiles", {group("g", {item("b", 10)})})});
    // Both items are selected here, so the missing action comes from there being two tiles and not
    // from an empty selection.
    for (const auto& tile : RH::make(definition(ModuleKind::clutter, "Remove"), {"a", "b"}, false, two))
        EXPECT_FALSE(tile.actionTitle) << tile.id;
}

TEST(ResultHighlightsTest, ALoneStatusTileOffersNoAction) {
    // The scan is marked as having run and the result holds no categories, which leaves the "safe"
    // tile as the only one. It would qualify for the lone tile's action if status tiles were not
    // left out of that rule.
    const auto tiles = RH::make(definition(ModuleKind::protection, "Remove"), {}, true, result({}));
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].id, "malwareSafe");
    EXPECT_TRUE(tiles[0].isStatus);
    EXPECT_FALSE(tiles[0].actionTitle);
}

TEST(ResultHighlightsTest, ItemIDsHoldARepeatedIdOnce) {
    ResultHighlight tile;
    // The tile's item vector keeps the repeat; the set returned by itemIDs() is what removes it.
    // Code that counts through items and code that counts through itemIDs() can therefore
    // disagree.
    tile.items = {item("a"), item("b"), item("a")};
    EXPECT_EQ(tile.itemIDs(), (std::set<std::string>{"a", "b"}));
}

// ---- Cleanup ----

TEST(CleanupHighlightsTest, TheSystemJunkHeadlineShowsTheSelectedSizeOrElseTheWhole) {
    // The sizes are 2 + 3 + 1 + 0 GB, so the whole is 6 GB. No item is selected by default, which
    // is why an empty selection counts everything here.
    const auto r = result(
        {category("systemJunk", {group("userCaches", {item("a", 2 * GB), item("b", 3 * GB)}),
                                 group("languageFiles", {item("c", 1 * GB)}), group("userLogs", {item("d", 0)})})});
    const struct {
        std::set<std::string> selection;
        std::string title;
    } cases[] = {
        {{}, "6 GB of System Junk Found"},    {{"elsewhere"}, "6 GB of System Junk Found"},
        {{"d"}, "6 GB of System Junk Found"},  // zero bytes selected
        {{"b"}, "3 GB of System Junk Found"}, {{"a", "c"}, "3 GB of System Junk Found"},
    };
    // What matters is the number of selected bytes, not whether something is selected: "d" is a
    // real item, but its 0 bytes would make a useless headline, so the whole 6 GB is shown.
    // Selecting a and c gives 2 + 1 = 3 GB.
    for (const auto& c : cases) {
        const auto tiles = RH::cleanup(r, c.selection);
        ASSERT_FALSE(tiles.empty());
        EXPECT_EQ(tiles[0].title, c.title);
    }
    const auto headline = RH::cleanup(r, {})[0];
    EXPECT_EQ(headline.id, "systemJunk");
    EXPECT_EQ(headline.categoryID, "systemJunk");
    EXPECT_FALSE(headline.groupID);
    EXPECT_EQ(headline.description, "Clean up all of the unneeded files generated by your system and applications.");
    // There are three groups but just the first two lend an icon, after the category's own symbol,
    // so "userLogs" is missing from the row.
    EXPECT_EQ(headline.icons, (std::vector<ItemIcon>{symbolIcon("systemJunk.symbol"), symbolIcon("userCaches.icon"),
                                                     symbolIcon("languageFiles.icon")}));
    EXPECT_EQ(headline.actionTitle, std::optional<std::string>("Clean"));
    // The tile holds all items of the category in group order, including the zero-byte one,
    // whatever part of them the title's size covers.
    EXPECT_EQ(itemIDs(headline), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// With nothing ticked the headline tile counts what the results offer, as the module's headline
// does: never an item left for the user to decide (the administrator's package downloads).
TEST(CleanupHighlightsTest, WithNothingSelectedTheHeadlineTileCountsWhatIsOffered) {
    // Two items are selected by default, 82 MB and 0 bytes, and the 1740 MB one is not. Counting
    // everything would give 1.82 GB, so a title of 82 MB proves that the defaults were used.
    const auto r = result({category(
        "systemJunk", {group("userCaches", {item("cache", 82 * MB, true)}),
                       group("systemCaches", {item("packages", 1740 * MB, false), item("fonts", 0, true)})})});
    EXPECT_EQ(RH::cleanup(r, {})[0].title, "82 MB of System Junk Found");
    // An explicit selection replaces the defaults instead of adding to them: the result is 1740 MB
    // alone, without the 82 MB of "cache".
    EXPECT_EQ(RH::cleanup(r, {"packages"})[0].title, "1.74 GB of System Junk Found") << "what is ticked counts";
}

TEST(CleanupHighlightsTest, ReviewKindsAndTrashRankAheadOfLargerCaches) {
    // Sizes run against the expected order on purpose: the largest group, 5 GB of caches, has to
    // end up last and the 100 MB trash has to come right after the headline.
    const auto r = result({category("systemJunk", {group("userCaches", {item("cache", 5 * GB)}),
                                                   group("languageFiles", {item("lang", 1 * GB)}),
                                                   group("xcodeJunk", {item("xcode", 2 * GB)})}),
                           category("trashBins", {group("t", {item("trash", 100 * MB)})})});
    // Rank is compared before size. Within the same rank the larger group leads, so xcodeJunk with
    // 2 GB precedes languageFiles with 1 GB although it comes later in the category.
    EXPECT_EQ(ids(RH::cleanup(r, {})),
              (std::vector<std::string>{"systemJunk", "trashBins", "xcodeJunk", "languageFiles", "userCaches"}));
    // After the cut the 5 GB of caches has no tile of its own, but its bytes are still part of the
    // systemJunk headline.
    EXPECT_EQ(ids(RH::make(definition(ModuleKind::cleanup, "Clean"), {}, false, r)),
              (std::vector<std::string>{"systemJunk", "trashBins", "xcodeJunk"}));
}

TEST(CleanupHighlightsTest, WithoutSystemJunkTrashComesBeforeMailAttachments) {
    // Mail is listed first and is far larger, so neither input order nor size can explain the
    // trash coming first.
    const auto r = result({category("mailAttachments", {group("m", {item("mail", 5 * GB)})}, "Mail Attachments"),
                           category("trashBins", {group("t", {item("trash", 1 * MB)})}, "Trash Bins")});
    const auto tiles = RH::cleanup(r, {});
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"trashBins", "mailAttachments"}));
    EXPECT_EQ(tiles[0].title, "1 MB of Trash Bins Found");
    EXPECT_EQ(tiles[0].description, "Files you deleted keep taking up space until the Trash is emptied.");
    // The trash tile shows the category symbol alone, without the group icon that the systemJunk
    // headline would add.
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("trashBins.symbol")}));
    EXPECT_EQ(tiles[0].categoryID, "trashBins");
    EXPECT_FALSE(tiles[0].groupID);
    // An action is missing here because the builder is called directly and gives these tiles none.
    // Through make, a trash tile that stood alone would receive the module's action.
    EXPECT_FALSE(tiles[0].actionTitle);
    EXPECT_EQ(tiles[1].description, "Local copies of your mail attachments. Review them before removing anything.");
}

TEST(CleanupHighlightsTest, GroupTilesNameDescribeAndPointAtTheirGroup) {
    const struct {
        CleanGroup group;
        std::string title;
        std::string description;
    } cases[] = {
        // The universal binaries group is named for what is removed, whatever its own title.
        {group("universalBinaries", {item("u", 2 * GB)}, "Universal Binaries"), "2 GB of Extra Binaries Found",
         "Your apps carry code for more than one kind of processor. Your computer only needs its own."},
        // A group of nothing sized counts its items.
        {group("brokenPreferences", {item("p1"), item("p2"), item("p3")}, "Broken Preferences"),
         "3 Broken Preferences Found", "Settings files of apps that are no longer on your computer."},
        // The kind is the part before the first ":".
        {group("iosBackups:broken", {item("i", 3 * GB)}, "Broken Backups"), "3 GB of Broken Backups Found",
         "Old backups of your iPhone and iPad. Remove the ones you no longer need."},
        {group("systemCaches", {item("s", 4 * MB)}, "System Caches"), "4 MB of System Caches Found",
         "Temporary files apps keep to work faster. They are recreated when needed."},
        {group("systemLogs", {item("l", 4 * MB)}, "System Logs"), "4 MB of System Logs Found",
         "Records of app and system activity that are rarely needed."},
        // Unknown kinds: the subtitle, else nothing.
        {group("oddities", {item("o", 1 * MB)}, "Oddities", "Odd things."), "1 MB of Oddities Found", "Odd things."},
        {group("unnamed", {item("n", 1 * MB)}, "Unnamed"), "1 MB of Unnamed Found", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group.id);
        // The group is placed alone in systemJunk, so the result is exactly two tiles: the
        // headline at index 0 and the group's own tile at index 1, which is the one examined.
        const auto tiles = RH::cleanup(result({category("systemJunk", {c.group})}), {});
        ASSERT_EQ(tiles.size(), 2u);
        const auto& tile = tiles[1];
        EXPECT_EQ(tile.title, c.title);
        EXPECT_EQ(tile.description, c.description);
        // The full group id is kept as tile id and group id, including any part after the colon,
        // as in "iosBackups:broken". The shortened kind serves for looking up the description.
        EXPECT_EQ(tile.id, c.group.id);
        EXPECT_EQ(tile.groupID, std::optional<std::string>(c.group.id));
        EXPECT_EQ(tile.categoryID, "systemJunk");
        // A group tile shows its group's icon and not the category symbol, so it can be told apart
        // from the headline above it.
        EXPECT_EQ(tile.icons, (std::vector<ItemIcon>{c.group.icon}));
        EXPECT_EQ(itemIDs(tile).size(), c.group.items.size());
        EXPECT_FALSE(tile.actionTitle);
    }
}

TEST(CleanupHighlightsTest, EqualRankAndSizeKeepGroupOrderThenMailAttachments) {
    // Sizes tie in pairs, 5 with 5 and 9 with 9, so the order within each pair can come just from
    // the input. An unstable sort could swap them and make the tiles change places between runs.
    const auto r =
        result({category("systemJunk", {group("languageFiles", {item("a", 5)}), group("xcodeJunk", {item("b", 5)}),
                                        group("userLogs", {item("c", 9)}), group("userCaches", {item("d", 9)})}),
                category("mailAttachments", {group("m", {item("m", 5)})})});
    // Mail attachments, also 5 bytes, follow the two review groups of equal size but stay ahead of
    // logs and caches that are larger at 9 bytes.
    EXPECT_EQ(ids(RH::cleanup(r, {})), (std::vector<std::string>{"systemJunk", "languageFiles", "xcodeJunk",
                                                                 "mailAttachments", "userLogs", "userCaches"}));
}

TEST(CleanupHighlightsTest, KindsAndDescriptionsTable) {
    // The kind ends at the first colon, so "a:b:c" gives "a" and not "a:b". An id without a colon
    // is its own kind, and an empty id gives an empty kind.
    EXPECT_EQ(RH::cleanupKind("iosBackups:broken"), "iosBackups");
    EXPECT_EQ(RH::cleanupKind("a:b:c"), "a");
    EXPECT_EQ(RH::cleanupKind("userCaches"), "userCaches");
    EXPECT_EQ(RH::cleanupKind(""), "");
    // The exact count makes adding or removing a review group a deliberate change, since
    // membership moves a group's tile ahead of larger caches and logs.
    EXPECT_EQ(RH::cleanupReviewGroups().size(), 8u);
    EXPECT_FALSE(RH::cleanupReviewGroups().count("userCaches"));
    for (const auto& kind : {"deletedUsers", "brokenLoginItems", "brokenLaunchAgents"})
        EXPECT_TRUE(RH::cleanupReviewGroups().count(kind)) << kind;
    EXPECT_EQ(
        RH::cleanupDescription("deletedUsers"),
        std::optional<std::string>("Home folders of deleted user accounts still take up space on your computer."));
    EXPECT_EQ(RH::cleanupDescription("brokenLoginItems"),
              std::optional<std::string>("Login items that point to apps that are no longer on your computer."));
    EXPECT_EQ(RH::cleanupDescription("brokenLaunchAgents"),
              std::optional<std::string>("Background jobs whose program is no longer on your computer."));
    EXPECT_EQ(RH::cleanupDescription("xcodeJunk"),
              std::optional<std::string>(
                  "Your Xcode has generated a significant amount of derived data. Remove it to free up space."));
    EXPECT_EQ(RH::cleanupDescription("languageFiles"),
              std::optional<std::string>(
                  "Translations of your apps into languages you don't use. Apps stay signed and keep working."));
    // The lookup expects a kind, not a group id: "iosBackups:broken" finds nothing, although its
    // kind has a text. Callers have to go through cleanupKind first or the description falls back
    // to the group's subtitle.
    EXPECT_FALSE(RH::cleanupDescription("iosBackups:broken"));
    EXPECT_FALSE(RH::cleanupDescription("other"));
}

// ---- Protection ----

TEST(ProtectionHighlightsTest, MalwareTileByWhatTheScanFound) {
    // The cases form a ladder: a threat outranks suspicious items, and those outrank "safe". In
    // the first case one threat and one suspicious item give "1 Threat Found", so the lower level
    // is not added to the count. Untagged items such as "x" count towards neither.
    const struct {
        const char* name;
        std::vector<CleanItem> items;
        std::string title;
        std::string description;
        bool action;
        bool status;
    } cases[] = {
        {"one threat",
         {item("t", 1, true, {"threat"}), item("s", 1, false, {"suspicious"})},
         "1 Threat Found",
         "Remove the malicious software found on your computer to keep it safe.",
         true,
         false},
        {"threats",
         {item("t1", 1, true, {"threat"}), item("t2", 1, true, {"threat"})},
         "2 Threats Found",
         "Remove the malicious software found on your computer to keep it safe.",
         true,
         false},
        {"one suspicious",
         {item("s", 1, false, {"suspicious"}), item("x")},
         "1 Suspicious Item Found",
         "These items look unusual. Review them before removing anything.",
         false,
         false},
        {"suspicious",
         {item("s1", 1, false, {"suspicious"}), item("s2", 1, false, {"suspicious"})},
         "2 Suspicious Items Found",
         "These items look unusual. Review them before removing anything.",
         false,
         false},
        {"neither",
         {item("x")},
         "Your Computer Is Safe",
         "A malware scan did not find any threats or vulnerabilities.",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two empty groups are added to check the icon row: an empty group still lends its icon,
        // and the third group is cut.
        const auto r = result({category("malware", {group("g1", c.items), group("g2", {}), group("g3", {})})});
        // Once a malware category is present its contents alone decide the tile, so both values of
        // the scanned flag have to give the same outcome.
        for (bool scanned : {false, true}) {
            const auto tiles = RH::protection(r, scanned);
            ASSERT_EQ(tiles.size(), 1u);
            const auto& tile = tiles[0];
            EXPECT_EQ(tile.title, c.title);
            EXPECT_EQ(tile.description, c.description);
            EXPECT_EQ(tile.actionTitle.has_value(), c.action);
            if (c.action) {
                EXPECT_EQ(*tile.actionTitle, "Remove");
            }
            EXPECT_EQ(tile.isStatus, c.status);
            EXPECT_EQ(tile.categoryID, "malware");
            if (c.status) {
                EXPECT_EQ(tile.id, "malwareSafe");
                // The "neither" case does contain an item, yet the status tile carries none, so
                // nothing can be selected or acted on from a tile that reports that all is well.
                EXPECT_TRUE(tile.items.empty());
                EXPECT_EQ(tile.icons, (std::vector<ItemIcon>{symbolIcon("ladybug.fill")}));
            } else {
                EXPECT_EQ(tile.id, "malware");
                // The tile holds all items of the category, including those its title leaves out:
                // "1 Suspicious Item Found" comes with two items.
                EXPECT_EQ(tile.items.size(), c.items.size());
                EXPECT_EQ(tile.icons, (std::vector<ItemIcon>{symbolIcon("malware.symbol"), symbolIcon("g1.icon"),
                                                             symbolIcon("g2.icon")}));
            }
        }
    }
}

TEST(ProtectionHighlightsTest, WithoutAMalwareCategoryOnlyAScanThatRanReportsSafe) {
    const auto privacy = category("privacy", {group("wifi", {item("n")})});
    // Without a malware category and without a scan there is nothing to report, and claiming that
    // the computer is safe would be untrue. The flag is what separates "scanned and found nothing"
    // from "did not scan".
    EXPECT_EQ(ids(RH::protection(result({privacy}), false)), (std::vector<std::string>{"wifi"}));
    const auto tiles = RH::protection(result({privacy}), true);
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"malwareSafe", "wifi"}));
    EXPECT_EQ(tiles[0].title, "Your Computer Is Safe");
    // The tile names the malware category although this result doesn't contain one, so looking
    // that category up in the result gives a null pointer.
    EXPECT_EQ(tiles[0].categoryID, "malware");
    EXPECT_TRUE(tiles[0].isStatus);
    EXPECT_FALSE(tiles[0].actionTitle);
}

TEST(ProtectionHighlightsTest, AloneTheSuspiciousTileGetsTheModulesActionForItsSelectedItems) {
    const auto r = result({category(
        "malware", {group("g", {item("s1", 1, false, {"suspicious"}), item("s2", 1, false, {"suspicious"})})})});
    // The builder leaves suspicious items without an action, but make adds the module's one when
    // the tile is alone, here limited to "s2" since "s1" is not selected.
    const auto tiles = RH::make(definition(ModuleKind::protection, "Remove", true), {"s2"}, false, r);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].actionTitle, std::optional<std::string>("Act on s2"));
}

TEST(ProtectionHighlightsTest, PrivacyTilesLargestBrowserThenRecentItemsThenOtherBrowsersThenWifi) {
    // The groups are shuffled so that each place in the expected order has to be earned. The 99 GB
    // "notABrowser" group would lead if size alone mattered, and the second "wifi" group checks
    // that a repeated id is passed over.
    const auto r = result({category(
        "privacy",
        {group("wifi", {item("w1"), item("w2")}), group("firefox", {item("f", 2 * MB)}, "Firefox"),
         group("recentItems", {item("r1", 0, false, {}, {"/a", "/b"}), item("r2", 0, false, {}, {"/c"})}),
         group("browser:edge", {item("e", 0), item("e2", 0)}, "Edge"), group("safari", {item("s", 9 * MB)}, "Safari"),
         group("notABrowser", {item("x", 99 * GB)}), group("wifi", {item("ignored")})})});
    const auto tiles = RH::protection(r, false);
    // Safari leads with 9 MB, then recent items split the browsers, with Firefox at 2 MB and Edge
    // at 0 after them. "browser:edge" is accepted as a browser by its prefix; "notABrowser" gets
    // no tile.
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"safari", "recentItems", "firefox", "browser:edge", "wifi"}));

    EXPECT_EQ(tiles[0].title, "9 MB of Safari Browsing Data Found");
    EXPECT_EQ(tiles[0].description, "Remove your browser data to free up space and improve your privacy.");
    EXPECT_EQ(tiles[0].actionTitle, std::optional<std::string>("Remove"));
    EXPECT_EQ(tiles[0].groupID, std::optional<std::string>("safari"));
    EXPECT_EQ(tiles[0].categoryID, "privacy");
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("safari.icon")}));

    // Each path of a recent item is one list.
    EXPECT_EQ(tiles[1].title, "3 Recent Items Lists Found");
    EXPECT_EQ(tiles[1].description, "Remove the traces of your recent activities by cleaning up these lists.");
    EXPECT_EQ(tiles[1].actionTitle, std::optional<std::string>("Remove"));

    EXPECT_EQ(tiles[2].title, "2 MB of Firefox Browsing Data Found");
    // A browser group of 0 bytes counts its items.
    EXPECT_EQ(tiles[3].title, "2 Edge Privacy Items Found");

    // The first Wi-Fi group only.
    EXPECT_EQ(tiles[4].title, "2 Wi-Fi Networks Found");
    EXPECT_EQ(tiles[4].description, "Forget the networks you no longer use to keep your connections private.");
    EXPECT_FALSE(tiles[4].actionTitle);
    EXPECT_EQ(itemIDs(tiles[4]), (std::vector<std::string>{"w1", "w2"}));
}

TEST(ProtectionHighlightsTest, OneOfAKindIsCountedInTheSingular) {
    // Singular and plural differ within the phrase and not just at its end ("Lists Found" against
    // "List Found"), so each kind of tile needs its own pair of wordings.
    const struct {
        ScanResult scan;
        std::string title;
    } cases[] = {
        {result({category("privacy", {group("recentItems", {item("r1", 0, false, {}, {"/a"})})})}),
         "1 Recent Items List Found"},
        {result({category("privacy", {group("wifi", {item("w1")})})}), "1 Wi-Fi Network Found"},
        {result({category("privacy", {group("firefox", {item("f", 0)}, "Firefox")})}), "1 Firefox Privacy Item Found"},
        {result({category("permissions", {group("camera", {item("a")})})}), "1 Application Permission Found"},
    };
    for (const auto& c : cases) {
        const auto tiles = RH::protection(c.scan, false);
        ASSERT_EQ(tiles.size(), 1u) << c.title;
        EXPECT_EQ(tiles[0].title, c.title);
    }
}

// A browser tile names every browser its items act on, or none: never one browser over another's
// data.
TEST(ProtectionHighlightsTest, ABrowserTileNamesOnlyTheBrowserItsItemsBelongTo) {
    // Makes an item whose action text names the browser it acts on, as in
    // "privacy|org.mozilla.firefox|history". The tile has to read the browser from there, because
    // the group's title says "Firefox" in all the cases below.
    auto of = [](const std::string& id, const std::string& browser, std::int64_t size) {
        auto made = item(id, size);
        made.action = ItemActions::Custom{"privacy|" + browser + "|history"};
        return made;
    };
    // Mixed items lose the name but keep their total: 2 MB of Firefox and 1 MB of Chromium give "3
    // MB of Browsing Data Found". An identifier that is not recognised also removes the name,
    // since its data can't be credited to Firefox.
    const struct {
        const char* name;
        std::vector<CleanItem> items;
        std::string title;
    } cases[] = {
        {"one browser",
         {of("f1", "org.mozilla.firefox", 2 * MB), of("f2", "org.mozilla.firefox", MB)},
         "3 MB of Firefox Browsing Data Found"},
        {"two browsers",
         {of("f", "org.mozilla.firefox", 2 * MB), of("c", "org.chromium.Chromium", MB)},
         "3 MB of Browsing Data Found"},
        {"two browsers, no bytes",
         {of("f", "org.mozilla.firefox", 0), of("c", "org.chromium.Chromium", 0)},
         "2 Privacy Items Found"},
        {"an unknown one beside",
         {of("f", "org.mozilla.firefox", MB), of("x", "com.example.Unknown", MB)},
         "2 MB of Browsing Data Found"},
    };
    for (const auto& c : cases) {
        const auto tiles = RH::protection(result({category("privacy", {group("firefox", c.items, "Firefox")})}), false);
        ASSERT_EQ(tiles.size(), 1u) << c.name;
        EXPECT_EQ(tiles[0].title, c.title) << c.name;
    }
}

TEST(ProtectionHighlightsTest, BrowsersOfEqualSizeKeepTheirGroupOrder) {
    // All three tie at 5 bytes and are listed in reverse alphabetical rank of familiarity, so an
    // expected order equal to the input order shows that ties are left as they were.
    const auto r = result({category("privacy", {group("browser:b", {item("b", 5)}), group("firefox", {item("f", 5)}),
                                                group("safari", {item("s", 5)})})});
    EXPECT_EQ(ids(RH::protection(r, false)), (std::vector<std::string>{"browser:b", "firefox", "safari"}));
}

TEST(ProtectionHighlightsTest, PermissionsTileCountsTheCategorysItems) {
    // The count runs across groups, 2 + 1 = 3, and the tile is for the category as a whole, so its
    // single icon is the category symbol and not one from a group.
    const auto r =
        result({category("permissions", {group("camera", {item("a"), item("b")}), group("mic", {item("c")})})});
    const auto tiles = RH::protection(r, false);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].title, "3 Application Permissions Found");
    EXPECT_EQ(tiles[0].description, "Review which applications can use your camera, microphone, files and more.");
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("permissions.symbol")}));
    EXPECT_FALSE(tiles[0].actionTitle);
}

// ---- Performance ----

TEST(PerformanceHighlightsTest, RecommendedTasksFollowTheSelectionThenTheDefaultsThenAll) {
    // Two of the four tasks, b and d, are selected by default. This lets the cases tell a choice
    // by the user from the defaults and from the full list.
    const auto tasks =
        category("maintenance", {group("g", {item("a"), item("b", 0, true), item("c"), item("d", 0, true)})});
    // Icons put the recommended tasks first and then fill up to three with the others, both in
    // category order. With c selected the row is c, a, b; with d and a selected it is a, d, b,
    // since the selection itself has no order. An id that matches no task counts as no selection,
    // so the defaults apply.
    const struct {
        std::set<std::string> selection;
        std::string title;
        std::vector<ItemIcon> icons;
    } cases[] = {
        {{"c"}, "1 Maintenance Task Recommended", {file("c"), file("a"), file("b")}},
        {{"d", "a"}, "2 Maintenance Tasks Recommended", {file("a"), file("d"), file("b")}},
        {{}, "2 Maintenance Tasks Recommended", {file("b"), file("d"), file("a")}},
        {{"elsewhere"}, "2 Maintenance Tasks Recommended", {file("b"), file("d"), file("a")}},
    };
    for (const auto& c : cases) {
        const auto tiles = RH::performance(result({tasks}), c.selection);
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(tiles[0].title, c.title);
        EXPECT_EQ(tiles[0].icons, c.icons);
        // The recommendation affects the title and the icons; the tile still holds all four tasks,
        // so the rest remain available.
        EXPECT_EQ(itemIDs(tiles[0]), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_EQ(tiles[0].actionTitle, std::optional<std::string>("Run Tasks"));
        EXPECT_EQ(tiles[0].description,
                  "Your weekly maintenance cocktail is ready to be served! Run these tasks to "
                  "keep your computer running smoothly.");
    }
    // Nothing selected or selected by default: every task is offered, none recommended, as the
    // Checkup tile counts them ("No tasks").
    const auto none = category("maintenance", {group("g", {item("a"), item("b"), item("c")})});
    // With no default to lean on, the title counts all tasks and says "Available" instead of
    // "Recommended", so the number does not pass for advice.
    EXPECT_EQ(RH::performance(result({none}), {})[0].title, "3 Maintenance Tasks Available");
    EXPECT_EQ(RH::performance(result({none}), {})[0].icons, (std::vector<ItemIcon>{file("a"), file("b"), file("c")}));
    const auto one = category("maintenance", {group("g", {item("a")})});
    EXPECT_EQ(RH::performance(result({one}), {})[0].title, "1 Maintenance Task Available");

    // The Checkup's Performance tile counts the same tasks as recommended.
    EXPECT_EQ(CheckupCards::status(CheckupCard::performance, {none}, {}).value, "No tasks");
    EXPECT_EQ(CheckupCards::status(CheckupCard::performance, {tasks}, {}).value, "2 tasks");
    EXPECT_EQ(RH::performance(result({tasks}), {})[0].title, "2 Maintenance Tasks Recommended");
}

TEST(PerformanceHighlightsTest, LoginItemsTileCountsPendingItemsOrAsksForAccess) {
    // The single item carries the loginAuthorization tag, which marks a request for access and not
    // a real login item. A tile that counted it would wrongly announce one login item.
    auto withNote =
        category("loginItems", {group("g", {item("auth", 0, false, {"loginAuthorization"})})}, "", "Summary.");
    withNote.note = "Allow access to read your login items.";
    auto withoutNote = withNote;
    // Dropping the note leaves the summary as the text to show, which is the second choice for the
    // description.
    withoutNote.note.reset();
    // The request is shown when no ordinary login item remains. In the third case "a" sits beside
    // the request, so the tile goes back to counting and leaves the request out: 1 and not 2.
    const struct {
        const char* name;
        CleanCategory category;
        std::string title;
        std::string description;
    } cases[] = {
        {"access request with note", withNote, "Login Items Need Your OK", "Allow access to read your login items."},
        {"access request without note", withoutNote, "Login Items Need Your OK", "Summary."},
        {"one pending",
         category("loginItems", {group("g", {item("a"), item("auth", 0, false, {"loginAuthorization"})})}),
         "You Have 1 Login Item",
         "Review the list of applications that open automatically when you start up your computer. You can remove the "
         "ones you don't need."},
        {"several", category("loginItems", {group("g", {item("a"), item("b"), item("c"), item("d")})}),
         "You Have 4 Login Items",
         "Review the list of applications that open automatically when you start up your computer. You can remove the "
         "ones you don't need."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = RH::performance(result({c.category}), {});
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(tiles[0].title, c.title);
        EXPECT_EQ(tiles[0].description, c.description);
        EXPECT_EQ(tiles[0].id, "loginItems");
        EXPECT_FALSE(tiles[0].actionTitle);
    }
    // Index 3 refers to the "several" case, so adding a case before it means changing this number.
    // Of its four items the first three lend their icons.
    const auto several = RH::performance(result({cases[3].category}), {});
    EXPECT_EQ(several[0].icons, (std::vector<ItemIcon>{file("a"), file("b"), file("c")}));
}

TEST(PerformanceHighlightsTest, ManagedRegistrationsReplaceTheLoginItemsTile) {
    // Both managed categories share one tile. They are passed with the background one first so
    // that the tile's login-first order cannot come from the input.
    auto login = category("managedLoginItems", {group("g", {item("l1"), item("l2")})}, "", "Login summary.");
    login.note = "Login note.";
    auto background = category("managedBackgroundItems", {group("g", {item("b1")})}, "", "Background summary.");
    // A legacy login items category is present in both calls below, and in neither may it produce
    // a second tile for the same subject.
    const auto legacy = category("loginItems", {group("g", {item("x")})});

    auto tiles = RH::performance(result({background, legacy, login}), {});
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].id, "managedStartupItems");
    // One tile can point at one category, and the login one takes precedence while it exists. Its
    // note also wins over its summary and over the text of the background category.
    EXPECT_EQ(tiles[0].categoryID, "managedLoginItems");
    EXPECT_EQ(tiles[0].title, "Login & Background Registrations");
    EXPECT_EQ(tiles[0].description, "Login note.");
    EXPECT_EQ(itemIDs(tiles[0]), (std::vector<std::string>{"l1", "l2", "b1"}));
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("power")}));
    EXPECT_FALSE(tiles[0].actionTitle);

    // Without the login category the tile points at the background one instead and uses its
    // summary, since that category has no note. The legacy category still stays hidden.
    tiles = RH::performance(result({background, legacy}), {});
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].categoryID, "managedBackgroundItems");
    EXPECT_EQ(tiles[0].description, "Background summary.");
    EXPECT_EQ(itemIDs(tiles[0]), (std::vector<std::string>{"b1"}));
}

TEST(PerformanceHighlightsTest, BackgroundItemsTileAfterTheOthers) {
    // The background category is passed first and the tasks second, so the expected order comes
    // from the builder.
    const auto background = category("backgroundItems", {group("g", {item("a")})});
    const auto tasks = category("maintenance", {group("g", {item("t")})});
    auto tiles = RH::performance(result({background, tasks}), {});
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"maintenance", "backgroundItems"}));
    EXPECT_EQ(tiles[1].title, "1 Background Item Found");
    EXPECT_EQ(
        tiles[1].description,
        "Review the list of background processes that are allowed to run on your computer. Do you need all of them?");
    EXPECT_EQ(tiles[1].icons, (std::vector<ItemIcon>{symbolIcon("backgroundItems.symbol")}));
    const auto two = category("backgroundItems", {group("g", {item("a"), item("b")})});
    EXPECT_EQ(RH::performance(result({two}), {})[0].title, "2 Background Items Found");
}

// ---- Applications ----

TEST(ApplicationsHighlightsTest, UpdatesLeftoversAndUnusedAppsCrowdOutTheListOfAllApplications) {
    // The uninstaller category feeds two tiles: its "unusedApps" group gets one of its own, and
    // the category as a whole makes the last tile. The two unused apps therefore appear in both.
    const auto r = result({category("uninstaller", {group("unusedApps", {item("u1"), item("u2")}),
                                                    group("all", {item("x1"), item("x2")})}),
                           category("leftovers", {group("g", {item("l", 3 * MB)})}),
                           category("updater", {group("g", {item("p1"), item("p2"), item("p3"), item("p4")})})});
    const auto all = RH::applications(r);
    ASSERT_EQ(ids(all), (std::vector<std::string>{"updater", "leftovers", "unusedApps", "uninstaller"}));
    EXPECT_EQ(all[0].title, "4 Application Updates Available");
    EXPECT_EQ(all[0].description,
              "Update your software to keep up with the latest features and compatibility improvements.");
    EXPECT_EQ(all[0].actionTitle, std::optional<std::string>("Update"));
    // Four updates are offered but the icon row stops at three. The title still counts all four.
    EXPECT_EQ(all[0].icons, (std::vector<ItemIcon>{file("p1"), file("p2"), file("p3")}));
    EXPECT_EQ(all[1].title, "3 MB of App Leftovers Found");
    EXPECT_EQ(all[1].description, "Remove files left behind by previously uninstalled applications.");
    EXPECT_EQ(all[2].title, "2 Unused Applications Found");
    EXPECT_EQ(all[2].groupID, std::optional<std::string>("unusedApps"));
    EXPECT_EQ(all[2].categoryID, "uninstaller");
    // Two items give two icons; the row is not filled up from elsewhere.
    EXPECT_EQ(all[2].icons, (std::vector<ItemIcon>{file("u1"), file("u2")}));
    EXPECT_EQ(all[2].description,
              "You haven't opened these apps for a long time. Uninstall the ones you no longer need.");
    // The count covers both groups, 2 unused and 2 others, so this number overlaps with the tile
    // before it.
    EXPECT_EQ(all[3].title, "4 Applications Found");
    EXPECT_EQ(all[3].description, "Uninstall the apps you don't need together with all of their files.");

    // The list of all applications comes last in the builder's order, so it is the one the cap
    // drops when the other three are present.
    EXPECT_EQ(ids(RH::make(definition(ModuleKind::applications, "Run"), {}, false, r)),
              (std::vector<std::string>{"updater", "leftovers", "unusedApps"}));
}

TEST(ApplicationsHighlightsTest, SingularAndCountForms) {
    // The leftovers have no bytes, so their tile counts items instead of showing a size. The
    // uninstaller has an "unusedApps" group and nothing else, yet the tile for all applications
    // still appears.
    const auto r = result({category("updater", {group("g", {item("p")})}),
                           category("leftovers", {group("g", {item("l1"), item("l2")})}),
                           category("uninstaller", {group("unusedApps", {item("u")})})});
    const auto tiles = RH::applications(r);
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].title, "1 Application Update Available");
    EXPECT_EQ(tiles[1].title, "2 App Leftovers Found");
    EXPECT_EQ(tiles[2].title, "1 Unused Application Found");
    // The list of all applications has no singular form.
    EXPECT_EQ(tiles[3].title, "1 Applications Found");
}

// An update check that could not run is said on a tile of its own, first, with nothing to run or
// review and no success mark; the other tiles follow as they would.
TEST(ApplicationsHighlightsTest, UpdateChecksThatCouldNotRunAreSaidWithoutAnAction) {
    // The category's group is empty on purpose: the tile has to be made because the category
    // exists, not because there are items to count.
    auto checks = category("updateCheck", {group("notChecked:packages:bus", {})});
    checks.symbol = "exclamationmark.triangle";
    // The note is shown word for word as the description, so it has to read as a full explanation
    // for the user.
    checks.note = "Package updates could not be checked: the system message bus is not running.";
    const auto r = result({checks, category("leftovers", {group("g", {item("l", 3 * MB)})})});
    const auto tiles = RH::applications(r);
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"updateCheck", "leftovers"}));
    EXPECT_EQ(tiles[0].title, "Updates Could Not Be Checked");
    EXPECT_EQ(tiles[0].description, *checks.note);
    // Being a status keeps the tile from receiving an action, and the warning flag sets it apart
    // from a status that reports success, such as the malware "safe" tile.
    EXPECT_TRUE(tiles[0].isStatus && tiles[0].isWarning);
    EXPECT_TRUE(tiles[0].items.empty());
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("exclamationmark.triangle")}));
    const auto made = RH::make(definition(ModuleKind::applications, "Run"), {}, false, r);
    ASSERT_FALSE(made.empty());
    // The message dereferences the action title, which is fine because a streamed message is
    // evaluated just when the expectation fails, and it fails only if there is a title.
    EXPECT_FALSE(made[0].actionTitle) << *made[0].actionTitle;
}

// ---- Clutter ----

TEST(ClutterHighlightsTest, DuplicatesAndSimilarImagesCountTheirExtras) {
    // Both tiles count the items selected by default, or all items when none is. In the second
    // case b, d, e and f count, which gives 4 and 10 MB plus 2 bytes; a and c are left out of the
    // number, the size and the icons.
    const struct {
        const char* name;
        std::vector<CleanItem> items;
        std::string duplicates;
        std::string duplicatesDescription;
        std::string similar;
        std::vector<ItemIcon> icons;
    } cases[] = {
        {"none by default: all",
         {item("a", 1 * MB), item("b", 2 * MB)},
         "2 Duplicates Found",
         "Remove 3 MB of duplicate files and keep one copy of each.",
         "2 Similar Images Found",
         {file("a"), file("b")}},
        {"by default only",
         {item("a", 1 * MB), item("b", 2 * MB, true), item("c", 4 * MB), item("d", 8 * MB, true), item("e", 1, true),
          item("f", 1, true)},
         "4 Duplicates Found",
         "Remove " + SizeFormat::standard(10 * MB + 2) + " of duplicate files and keep one copy of each.",
         "4 Similar Images Found",
         {file("b"), file("d"), file("e")}},
        {"one",
         {item("a", 5 * MB, true)},
         "1 Duplicate Found",
         "Remove 5 MB of duplicate files and keep one copy of each.",
         "1 Similar Image Found",
         {file("a")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same items go into both categories, so one table checks that the two tiles apply the
        // same counting rule and differ in wording alone.
        const auto tiles = RH::clutter(result(
            {category("duplicates", {group("set1", c.items)}), category("similarImages", {group("set1", c.items)})}));
        ASSERT_EQ(ids(tiles), (std::vector<std::string>{"duplicates", "similarImages"}));
        EXPECT_EQ(tiles[0].title, c.duplicates);
        EXPECT_EQ(tiles[0].description, c.duplicatesDescription);
        EXPECT_EQ(tiles[0].icons, c.icons);
        // Items outside the count are still part of the tile: in the second case it holds six
        // while the title says 4.
        EXPECT_EQ(tiles[0].items.size(), c.items.size());
        EXPECT_EQ(tiles[1].title, c.similar);
        EXPECT_EQ(tiles[1].icons, c.icons);
        EXPECT_EQ(tiles[1].items.size(), c.items.size());
        for (const auto& tile : tiles) EXPECT_FALSE(tile.actionTitle);
    }
    const auto similar = RH::clutter(result({category("similarImages", {group("s", {item("a", 2 * MB)})})}));
    EXPECT_EQ(similar[0].description, "Keep the best shot and remove 2 MB of near-identical photos.");
}

// What the tile offers is removing the others: the copy each group recommends keeping is counted
// neither among the images found nor in the size.
TEST(ClutterHighlightsTest, SimilarImagesLeaveTheRecommendedCopyOutOfTheCountAndSize) {
    // No item here is selected by default, so the rule "all when none is" would count four images.
    // The tags are what take the copies to keep out of that fallback.
    const std::set<std::string> keep{"similar", "recommended-keep"};
    // The copy to keep comes first in one group and last in the other, so position can't be what
    // identifies it. What remains is "burst" with 147 KB and "edit" with 1 MB: two images and
    // 1.147 MB.
    const auto tiles = RH::clutter(result(
        {category("similarImages", {group("first", {item("best", 304 * KB, false, keep), item("burst", 147 * KB)}),
                                    group("second", {item("edit", 1 * MB), item("original", 4 * MB, false, keep)})})}));
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].title, "2 Similar Images Found");
    EXPECT_EQ(tiles[0].description, "Keep the best shot and remove " + SizeFormat::standard(147 * KB + 1 * MB) +
                                        " of near-identical photos.");
}

TEST(ClutterHighlightsTest, DownloadsThenLargeFilesWithTheirOwnSummaries) {
    // Large files are passed first and have no bytes, so the test covers the order of the two
    // tiles and the count form together. Titles and summaries are set explicitly because both
    // appear in the tiles as given.
    const auto r = result({category("largeFiles", {group("g", {item("l", 0), item("m", 0)})}, "Large Files", "Big."),
                           category("downloads", {group("g", {item("d", 7 * MB)})}, "Downloads", "Fetched.")});
    const auto tiles = RH::clutter(r);
    ASSERT_EQ(ids(tiles), (std::vector<std::string>{"downloads", "largeFiles"}));
    EXPECT_EQ(tiles[0].title, "7 MB of Downloads Found");
    EXPECT_EQ(tiles[0].description, "Fetched.");
    // Unlike duplicates and similar images, which show the icons of their files, the downloads
    // tile shows its category symbol.
    EXPECT_EQ(tiles[0].icons, (std::vector<ItemIcon>{symbolIcon("downloads.symbol")}));
    EXPECT_EQ(tiles[1].title, "2 Large Files Found");
    EXPECT_EQ(tiles[1].description, "Big.");
}

}  // namespace
}  // namespace sorvanto
