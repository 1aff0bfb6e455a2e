// The size tree of a scan: sizes, large-file nodes, hard links, ignored and spared items, the
// compact form and its shared nodes, the start-up volume's synthetic node, and the category.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "model/FileWalker.h"
#include "modules/spacemap/SpaceMapScanner.h"
#include "modules/spacemap/SpaceTree.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::SpaceMap {
namespace {

using testsupport::FakeMac;

std::int64_t allocated(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

std::shared_ptr<SpaceNode> child(const SpaceNode& node, const std::string& name) {
    for (const auto& c : node.children) {
        if (c->name == name) return c;
    }
    return nullptr;
}

SpaceMapScanner::Runtime testRuntime() {
    SpaceMapScanner::Runtime runtime;
    runtime.access = [] { return ScanAccess::unrestricted(); };
    runtime.cloud = [](const std::string& home, bool) { return CloudLocations{home, {}}; };
    runtime.volume = [](const std::string&) { return std::optional<VolumeInfo>(); };
    runtime.isVolumeRoot = [](const std::string&) { return false; };
    runtime.width = 4;
    return runtime;
}

std::shared_ptr<SpaceNode> scanTree(const std::string& target, SpaceMapScanner::Runtime runtime = testRuntime(),
                                    IgnoreList ignore = {}) {
    ScanContext context;
    context.target = target;
    context.ignoreList = std::move(ignore);
    const auto categories = SpaceMapScanner(std::move(runtime)).scan(context, {});
    if (categories.size() != 1) return nullptr;
    return categories.front().tree;
}

// Every folder: small files + file children + folder children == size, and counts add up.
void expectConsistent(const SpaceNode& node) {
    if (!node.isDirectory) return;
    std::int64_t sum = node.smallFilesSize;
    for (const auto& c : node.children) {
        sum += c->size;
        EXPECT_EQ(c->parent.lock().get(), &node);
        expectConsistent(*c);
    }
    EXPECT_EQ(sum, node.size) << node.path;
}

TEST(SpaceMapScanner, BuildsSizesLargeFileNodesAndCountsOnce) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    const auto small = mac.fileOfSize(root + "/a/small.bin", 19'990'000);
    const auto large = mac.fileOfSize(root + "/a/large.bin", 20'000'000);
    const auto linked = mac.fileOfSize(root + "/b/linked.bin", 30'000'000);
    mac.hardLink(linked, root + "/c/again.bin");
    mac.file(root + "/top.txt", "hello");
    mac.folder(root + "/a/empty");

    const auto tree = scanTree(root);
    ASSERT_TRUE(tree);
    expectConsistent(*tree);
    EXPECT_EQ(tree->name, "scan");
    const auto a = child(*tree, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->smallFilesSize, allocated(small));
    ASSERT_TRUE(child(*a, "large.bin"));
    EXPECT_FALSE(child(*a, "small.bin")) << "a file under 20,000,000 bytes has no node";
    EXPECT_EQ(child(*a, "large.bin")->size, allocated(large));
    EXPECT_EQ(a->itemCount, 3);  // two files and the empty folder
    const auto b = child(*tree, "b");
    const auto c = child(*tree, "c");
    ASSERT_TRUE(b && c);
    // One of the two links counts the bytes (the one met first); the other counts 0 and 1 item.
    EXPECT_EQ(b->size + c->size, allocated(linked));
    EXPECT_EQ(b->itemCount, 1);
    EXPECT_EQ(c->itemCount, 1);
    EXPECT_EQ(tree->size, allocated(small) + allocated(large) + allocated(linked) + allocated(root + "/top.txt"));
    EXPECT_EQ(tree->itemCount, (3 + 1) + (1 + 1) + (1 + 1) + 1);  // a with its 3, b with 1, c with 1, top.txt
}

TEST(SpaceMapScanner, IgnoredAndLockedItemsAreSparedAndMountLikeLeavesStayEmpty) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    mac.fileOfSize(root + "/keep/ignored/x.bin", 4096);
    mac.fileOfSize(root + "/keep/ignored.txt", 4096);
    const auto locked = mac.fileOfSize(root + "/keep/locked.bin", 20'500'000);
    mac.fileOfSize(root + "/private/secret.bin", 8192);

    auto runtime = testRuntime();
    runtime.flags = [locked](const std::string& path, bool, std::int64_t) -> std::uint32_t {
        return path == locked ? 0x2u : 0u;
    };
    runtime.access = [root] {
        ScanAccess access;
        access.fullDiskAccess = false;
        access.folders = {{root + "/private", false}};
        return access;
    };
    const auto tree = scanTree(root, runtime, IgnoreList{{root + "/keep/ignored", root + "/keep/ignored.txt"}});
    ASSERT_TRUE(tree);
    expectConsistent(*tree);
    const auto keep = child(*tree, "keep");
    ASSERT_TRUE(keep);
    EXPECT_FALSE(child(*keep, "ignored")) << "an ignored folder has no node";
    const auto lockedNode = child(*keep, "locked.bin");
    ASSERT_TRUE(lockedNode);
    EXPECT_EQ(lockedNode->sparedCount, 1);
    EXPECT_EQ(keep->sparedCount, 3);  // the ignored folder, the ignored file, the locked file
    EXPECT_EQ(keep->size, allocated(locked));
    const auto blocked = child(*tree, "private");
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->requiresPermission);
    EXPECT_EQ(blocked->size, 0);
    EXPECT_TRUE(blocked->children.empty());
    EXPECT_EQ(tree->sparedCount, 4);
    ASSERT_TRUE(unavailableReason(*blocked));
}

