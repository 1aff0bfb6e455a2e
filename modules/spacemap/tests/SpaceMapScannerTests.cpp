// The size tree of a scan: sizes, large-file nodes, hard links, ignored and spared items, the
// compact form and its shared nodes, the start-up volume's synthetic node, and the category.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "model/FileWalker.h"
#include "modules/spacemap/SpaceMapScanner.h"
#include "modules/spacemap/SpaceTree.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::SpaceMap {
namespace {

using testsupport::FakeMac;

// Gives the space a file takes on disk, not its length. The tree's sizes are compared with this
// value, so the tests hold whatever block size the file system uses.
std::int64_t allocated(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// Searches direct children only and gives null when the name is absent, so callers check the
// result before using it. Asking for children() also makes the nodes of that level if they do not
// exist yet.
std::shared_ptr<SpaceNode> child(const SpaceNode& node, const std::string& name) {
    for (const auto& c : node.children()) {
        if (c->name == name) return c;
    }
    return nullptr;
}

// Replaces what would otherwise depend on the machine: full access, no synced folders, no volume
// facts and no mount points. Tests take a copy and override single functions.
SpaceMapScanner::Runtime testRuntime() {
    SpaceMapScanner::Runtime runtime;
    runtime.access = [] { return ScanAccess::unrestricted(); };
    runtime.cloud = [](const std::string& home, bool) { return CloudLocations{home, {}}; };
    runtime.volume = [](const std::string&) { return std::optional<VolumeInfo>(); };
    runtime.isVolumeRoot = [](const std::string&) { return false; };
    runtime.width = 4;
    return runtime;
}

// Runs the scanner as the module does and hands back the tree of its one category. Anything but
// exactly one category gives null, which is how a refused target shows up in the tests.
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
    // Starts from the small files' total because those files have no nodes; leaving it out would
    // make the sum fall short in nearly every folder.
    std::int64_t sum = node.smallFilesSize;
    for (const auto& c : node.children()) {
        sum += c->size;
        // The parent link is weak, so it is locked to compare it. This holds here because the
        // caller keeps the root alive during the descent.
        EXPECT_EQ(c->parent.lock().get(), &node);
        expectConsistent(*c);
    }
    EXPECT_EQ(sum, node.size) << node.path;
}

// Puts one file just below the limit of 20,000,000 bytes and one exactly on it, and gives a third
// file two names, so that node making and byte counting are checked apart from each other.
TEST(SpaceMapScanner, BuildsSizesLargeFileNodesAndCountsOnce) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    const auto small = mac.fileOfSize(root + "/a/small.bin", 19'990'000);
    const auto large = mac.fileOfSize(root + "/a/large.bin", 20'000'000);
    const auto linked = mac.fileOfSize(root + "/b/linked.bin", 30'000'000);
    // Both names lead to the same blocks. Which folder is walked first is not fixed, so the test
    // checks the sum of b and c and not each size.
    mac.hardLink(linked, root + "/c/again.bin");
    mac.file(root + "/top.txt", "hello");
    mac.folder(root + "/a/empty");

    const auto tree = scanTree(root);
    ASSERT_TRUE(tree);
    expectConsistent(*tree);
    EXPECT_EQ(tree->name, "scan");
    const auto a = child(*tree, "a");
    ASSERT_TRUE(a);
    // large.bin has its own node and is therefore not in this figure; counting it in both places
    // would break the folder's sum.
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
    // Only files add bytes: the folders' own blocks are absent from the sum, and the linked file
    // appears once.
    EXPECT_EQ(tree->size, allocated(small) + allocated(large) + allocated(linked) + allocated(root + "/top.txt"));
    // The total is 9: 4 for a, 2 for b, 2 for c and 1 for top.txt. The scanned folder does not
    // count itself.
    EXPECT_EQ(tree->itemCount, (3 + 1) + (1 + 1) + (1 + 1) + 1);  // a with its 3, b with 1, c with 1, top.txt
}

