// The results screen's rules: ticks and their staged items, protection, navigation and the
// breadcrumb trail, the select menu, and the cloud locations kept per scan.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "model/SafetyGuard.h"
#include "modules/spacemap/SpaceMapBrowser.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::SpaceMap {
namespace {

std::shared_ptr<SpaceNode> add(const std::shared_ptr<SpaceNode>& parent, const std::string& name, bool folder,
                               std::int64_t size) {
    auto node =
        std::make_shared<SpaceNode>(parent->path == "/" ? "/" + name : parent->path + "/" + name, name, folder, size);
    node->parent = parent;
    parent->children().push_back(node);
    return node;
}

struct Tree {
    std::shared_ptr<SpaceNode> root = std::make_shared<SpaceNode>("/", "Disk", true, 0);
    std::shared_ptr<SpaceNode> users, a, b, movies, clip, docs, work, project, mount;
    Tree() {
        users = add(root, "Users", true, 100);
        a = add(users, "a", true, 80);
        b = add(users, "b", true, 20);
        movies = add(a, "Movies", true, 50);
        clip = add(movies, "clip.mov", false, 50);
        docs = add(a, "Documents", true, 30);
        work = add(docs, "Work", true, 30);
        project = add(work, "Project", true, 30);
        mount = add(root, "mnt", true, 0);
        mount->isMountPoint = true;
        auto synthetic = std::make_shared<SpaceNode>("synthetic:System & Other", "System & Other", false, 5);
        synthetic->parent = root;
        root->children().push_back(synthetic);
    }
};

Browser::Setup setupFor(const Tree& tree) {
    Browser::Setup setup;
    setup.root = tree.root;
    setup.cloud = CloudLocations{"/Users/a", {}};
    setup.safetyCheck = [](const std::string& path) {
        if (path == "/Users/b") throw std::runtime_error("protected");
    };
    setup.isDirectory = [](const std::string&) { return true; };
    setup.carriesRootMarker = [](const std::string&) { return false; };
    // These paths are not on this disk: who may remove them is not asked here.
    setup.removalRefusal = [](const std::string&) { return std::nullopt; };
    return setup;
}

// A setup for the tree below `root` whose safety check is the live guard for `home`.
Browser::Setup liveGuardSetup(std::shared_ptr<SpaceNode> root, const std::string& home) {
    Browser::Setup setup;
    setup.root = std::move(root);
    setup.home = home;
    setup.cloud = CloudLocations{home, {}};
    setup.safetyCheck = [home](const std::string& path) { SafetyGuard::check(path, std::nullopt, IgnoreList{}, home); };
    setup.isDirectory = [](const std::string&) { return true; };
    setup.carriesRootMarker = [](const std::string&) { return false; };
    return setup;
}

// What the user may not remove carries the protected mark with its reason, as the folder holding
// the homes does: another account's home (uid 65533, mode 0755) asked as an unprivileged user,
// whose own file stays tickable. Asked as that user, never as root, who may remove anything.
TEST(SpaceMapBrowser, AnotherAccountsFolderIsProtectedAndSaysWhy) {
    testsupport::FakeLinux linux;
    ::chmod(linux.root().c_str(), 0755);
    const std::string homes = linux.folder(linux.system("/home"), 0755);
    ASSERT_EQ(::chmod(homes.c_str(), 0755), 0);
    const std::string other = linux.folder(homes + "/other", 0755);
    const std::string mine = linux.folder(homes + "/mine", 0755);
    const std::string file = linux.file(mine + "/old.bin", "mine");
    ASSERT_EQ(::chown(other.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    auto root = std::make_shared<SpaceNode>(homes, "home", true, 0);
    const auto otherNode = add(root, "other", true, 10);
    const auto mineNode = add(root, "mine", true, 10);
    const auto fileNode = add(mineNode, "old.bin", false, 10);
    const int status = testsupport::runUnprivileged([&]() -> int {
        Browser::Setup setup;
        setup.root = root;
        Browser browser(std::move(setup));
        const auto reason = browser.protectionReason(*otherNode);
        if (!reason || reason->find("belongs to the account") == std::string::npos) return 10;
        if (browser.toggle(*otherNode) || browser.item(other)) return 11;
        if (browser.protectionReason(*fileNode)) return 12;
        if (!browser.toggle(*fileNode) || !browser.item(file)) return 13;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(SpaceMapBrowser, TicksStageOneItemPerTopMostPathInPathOrder) {
    Tree tree;
    Browser browser(setupFor(tree));
    EXPECT_TRUE(browser.stagedItems().empty());
    EXPECT_TRUE(browser.toggle(*tree.movies));
    EXPECT_TRUE(browser.toggle(*tree.a));
    EXPECT_EQ(browser.checked(), (std::set<std::string>{"/Users/a"}));
    auto items = browser.stagedItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "node:/Users/a");
    EXPECT_EQ(items[0].paths, (std::vector<std::string>{"/Users/a"}));
    EXPECT_EQ(std::get<ItemActions::Custom>(items[0].action).actionID, "spaceMapRemove");
    EXPECT_EQ(items[0].size, 80);

    // A child of a ticked folder shows ticked; unticking it unticks the folder too.
    EXPECT_TRUE(browser.isChecked(*tree.clip));
    EXPECT_TRUE(browser.toggle(*tree.clip));
    EXPECT_TRUE(browser.checked().empty());

    browser.setChecked({"/Users/a/Movies", "/Users/a/Documents"});
    items = browser.stagedItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "node:/Users/a/Documents");
    // A tick no longer in the tree stays ticked but yields no item.
    browser.setChecked({"/Users/a/gone", "/Users/a/Movies"});
    EXPECT_EQ(browser.stagedItems().size(), 1u);
}

TEST(SpaceMapBrowser, ProtectedNodesCannotBeTicked) {
    Tree tree;
    Browser browser(setupFor(tree));
    struct Case {
        std::shared_ptr<SpaceNode> node;
        bool protectedNode;
    };
    const std::vector<Case> cases = {
        {tree.root, true},                     // the root
        {tree.root->children().back(), true},  // synthetic
        {tree.mount, true},                    // another volume
        {tree.b, true},                        // the safety check refuses it
        {tree.movies, false},
        {tree.clip, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser.protectionReason(*c.node).has_value(), c.protectedNode) << c.node->path;
        if (c.protectedNode) {
            EXPECT_FALSE(browser.toggle(*c.node)) << c.node->path;
        }
    }
    EXPECT_TRUE(browser.checked().empty());
}

// On a Linux-shaped tree mapped from its root, with the live safety guard: the folder holding
// every home and the tree's other top folders are never offered; what lies in a home is.
TEST(SpaceMapBrowser, TheFolderHoldingTheHomesIsNeverOffered) {
    testsupport::FakeLinux tree;
    const std::string film = tree.fileOfSize(tree.inHome("Videos/film.mkv"), 4096);
    tree.folder(tree.system("/srv/data"));
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{tree.root()});
    auto root = std::make_shared<SpaceNode>(tree.root(), "Disk", true, 0);
    auto home = add(root, "home", true, 10);
    auto srv = add(root, "srv", true, 10);
    auto data = add(srv, "data", true, 10);
    auto user = add(home, tree.user(), true, 10);
    auto videos = add(user, "Videos", true, 10);
    auto filmNode = add(videos, "film.mkv", false, 10);
    ASSERT_EQ(filmNode->path, film);
    Browser browser(liveGuardSetup(root, tree.home()));
    for (const auto& node : {home, srv, user}) EXPECT_TRUE(browser.protectionReason(*node)) << node->path;
    for (const auto& node : {data, filmNode}) EXPECT_FALSE(browser.protectionReason(*node)) << node->path;
    EXPECT_FALSE(browser.toggle(*home));
    EXPECT_FALSE(browser.toggle(*user));
    // The user's own home is theirs, not a system item, also when it is the map's root; the
    // folder holding every home is the system's.
    const std::string ownHome = "This is your home folder, so it stays. The items inside it can be removed.";
    EXPECT_EQ(browser.protectionReason(*user), ownHome);
    EXPECT_EQ(browser.protectionReason(*home), "This is an essential system item and it cannot be deleted.");
    auto homeRoot = std::make_shared<SpaceNode>(tree.home(), tree.user(), true, 0);
    EXPECT_EQ(Browser(liveGuardSetup(homeRoot, tree.home())).protectionReason(*homeRoot), ownHome);
    platform::SystemPaths::setCurrent(previous);
}

// On a Linux home with a French user-dirs.dirs, with the live safety guard: the user's folders
// under their French names carry the protected mark and say they are the home's own folders, not
// system items; a Library folder the user made is just a folder and may be ticked.
TEST(SpaceMapBrowser, TheUsersOwnFoldersAreKeptUnderTheirNamesAndALibraryIsJustAFolder) {
    testsupport::FakeLinux tree;
    tree.file(tree.configHome() + "/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_PICTURES_DIR=\"$HOME/Images\"\n");
    auto root = std::make_shared<SpaceNode>(tree.home(), tree.user(), true, 0);
    std::map<std::string, std::shared_ptr<SpaceNode>> nodes;
    for (const char* name : {"Bureau", "Images", "Downloads", "Library", "Desktop2"}) {
        tree.folder(tree.inHome(name));
        nodes[name] = add(root, name, true, 10);
    }
    Browser::Setup setup = liveGuardSetup(root, tree.home());
    setup.removalRefusal = [](const std::string&) { return std::optional<std::string>(); };
    Browser browser(setup);
    for (const char* name : {"Bureau", "Images", "Downloads"}) {
        const auto reason = browser.protectionReason(*nodes[name]);
        ASSERT_TRUE(reason) << name;
        EXPECT_EQ(reason->find("one of the main folders of your home folder"), 8u) << name << ": " << *reason;
        EXPECT_FALSE(browser.toggle(*nodes[name])) << name;
    }
    for (const char* name : {"Library", "Desktop2"}) {
        EXPECT_EQ(browser.protectionReason(*nodes[name]), std::nullopt) << name;
        EXPECT_TRUE(browser.toggle(*nodes[name])) << name;
    }
}

TEST(SpaceMapBrowser, ItemsSayWhatStaysAndWhatTheCloudLoses) {
    Tree tree;
    tree.movies->cloudOnlyCount = 2;
    tree.movies->sparedCount = 3;
    tree.movies->cloud = CloudStatus::local;
    Browser browser(setupFor(tree));
    const auto item = browser.item("/Users/a/Movies");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item->detail, "/Users/a/Movies \u00B7 5 items inside stay");
    EXPECT_TRUE(item->tags.count("partial-removal"));
    EXPECT_TRUE(item->tags.count("cloud-synced"));
    EXPECT_TRUE(item->tags.count("drive:your cloud storage"));
    ASSERT_TRUE(item->selectionReason);
    EXPECT_EQ(item->selectionReason->find("Stored in your cloud storage"), 0u) << "the cloud note comes first";
    EXPECT_FALSE(browser.item("/Users/b")) << "protected";
}

TEST(SpaceMapBrowser, NavigationKeepsBackAndForward) {
    Tree tree;
    Browser browser(setupFor(tree));
    EXPECT_FALSE(browser.open(tree.clip)) << "a file does not open";
    EXPECT_FALSE(browser.open(tree.mount)) << "a folder without children does not open";
    EXPECT_TRUE(browser.open(tree.users));
    EXPECT_TRUE(browser.open(tree.a));
    EXPECT_TRUE(browser.back());
    EXPECT_EQ(browser.current(), tree.users);
    ASSERT_EQ(browser.future().size(), 1u);
    EXPECT_EQ(browser.future()[0], tree.a);
    EXPECT_TRUE(browser.jump(tree.root));
    EXPECT_EQ(browser.history(), (std::vector<std::shared_ptr<SpaceNode>>{tree.root, tree.users}));
    EXPECT_TRUE(browser.future().empty());
    EXPECT_FALSE(browser.jump(tree.root)) << "the node already shown";
    EXPECT_TRUE(browser.back());
    EXPECT_TRUE(browser.forward());
    EXPECT_EQ(browser.current(), tree.root);
}

TEST(SpaceMapBrowser, TrailShowsTheLastFourCrumbs) {
    Tree tree;
    Browser browser(setupFor(tree));
    browser.jump(tree.project);
    auto trail = browser.trail();
    EXPECT_TRUE(trail.elided);
    ASSERT_EQ(trail.crumbs.size(), 4u);
    EXPECT_EQ(trail.crumbs.front(), tree.a);
    EXPECT_EQ(trail.crumbs.back(), tree.project);
    browser.jump(tree.movies);
    trail = browser.trail();
    EXPECT_FALSE(trail.elided);
    EXPECT_EQ(trail.crumbs.front(), tree.root);
}

TEST(SpaceMapBrowser, SelectMenu) {
    Tree tree;
    Browser browser(setupFor(tree));
    browser.jump(tree.a);
    EXPECT_EQ(browser.selectValue(), SelectValue::none);
    EXPECT_FALSE(browser.canDeselectAll());
    EXPECT_TRUE(browser.selectAll());
    EXPECT_EQ(browser.checked(), (std::set<std::string>{"/Users/a/Documents", "/Users/a/Movies"}));
    EXPECT_EQ(browser.selectValue(), SelectValue::all);
    EXPECT_TRUE(browser.deselectAll());
    browser.toggle(*tree.movies);
    EXPECT_EQ(browser.selectValue(), SelectValue::custom);
    // Under a ticked folder everything reads All and there is nothing to add.
    browser.setChecked({"/Users"});
    EXPECT_EQ(browser.selectValue(), SelectValue::all);
    EXPECT_FALSE(browser.canSelectAll());
    // Only protected children: nothing tickable.
    browser.jump(tree.root);
    browser.setChecked({});
    EXPECT_EQ(browser.selectValue(), SelectValue::none);
}

TEST(SpaceMapBrowser, TicksComeBackFromTheControllersSelection) {
    ScanResult result;
    CleanCategory category{.id = "spaceMap"};
    CleanGroup group{.id = "spaceMapSelection"};
    for (const char* path : {"/Users/a", "/Users/a/Movies", "/Users/b"}) {
        CleanItem item;
        item.id = std::string("node:") + path;
        group.items.push_back(item);
    }
    category.groups.push_back(group);
    result.categories.push_back(category);
    EXPECT_EQ(Browser::restoredTicks(result, {"node:/Users/a", "node:/Users/a/Movies"}),
              (std::set<std::string>{"/Users/a"}));
    EXPECT_TRUE(Browser::restoredTicks(std::nullopt, {"node:/Users/a"}).empty());
}

TEST(SpaceMapCloudCache, ANewScanNeverGetsAnEarlierScansAnswer) {
    CloudCache cache;
    auto first = std::make_shared<SpaceNode>("/", "Disk", true, 0);
    const auto a = cache.locations(first, [] { return CloudLocations{"/home/first", {}}; });
    EXPECT_EQ(cache.locations(first, [] { return CloudLocations{"/home/other", {}}; }), a) << "same tree, same answer";
    first.reset();
    // The next tree is usually made in the very memory the last one was freed from.
    auto second = std::make_shared<SpaceNode>("/", "Disk", true, 0);
    EXPECT_EQ(cache.locations(second, [] { return CloudLocations{"/home/second", {}}; }).home, "/home/second");
    EXPECT_EQ(cache.size(), 1u) << "the freed tree's entry is gone";
}

}  // namespace
}  // namespace sorvanto::SpaceMap
