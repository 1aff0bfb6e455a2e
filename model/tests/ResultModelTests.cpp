/*
 * Checks the value types of a scan result: how an item narrows to chosen resources, how sizes and
 * counts add up from items to categories to the whole result, and what equality and hashing take
 * into account. The builders at the top fill in just what a test needs, so an expected number can
 * be worked out from the test itself. Paths such as /a/b are made-up text that no test here
 * creates on disk.
 */
#include <gtest/gtest.h>

#include "model/CleanReport.h"
#include "model/ScanResult.h"

using namespace sorvanto;

namespace {

// By default a resource has one owner and no protection reason, which makes it removable; the
// cases pass a second owner or a reason to rule it out.
AppResource resource(const std::string& path, std::int64_t size, std::set<std::string> owners = {"/Applications/A.app"},
                     std::optional<std::string> protection = std::nullopt) {
    AppResource r;
    r.path = path;
    r.size = size;
    r.owners = std::move(owners);
    r.protectionReason = std::move(protection);
    return r;
}

// The id doubles as the name and as the end of the only path, so item("a", 42) holds /scanned/a
// with size 42 and no resources.
CleanItem item(const std::string& id, std::int64_t size, bool selected = false) {
    CleanItem i;
    i.id = id;
    i.name = id;
    i.paths = {"/scanned/" + id};
    i.size = size;
    i.selectedByDefault = selected;
    return i;
}

// Groups are numbered g0, g1 and so on, while the category id stays the same, so two calls with
// equal items give categories that compare equal.
CleanCategory categoryOf(std::vector<std::vector<CleanItem>> groups) {
    CleanCategory c;
    c.id = "c";
    int n = 0;
    for (auto& items : groups)
        c.groups.push_back(CleanGroup{"g" + std::to_string(n++), "title", std::nullopt, {}, items});
    return c;
}

}  // namespace

// With no resources to choose among, the ids have nothing to act on; the item must keep its own
// path and size instead of shrinking to an empty one.
TEST(SelectingResources, ItemWithoutResourcesIsUnchangedWhateverTheIDs) {
    auto original = item("a", 42);
    EXPECT_EQ(original.selectingResources({"/scanned/a", "/else"}), original);
    EXPECT_EQ(original.selectingResources({}), original);
}

// Paths and size are both rebuilt from the resources that remain. With /a/b (5) and /a/b/c (7)
// chosen, the folder already covers the nested one, so the size is 5 and not 12; /a/b and /a/bc
// are siblings and do give 5 + 7 = 12.
TEST(SelectingResources, ChoosesRemovableResourcesAndDropsNestedOnes) {
    struct Case {
        const char* name;
        std::vector<AppResource> resources;
        std::set<std::string> ids;
        std::vector<std::string> paths;
        std::int64_t size;
    };
    const Case cases[] = {
        {"empty set chooses nothing", {resource("/a/b", 5)}, {}, {}, 0},
        {"nested resource dropped", {resource("/a/b", 5), resource("/a/b/c", 7)}, {"/a/b", "/a/b/c"}, {"/a/b"}, 5},
        {"prefix without slash is a sibling",
         {resource("/a/b", 5), resource("/a/bc", 7)},
         {"/a/b", "/a/bc"},
         {"/a/b", "/a/bc"},
         12},
        {"shared resource never chosen", {resource("/a/b", 5, {"/A.app", "/B.app"})}, {"/a/b"}, {}, 0},
        {"protected resource never chosen", {resource("/a/b", 5, {"/A.app"}, "In use — kept")}, {"/a/b"}, {}, 0},
        {"equal paths do not drop each other",
         {resource("/a/b", 5), resource("/a/b", 6)},
         {"/a/b"},
         {"/a/b", "/a/b"},
         11},
        {"unselected resources stay out", {resource("/x", 1), resource("/y", 2)}, {"/y"}, {"/y"}, 2},
    };
    for (const auto& c : cases) {
        // 999 is no case's expected size, so an old size carried over would show at once.
        auto original = item("app", 999);
        original.resources = c.resources;
        auto chosen = original.selectingResources(c.ids);
        EXPECT_EQ(chosen.paths, c.paths) << c.name;
        EXPECT_EQ(chosen.size, c.size) << c.name;
        // The full list stays on the result, rejected resources included, so another choice can
        // still be made from it.
        EXPECT_EQ(chosen.resources, original.resources) << c.name;
        EXPECT_EQ(chosen.id, original.id) << c.name;
    }
}

TEST(ScanResult, EmptinessCountsItemsAndTrees) {
    EXPECT_TRUE(ScanResult{}.isEmpty());
    EXPECT_EQ(ScanResult{}.totalSize(), 0);

    // One category with one group that has no items: containers alone do not count as content.
    ScanResult onlyEmptyCategory{{categoryOf({{}})}, {}};
    EXPECT_TRUE(onlyEmptyCategory.isEmpty());

    // A tree makes the result non-empty even without groups and with a root node of size 0.
    auto withTree = categoryOf({});
    withTree.tree = std::make_shared<SpaceNode>("/", "Macintosh HD", true, 0);
    EXPECT_FALSE((ScanResult{{withTree}, {}}).isEmpty());
}