// Four items are spared for three different reasons, and each leaves a different trace: ignored
// ones have no node, the locked file keeps its node and bytes, and the blocked folder is an empty
// leaf.
TEST(SpaceMapScanner, IgnoredAndLockedItemsAreSparedAndMountLikeLeavesStayEmpty) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    mac.fileOfSize(root + "/keep/ignored/x.bin", 4096);
    mac.fileOfSize(root + "/keep/ignored.txt", 4096);
    // Large enough to get a node of its own, so that its sparedCount can be read directly.
    const auto locked = mac.fileOfSize(root + "/keep/locked.bin", 20'500'000);
    mac.fileOfSize(root + "/private/secret.bin", 8192);

    auto runtime = testRuntime();
    // Reports a flag for this one path without locking the file on disk, so the test runs without
    // root.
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
    // The locked file still takes up space and is counted. The two ignored items add no bytes,
    // although they do add to sparedCount.
    EXPECT_EQ(keep->size, allocated(locked));
    const auto blocked = child(*tree, "private");
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->requiresPermission);
    // The 8192 bytes of secret.bin must not show up, because the scan may not look inside.
    EXPECT_EQ(blocked->size, 0);
    EXPECT_TRUE(blocked->children().empty());
    // The 3 from keep plus 1 for the blocked folder: spared counts add up towards the root just as
    // sizes do.
    EXPECT_EQ(tree->sparedCount, 4);
    ASSERT_TRUE(unavailableReason(*blocked));
}

// Three targets that cannot be scanned: one the user ignores, one that does not exist, and one
// that is a file and not a folder. Each gives null from scanTree and not an empty tree.
TEST(SpaceMapScanner, IgnoredOrMissingTargetGivesNoCategory) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    EXPECT_FALSE(scanTree(root, testRuntime(), IgnoreList{{root}}));
    EXPECT_FALSE(scanTree(root + "/missing"));
    EXPECT_FALSE(scanTree(mac.file(root + "/plain.txt", "x")));
}

// Closed folders at two depths, one directly below the target and one a level further down, since
// the two may be reached by different parts of the shared walk.
TEST(SpaceMapScanner, UnreadableFolderIsAnUnreadableLeaf) {
    FakeMac mac;
    ::chmod(mac.root().c_str(), 0755);
    const std::string root = mac.folder(mac.root() + "/scan");
    mac.file(root + "/closed/x.txt", "x");
    mac.file(root + "/open/y.txt", "y");
    mac.file(root + "/open/inner/z.txt", "z");
    // Brings the target to twelve subfolders, three times the width of 4 that testRuntime sets.
    for (int i = 0; i < 10; ++i) mac.folder(root + "/more" + std::to_string(i));
    ::chmod((root + "/closed").c_str(), 0);
    ::chmod((root + "/open/inner").c_str(), 0);
    // A user who may not read the folder: the scan runs in a child that dropped its privileges.
    const int status = testsupport::runUnprivileged([&] {
        // The outcome leaves the child as its exit status, with a separate number for each check,
        // so a failure tells which step went wrong.
        const auto tree = scanTree(root);
        if (!tree) return 10;
        const auto closed = child(*tree, "closed");
        if (!closed) return 11;
        // The closed folder itself counts as one spared item. Its size stays 0, since x.txt was
        // never seen.
        if (!closed->isUnreadable || closed->sparedCount != 1 || closed->size != 0) return 12;
        const auto open = child(*tree, "open");
        // The two items are y.txt and inner; z.txt lies behind the closed folder and cannot be
        // counted.
        if (!open || open->itemCount != 2) return 13;
        // Below a folder a walk took whole, too.
        const auto inner = child(*open, "inner");
        if (!inner || !inner->isUnreadable || inner->sparedCount != 1) return 15;
        // One for closed and one for inner, added up at the root.
        return tree->sparedCount == 2 ? 0 : 14;
    });
    ::chmod((root + "/closed").c_str(), 0755);
    ::chmod((root + "/open/inner").c_str(), 0755);
    // Checked last, after both folders have been opened again, so a failure does not leave them
    // closed.
    EXPECT_EQ(status, 0);
}

// The whole tree as lines (path, sizes, counts, flags), children in their order.
void describe(const SpaceNode& node, std::vector<std::string>& out) {
    // The parent's line goes before its children's, so comparing two lists checks the order of
    // children as well as their values. The path comes first and is followed by a space, which the
    // prefix search in the test below relies on.
    out.push_back(node.path + " " + std::to_string(node.size) + " " + std::to_string(node.smallFilesSize) + " " +
                  std::to_string(node.itemCount) + " " + std::to_string(node.sparedCount) + " " +
                  std::to_string(node.isDirectory) + std::to_string(node.isUnreadable) +
                  std::to_string(node.isMountPoint));
    for (const auto& c : node.children()) describe(*c, out);
}

// A missing tree gives an empty list, so callers check that the tree exists or compare the number
// of lines.
std::vector<std::string> described(const std::shared_ptr<SpaceNode>& node) {
    std::vector<std::string> out;
    if (node) describe(*node, out);
    return out;
}