TEST(SpaceMapScanner, IgnoredOrMissingTargetGivesNoCategory) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    EXPECT_FALSE(scanTree(root, testRuntime(), IgnoreList{{root}}));
    EXPECT_FALSE(scanTree(root + "/missing"));
    EXPECT_FALSE(scanTree(mac.file(root + "/plain.txt", "x")));
}

TEST(SpaceMapScanner, UnreadableFolderIsAnUnreadableLeaf) {
    FakeMac mac;
    ::chmod(mac.root().c_str(), 0755);
    const std::string root = mac.folder(mac.root() + "/scan");
    mac.file(root + "/closed/x.txt", "x");
    mac.file(root + "/open/y.txt", "y");
    ::chmod((root + "/closed").c_str(), 0);
    // A user who may not read the folder: the scan runs in a child that dropped its privileges.
    const int status = testsupport::runUnprivileged([&] {
        const auto tree = scanTree(root);
        if (!tree) return 10;
        const auto closed = child(*tree, "closed");
        if (!closed) return 11;
        if (!closed->isUnreadable || closed->sparedCount != 1 || closed->size != 0) return 12;
        if (!child(*tree, "open") || child(*tree, "open")->itemCount != 1) return 13;
        return tree->sparedCount == 1 ? 0 : 14;
    });
    ::chmod((root + "/closed").c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST(SpaceMapScanner, StartupVolumeExcludesPseudoFileSystemsButNeverHome) {
    const auto& excluded = excludedRootPaths();
    for (const char* path : {"/proc", "/sys", "/dev", "/run"}) EXPECT_TRUE(excluded.count(path)) << path;
    EXPECT_FALSE(excluded.count("/home")) << "every user's files live there";
}

TEST(SpaceMapScanner, CategoryCarriesTheTreeAndTheSystemRemainder) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    mac.fileOfSize(root + "/a/x.bin", 8192);
    auto runtime = testRuntime();
    runtime.volume = [](const std::string& path) {
        return std::optional<VolumeInfo>(VolumeInfo{path, "Disk", 1'000'000'000, 400'000'000, 450'000'000});
    };
    ScanContext context;
    context.target = root;
    const auto categories = SpaceMapScanner(runtime).scan(context, {});
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories.front();
    EXPECT_EQ(category.id, "spaceMap");
    EXPECT_EQ(category.title, "scan");
    EXPECT_EQ(category.symbol, "internaldrive.fill");
    ASSERT_EQ(category.groups.size(), 1u);
    EXPECT_EQ(category.groups.front().id, "spaceMapSelection");
    EXPECT_TRUE(category.groups.front().items.empty());
    // A folder is not the start-up volume: no synthetic nodes.
    for (const auto& c : category.tree->children) EXPECT_NE(c->path.rfind("synthetic:", 0), 0u);
}

TEST(SpaceTree, CompactTreeKeepsChildrenTogetherAndPathsWhole) {
    SpaceTreeBuilder builder("/r", "r");
    const auto a = builder.add(0, "a", true);
    const auto b = builder.add(0, "b", true);
    const auto a1 = builder.add(a, "a1", false);
    const auto b1 = builder.add(b, "b1", true);
    const auto a2 = builder.add(a, "a2", false);
    builder[a1].size = 5;
    builder[a2].size = 7;
    builder[a].size = 12;
    builder[b1].size = 1;
    builder[b].size = 1;
    builder.rollUp(b1);
    const SpaceTree tree = std::move(builder).finish();
    ASSERT_EQ(tree.nodes.size(), 6u);
    const auto& root = tree.nodes[0];
    ASSERT_EQ(root.childCount, 2u);
    EXPECT_EQ(tree.name(root.firstChild), "a");
    EXPECT_EQ(tree.name(root.firstChild + 1), "b");
    const auto& aNode = tree.nodes[root.firstChild];
    ASSERT_EQ(aNode.childCount, 2u);
    EXPECT_EQ(tree.path(aNode.firstChild), "/r/a/a1");
    EXPECT_EQ(tree.path(aNode.firstChild + 1), "/r/a/a2");
    EXPECT_EQ(tree.nodes[aNode.firstChild + 1].parent, root.firstChild);

    const auto nodes = tree.toNodes();
    ASSERT_EQ(nodes->children.size(), 2u);
    EXPECT_EQ(nodes->children[0]->children[1]->path, "/r/a/a2");
    EXPECT_EQ(nodes->children[1]->children[0]->parent.lock(), nodes->children[1]);
    // Sorted children: largest first, ties in walk order.
    const auto sorted = sortedChildren(*nodes->children[0]);
    EXPECT_EQ(sorted[0]->name, "a2");
}

TEST(SpaceTree, UnavailableReasonsComeInTheirOrder) {
    SpaceNode node("/x", "x", true, 0);
    EXPECT_FALSE(unavailableReason(node));
    node.isUnreadable = true;
    const auto unreadable = unavailableReason(node);
    node.isMountPoint = true;
    const auto mount = unavailableReason(node);
    node.requiresPermission = true;
    const auto permission = unavailableReason(node);
    node.cloud = CloudStatus::evicted;
    const auto cloud = unavailableReason(node);
    EXPECT_NE(unreadable, mount);
    EXPECT_NE(mount, permission);
    EXPECT_NE(permission, cloud);
    EXPECT_NE(cloud->find("only in the cloud"), std::string::npos);
}

}  // namespace
}  // namespace sorvanto::SpaceMap