TEST(ScanResult, SizesCountsAndItemOrder) {
    // Sizes are powers of two, so a lost or doubled item changes the sum in a recognisable way: 1
    // + 2 + 4 = 7, then 8 + 16 = 24, together 31.
    ScanResult result{{categoryOf({{item("a", 1), item("b", 2, true)}, {item("c", 4)}}),
                       categoryOf({{item("d", 8, true), item("b", 16, true)}})},
                      {}};
    EXPECT_EQ(result.categories[0].itemCount(), 3);
    EXPECT_EQ(result.categories[0].size(), 7);
    EXPECT_EQ(result.totalSize(), 31);
    std::vector<std::string> ids;
    for (const auto& i : result.allItems()) ids.push_back(i.id);
    // Order follows category, group, then item, and the repeated id b is kept both times.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "b"}));
    EXPECT_EQ(result.defaultSelection(), (std::set<std::string>{"b", "d"}));  // a shared id counts once
}

TEST(ScanResult, SumsAreSixtyFourBit) {
    // The low 32 bits of 3 << 40 are all zero, so a sum cut to 32 bits would come out as 0.
    const std::int64_t big = std::int64_t{3} << 40;
    ScanResult result{{categoryOf({{item("a", big), item("b", big)}})}, {}};
    EXPECT_EQ(result.totalSize(), 2 * big);
}

TEST(CleanCategory, TreesCompareByIdentity) {
    auto a = categoryOf({});
    auto b = categoryOf({});
    EXPECT_EQ(a, b);
    a.tree = std::make_shared<SpaceNode>("/", "Macintosh HD", true, 0);
    b.tree = std::make_shared<SpaceNode>("/", "Macintosh HD", true, 0);
    EXPECT_NE(a, b);  // equal contents, distinct nodes
    b.tree = a.tree;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<CleanCategory>{}(a), std::hash<CleanCategory>{}(b));
}

TEST(SortedBySize, LargestFirstAndStable) {
    // The two items of size 5 tie, and only a stable sort is bound to keep first5 ahead of
    // second5.
    auto sorted = sortedBySize({item("first5", 5), item("nine", 9), item("second5", 5)});
    std::vector<std::string> ids;
    for (const auto& i : sorted) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nine", "first5", "second5"}));
}

TEST(CleanFailure, IdentityIsPathThenReason) { EXPECT_EQ((CleanFailure{"/x", "busy"}).id(), "/xbusy"); }

TEST(CleanItem, EqualityAndHashCoverPayloadsAndActions) {
    const auto base = item("a", 1);
    // Each entry alters one field of a fresh copy, so a field forgotten by equality or by the hash
    // is reported by its index. Several set a default-built payload: merely having one must tell
    // the items apart.
    std::vector<std::function<void(CleanItem&)>> changes = {
        [](CleanItem& i) { i.detail = "d"; },
        [](CleanItem& i) { i.icon = ItemIcons::File{"/a"}; },
        [](CleanItem& i) { i.action = ItemActions::Remove{DeletionMode::delete_}; },
        [](CleanItem& i) {
            i.action = ItemActions::Command{{"/bin/true"}, true};
        },
        [](CleanItem& i) { i.action = ItemActions::Custom{"thin|/a"}; },
        [](CleanItem& i) { i.action = ItemActions::EmptyTrashWithFinder{}; },
        [](CleanItem& i) { i.tags.insert("threat"); },
        [](CleanItem& i) { i.resources.push_back(resource("/r", 1)); },
        [](CleanItem& i) { i.threatEvidence = ThreatFindingEvidence{}; },
        [](CleanItem& i) { i.alternateAction = AlternateItemAction{}; },
        [](CleanItem& i) { i.fileProviderRemovalConfirmed = true; },
        [](CleanItem& i) { i.resetPolicyOptions = AppResetOptions{}; },
        [](CleanItem& i) { i.update = UpdateInfo{}; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        auto changed = base;
        changes[k](changed);
        EXPECT_NE(changed, base) << "change " << k;
        // Unequal values may share a hash in general; for these fixed pairs a difference shows
        // that the altered field feeds into it.
        EXPECT_NE(std::hash<CleanItem>{}(changed), std::hash<CleanItem>{}(base)) << "change " << k;
    }
    EXPECT_EQ(toRaw(DeletionMode::delete_), "delete");
    EXPECT_EQ(deletionModeFromRaw("trash"), DeletionMode::trash);
    // Raw names are matched with exact case, and an unknown one gives nothing instead of a default
    // mode.
    EXPECT_EQ(deletionModeFromRaw("Trash"), std::nullopt);
}