// Scans one tree with four widths and expects identical lines, children's order included. How the
// work was divided must not show in the result.
TEST(SpaceMapScanner, TheTreeIsTheSameHoweverTheWalkIsShared) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    // One wide folder at the top, so the walks are shared one level down; a chain deeper than
    // a walk keeps descriptors for; a large file and small ones at several depths.
    for (int i = 0; i < 12; ++i) {
        const std::string sub = root + "/only/s" + std::to_string(i);
        // The sizes differ from folder to folder, from 4096 to 49152 bytes, so a result attached
        // to the wrong folder would change the lines.
        mac.fileOfSize(sub + "/f.bin", 4096 * static_cast<std::size_t>(i + 1));
        mac.folder(sub + "/empty");
        mac.file(sub + "/deeper/g.txt", "g");
    }
    // Exactly at the limit, so it gets a node; `has` looks for its line further down.
    mac.fileOfSize(root + "/only/s3/big.bin", 20'000'000);
    mac.file(root + "/only/own.txt", "own");
    mac.file(root + "/top.txt", "top");
    std::string deep = root + "/only/s5";
    // Seventy nested folders, all named "d", so nothing but the full path tells one level from
    // another.
    for (int d = 0; d < 70; ++d) deep += "/d";
    const auto bottom = mac.fileOfSize(deep + "/bottom.bin", 8192);

    std::vector<std::vector<std::string>> seen;
    for (const int width : {1, 2, 8, 32}) {
        auto runtime = testRuntime();
        runtime.width = width;
        const auto tree = scanTree(root, runtime);
        ASSERT_TRUE(tree) << width;
        expectConsistent(*tree);
        seen.push_back(described(tree));
    }
    // Run 0, with width 1, is the reference for the other three.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << "width run " << i;
    // A target written with a trailing "/" gives the same paths below it.
    WalkSetup slash;
    slash.path = root + "/";
    slash.width = 2;
    slash.isCancelled = [] { return false; };
    // Calls walk directly and not through the scanner, so the trailing "/" arrives exactly as
    // written here.
    auto withSlash = described(rootNode(walk(slash, "scan")));
    ASSERT_EQ(withSlash.size(), seen[0].size());
    for (std::size_t i = 1; i < withSlash.size(); ++i) EXPECT_EQ(withSlash[i], seen[0][i]);
    const auto& lines = seen[0];
    const auto has = [&](const std::string& prefix) {
        // rfind from position 0 is a "starts with" check. The added space ends the path, so a
        // folder is not mistaken for one of its descendants.
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix + " ", 0) == 0; });
    };
    EXPECT_TRUE(has(root + "/only/s3/big.bin"));
    EXPECT_TRUE(has(deep)) << "the deepest folder has its node";
    EXPECT_TRUE(has(root + "/only/s11/deeper"));
    // The chain's sizes reach the top: the deepest file is counted in every folder above it.
    const auto tree = scanTree(root);
    auto at = child(*child(*tree, "only"), "s5");
    ASSERT_TRUE(at);
    // "At least", because s5 also holds f.bin and deeper/g.txt.
    EXPECT_GE(at->size, allocated(bottom));
    // Follows the chain down one folder at a time and stops at the first missing level, which the
    // assertion after the loop then reports.
    for (int d = 0; d < 70 && at; ++d) at = child(*at, "d");
    ASSERT_TRUE(at);
    // Exact here, as bottom.bin is the only thing in the last folder.
    EXPECT_EQ(at->size, allocated(bottom));
    EXPECT_EQ(at->itemCount, 1);
}

// A cancelled walk still has to give a usable tree: less is counted, but every folder's size must
// equal the sum of what it holds.
TEST(SpaceMapScanner, ACancelledWalkKeepsWhatItHasConsistent) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/scan");
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 300; ++j) mac.file(root + "/t" + std::to_string(i) + "/f" + std::to_string(j), "x");
    }
    for (const int after : {1, 4}) {
        WalkSetup setup;
        setup.path = root;
        setup.width = 3;
        // Atomic and shared, because with a width of 3 the callback can be asked from several
        // threads and copied along with the setup.
        auto polls = std::make_shared<std::atomic<int>>(0);
        // fetch_add gives the value before the increase, so with `after` at 1 the first question
        // is answered "go on" and later ones "stop".
        setup.isCancelled = [polls, after] { return polls->fetch_add(1) >= after; };
        auto node = rootNode(walk(setup, "scan"));
        ASSERT_TRUE(node) << after;
        expectConsistent(*node);
        // The complete tree has 6 folders of 300 files each, 6 * 301 = 1806 items. Reaching that
        // number would mean the cancellation had no effect.
        EXPECT_LT(node->itemCount, 6 * 301) << "stopped early, after " << after;
    }
}

// Checks the set itself, with no scan, so the result does not depend on what the machine has
// mounted.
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
        // Volume facts are supplied on purpose: even when they are known, a plain folder must not
        // be given the volume's name or its remainder.
        return std::optional<VolumeInfo>(VolumeInfo{path, "Disk", 1'000'000'000, 400'000'000, 450'000'000});
    };
    ScanContext context;
    context.target = root;
    const auto categories = SpaceMapScanner(runtime).scan(context, {});
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories.front();
    EXPECT_EQ(category.id, "spaceMap");
    // The target's own name, not the "Disk" that the volume reports.
    EXPECT_EQ(category.title, "scan");
    EXPECT_EQ(category.symbol, "internaldrive.fill");
    ASSERT_EQ(category.groups.size(), 1u);
    EXPECT_EQ(category.groups.front().id, "spaceMapSelection");
    // The group starts out empty; the tree alone carries the result of the scan.
    EXPECT_TRUE(category.groups.front().items.empty());
    // A folder is not the start-up volume: no synthetic nodes.
    for (const auto& c : category.tree->children()) EXPECT_NE(c->path.rfind("synthetic:", 0), 0u);
}

// With no target the scanner has to take its start from SystemPaths. The test points that at the
// prepared tree and checks the walk, the volume lookup and the title against it.
TEST(SpaceMapScanner, PointedAtAMacShapedTreeTheStartupDiskIsTheTreesRoot) {
    FakeMac mac;
    mac.fileOfSize(mac.root() + "/Users/demo/a.bin", 8192);
    std::vector<std::string> asked;
    auto runtime = testRuntime();
    runtime.volume = [&asked](const std::string& path) {
        // Records each path asked about, so the test can show that the facts were read once and
        // for the right root.
        asked.push_back(path);
        return std::optional<VolumeInfo>(VolumeInfo{path, "Disk", 1'000'000'000, 400'000'000, 450'000'000});
    };
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent({mac.root()});
    ScanContext context;  // no target: the startup disk
    const auto categories = SpaceMapScanner(runtime).scan(context, {});
    // Put back straight after the scan, because a failing ASSERT below leaves the test at once and
    // would otherwise keep the changed root for later tests.
    platform::SystemPaths::setCurrent(previous);
    ASSERT_EQ(categories.size(), 1u);
    const auto& tree = categories.front().tree;
    // The tree's root was walked, not the machine's "/", and its volume's facts were read.
    EXPECT_EQ(tree->path, mac.root());
    EXPECT_EQ(asked, std::vector<std::string>{mac.root()});
    // The start-up disk takes its title from the volume, whereas a folder is titled with its own
    // name.
    EXPECT_EQ(categories.front().title, "Disk");
    ASSERT_TRUE(child(*tree, "Users"));
    // The startup disk accounts for its whole used space.
    EXPECT_TRUE(std::any_of(tree->children().begin(), tree->children().end(),
                            [](const auto& c) { return c->path.rfind("synthetic:", 0) == 0; }));
}

// Follows a tree through its three forms: the builder with indexes in order of adding, the compact
// tree with siblings side by side, and the nodes made from it on demand.
TEST(SpaceTree, CompactTreeKeepsChildrenTogetherAndPathsWhole) {
    SpaceTreeBuilder builder("/r", "r");
    const auto a = builder.add(0, "a", true);
    const auto b = builder.add(0, "b", true);
    // a1, b1 and a2 are added in turn on purpose, so the children of a are not neighbours in the
    // builder and finish has to bring them together.
    const auto a1 = builder.add(a, "a1", false);
    const auto b1 = builder.add(b, "b1", true);
    const auto a2 = builder.add(a, "a2", false);
    builder[a1].size = 5;
    builder[a2].size = 7;
    builder[a].size = 12;
    builder[b1].size = 1;
    builder[b].size = 1;
    builder.rollUp(b1);
    // finish uses the builder up. The indexes held in a, b and the others belong to the builder,
    // so from here on nodes are found through firstChild.
    const SpaceTree tree = std::move(builder).finish();
    // The root and the five nodes added to it.
    ASSERT_EQ(tree.nodes.size(), 6u);
    const auto& root = tree.nodes[0];
    ASSERT_EQ(root.childCount, 2u);
    EXPECT_EQ(tree.name(root.firstChild), "a");
    EXPECT_EQ(tree.name(root.firstChild + 1), "b");
    const auto& aNode = tree.nodes[root.firstChild];
    ASSERT_EQ(aNode.childCount, 2u);
    EXPECT_EQ(tree.path(aNode.firstChild), "/r/a/a1");
    EXPECT_EQ(tree.path(aNode.firstChild + 1), "/r/a/a2");
    // The parent must be the new position of a in the finished tree, not the index that add
    // returned.
    EXPECT_EQ(tree.nodes[aNode.firstChild + 1].parent, root.firstChild);

    auto nodes = rootNode(tree);
    EXPECT_TRUE(nodes->hasChildren());
    ASSERT_EQ(nodes->children().size(), 2u);
    EXPECT_EQ(nodes->children()[0]->children()[1]->path, "/r/a/a2");
    EXPECT_EQ(nodes->children()[1]->children()[0]->parent.lock(), nodes->children()[1]);
    // Sorted children: largest first, ties in walk order.
    const auto sorted = sortedChildren(*nodes->children()[0]);
    // a2 has 7 bytes and a1 has 5, so the sorted order is the reverse of the walk order.
    EXPECT_EQ(sorted[0]->name, "a2");

    // Nodes are made once: asking again gives the same nodes.
    EXPECT_EQ(nodes->children()[0], nodes->children()[0]);
    // Sorting hands out the same nodes in another order and makes no copies; index 1 in walk order
    // is a2.
    EXPECT_EQ(nodes->children()[0]->children()[1], sorted[0]);
    // A leaf has no children to make.
    EXPECT_FALSE(sorted[0]->hasChildren());
    // Asking a leaf for its children is allowed and gives an empty list.
    EXPECT_TRUE(sorted[0]->children().empty());
    // A node kept past its root still reads the tree below it.
    const auto kept = nodes->children()[1];
    // Drops the only strong reference to the root. The child keeps the compact tree's data usable
    // but does not keep its parent alive, so the parent link expires.
    nodes.reset();
    EXPECT_TRUE(kept->parent.expired());
    ASSERT_EQ(kept->children().size(), 1u);
    EXPECT_EQ(kept->children()[0]->path, "/r/b/b1");
    // A tree without nodes has no root to hand out, so the result is null.
    EXPECT_FALSE(rootNode(SpaceTree{}));
}

// Children are made on first request, so several threads may ask at the same moment. All must end
// up with the same set, and no request may add a second one.
TEST(SpaceTree, ThreadsAskingForTheSameChildrenGetTheSameNodes) {
    SpaceTreeBuilder builder("/r", "r");
    for (int i = 0; i < 200; ++i) builder.add(0, "c" + std::to_string(i), true);
    const auto root = rootNode(std::move(builder).finish());
    std::vector<const SpaceNode*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // t is captured by value, so each thread keeps its own number and writes to its own slot;
        // `seen` needs no lock.
        threads.emplace_back([&, t] { seen[t] = root->children().back().get(); });
    }
    // Joining before the slots are read makes the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    for (const auto* node : seen) EXPECT_EQ(node, root->children().back().get());
    EXPECT_EQ(root->children().size(), 200u);
    EXPECT_EQ(root->children().back()->path, "/r/c199");
}

// Flags are added one after another and none is cleared, so each step also tests precedence: the
// reason must change although the earlier ones still hold. The order from weakest to strongest is
// unreadable, mount point, permission, cloud.
TEST(SpaceTree, UnavailableReasonsComeInTheirOrder) {
    SpaceNode node("/x", "x", true, 0);
    // A node with nothing set is available, so no reason is given.
    EXPECT_FALSE(unavailableReason(node));
    node.isUnreadable = true;
    const auto unreadable = unavailableReason(node);
    node.isMountPoint = true;
    const auto mount = unavailableReason(node);
    node.requiresPermission = true;
    const auto permission = unavailableReason(node);
    node.cloud = CloudStatus::evicted;
    const auto cloud = unavailableReason(node);
    // Each reason is compared with the one before it; an equal pair would mean that the newly set
    // flag was not given precedence.
    EXPECT_NE(unreadable, mount);
    EXPECT_NE(mount, permission);
    EXPECT_NE(permission, cloud);
    EXPECT_NE(cloud->find("only in the cloud"), std::string::npos);
}

}  // namespace
}  // namespace sorvanto::SpaceMap
