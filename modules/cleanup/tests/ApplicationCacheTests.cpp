// The caches applications keep in their containers, their Electron support folders and the
// per-user Darwin cache folder.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "modules/cleanup/ApplicationCacheScanner.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupSupport.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace application_cache_tests {

using testsupport::FakeMac;

// Builds the record in memory; no bundle is made under /Applications. `related` holds further
// bundle identifiers whose containers the application also claims, and `electron` decides whether
// the Electron scan looks at it.
InstalledApp appNamed(const std::string& name, const std::string& bundleID, std::set<std::string> related = {},
                      bool electron = false) {
    InstalledApp app;
    app.path = "/Applications/" + name + ".app";
    app.name = name;
    app.bundleID = bundleID;
    app.relatedBundleIDs = std::move(related);
    app.isElectron = electron;
    return app;
}

// Items that share an id become one entry, so the size of the map is the number of distinct ids.
std::map<std::string, CleanItem> byID(const CleanGroup& group) {
    std::map<std::string, CleanItem> items;
    for (const auto& item : group.items) items[item.id] = item;
    return items;
}

// Provides a fake home in which a test lays out containers, support folders or a Darwin cache
// folder, and then calls one scanner function with a hand-made list of applications. Who owns or
// shares a cache comes from that list, and who is running comes from the ScanContext, so neither
// depends on the machine.
class ApplicationCaches : public ::testing::Test {
protected:
    FakeMac mac;
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // A file of `bytes` bytes in the Caches folder of a container.
    std::string containerCache(const std::string& identifier, const std::string& entry,
                               std::size_t bytes = 20000) const {
        // `entry` becomes a folder with one file in it. The returned path is the file's, while the
        // scanner's item is the entry folder.
        return mac.fileOfSize(
            mac.inHome("Library/Containers/" + identifier + "/Data/Library/Caches/" + entry + "/data"), bytes);
    }
    // The scanner uses this folder as an item's `allowedRoot`, and the item's id is this path
    // followed by the entry name.
    std::string cachesOf(const std::string& identifier) const {
        return mac.inHome("Library/Containers/" + identifier + "/Data/Library/Caches");
    }
};

// One scan over containers that differ in owner, content and kind. It separates what is left out
// altogether from what is listed but held back, since shared and busy caches still appear.
TEST_F(ApplicationCaches, SandboxContainersByOwnerHolderAndName) {
    containerCache("com.apple.nsurlsessiond", "x");          // excluded, exact name
    containerCache("com.Spotify.client", "x");               // delegated, any case
    containerCache("com.example.lonely", "blob");            // no owner
    containerCache("com.example.helper", "blob");            // claimed through related ids
    containerCache("com.example.shared", "blob");            // claimed by two applications
    containerCache("com.example.busy", "blob");              // its application runs
    mac.folder(cachesOf("com.example.empty"));               // nothing inside
    mac.file(cachesOf("com.example.zero") + "/empty-file");  // 0 bytes
    mac.fileOfSize(mac.inHome("Elsewhere/data"), 20000);
    // This link sits beside the real `blob`, so the container is scanned and the link alone is
    // passed over. Its target holds data, so size is not the reason.
    mac.symlink(mac.inHome("Elsewhere"), cachesOf("com.example.lonely") + "/link");
    mac.fileOfSize(mac.inHome("Library/Real/Data/Library/Caches/c/data"), 20000);
    // Here the container itself is a link. Its target has a filled Caches folder, which must not
    // be reached through it.
    mac.symlink(mac.inHome("Library/Real"), mac.inHome("Library/Containers/com.example.linked"));

    const std::vector<InstalledApp> apps = {
        appNamed("Main", "com.example.main", {"com.example.helper"}),
        appNamed("First", "com.example.first", {"com.example.shared"}),
        appNamed("Second", "com.example.second", {"com.example.shared"}),
        appNamed("Busy", "com.example.busy"),
    };
    ScanContext c = context();
    c.runningBundleIDs = {"com.example.busy"};
    const auto group = ApplicationCacheScanner::sandboxCaches(c, apps);
    EXPECT_EQ(group.id, "sandboxCaches");
    EXPECT_EQ(group.title, "Sandbox Cache Files");
    const auto items = byID(group);
    std::set<std::string> ids;
    for (const auto& [id, item] : items) ids.insert(id);
    // The shared and the busy container are both in the set: having two claimants or a running
    // owner changes an item's selection or its texts, not whether it is listed.
    EXPECT_EQ(
        ids, (std::set<std::string>{cachesOf("com.example.lonely") + "/blob", cachesOf("com.example.helper") + "/blob",
                                    cachesOf("com.example.shared") + "/blob", cachesOf("com.example.busy") + "/blob"}));

    const auto& lonely = items.at(cachesOf("com.example.lonely") + "/blob");
    // No application claims this container, so its identifier stands in for the application's
    // name.
    EXPECT_EQ(lonely.name, "com.example.lonely \u00B7 blob");
    EXPECT_EQ(lonely.detail, "~/Library/Containers/com.example.lonely/Data/Library/Caches/blob");
    EXPECT_TRUE(lonely.selectedByDefault);
    EXPECT_EQ(lonely.allowedRoot, cachesOf("com.example.lonely"));
    EXPECT_EQ(lonely.tags, std::set<std::string>{"cache"});
    EXPECT_EQ(lonely.action, ItemAction(ItemActions::Remove{DeletionMode::delete_}));
    EXPECT_EQ(lonely.selectionReason,
              "Selected because these cache files can be recreated and the app is not running.");

    const auto& helper = items.at(cachesOf("com.example.helper") + "/blob");
    EXPECT_EQ(helper.name, "Main \u00B7 blob");
    // Both the container's identifier and the claiming application's own are kept, so either one
    // running counts as use of the cache.
    EXPECT_EQ(helper.runningApplicationBundleIDs, (std::set<std::string>{"com.example.helper", "com.example.main"}));

    // Held back only because two applications claim it: not selected, and the detail says why
    // rather than claiming an application runs.
    const auto& shared = items.at(cachesOf("com.example.shared") + "/blob");
    EXPECT_FALSE(shared.selectedByDefault);
    EXPECT_EQ(shared.detail, "Shared by 2 apps");
    // With two claimants the row takes the name of the first one in the list.
    EXPECT_EQ(shared.name, "First \u00B7 blob");
    // The reason is optional. If it were missing, the empty text would not contain the prefix and
    // the check would fail without reading an empty optional.
    EXPECT_EQ(shared.selectionReason.value_or("").rfind("Not selected because", 0), 0u);

    // A running holder keeps the item selected for the smart selection to decide.
    const auto& busy = items.at(cachesOf("com.example.busy") + "/blob");
    EXPECT_TRUE(busy.selectedByDefault);
    EXPECT_EQ(busy.detail, "App is running");
    EXPECT_EQ(busy.selectionReason.value_or("").rfind("Not selected because", 0), 0u);
}

// An application's display name is read from its bundle and becomes a path component of the
// container candidate: a name that is not one component would lead out of it.
TEST_F(ApplicationCaches, ElectronNamesThatAreNotOnePathComponentAreRefused) {
    // Caches are placed where each bad name would lead. With `..`, for example, `Application
    // Support/../Cache` is `Library/Cache`, which exists, so an item would appear if the name were
    // used.
    const std::string container = mac.inHome("Library/Containers/com.example.chat/Data/Library");
    mac.fileOfSize(container + "/Cache/data", 20000);                           // reached by ".."
    mac.fileOfSize(container + "/Application Support/Cache/data", 20000);       // reached by "."
    mac.fileOfSize(container + "/Application Support/a/b/Cache/data", 20000);   // reached by "a/b"
    mac.fileOfSize(container + "/Application Support/Chat/Cache/data", 20000);  // the application's own
    // The length 5 keeps the zero byte inside the name; without it the string would end after
    // `Ch`.
    for (const std::string& name : std::vector<std::string>{"..", ".", "a/b", std::string("Ch\0at", 5), ""}) {
        SCOPED_TRACE(name);
        const auto group =
            ApplicationCacheScanner::electronCaches(context(), {appNamed(name, "com.example.chat", {}, true)}, true);
        // The text after `<<` is evaluated just when the check fails, so `front()` is not called
        // on an empty list.
        EXPECT_TRUE(group.items.empty()) << group.items.front().id;
    }
    // The same folders with a proper name give one item, which shows the empty results above came
    // from the names.
    const auto group =
        ApplicationCacheScanner::electronCaches(context(), {appNamed("Chat", "com.example.chat", {}, true)}, true);
    ASSERT_EQ(group.items.size(), 1u);
    EXPECT_EQ(group.items[0].id, container + "/Application Support/Chat/Cache");
    EXPECT_EQ(group.items[0].name, "Chat \u00B7 Cache");
    // Removal is bounded by the application's own folder, one level above the cache, and not by
    // the whole container.
    EXPECT_EQ(group.items[0].allowedRoot, container + "/Application Support/Chat");
    // Checks the rule on its own, apart from what happens to be on disk.
    for (const std::string name : {"..", ".", "a/b", "", "Chat"}) {
        EXPECT_EQ(ApplicationCacheScanner::isSafePathComponent(name), name == "Chat") << name;
    }
}

// Covers both places an Electron cache can be found, first with the container search off and then
// with it on.
TEST_F(ApplicationCaches, ElectronSupportFoldersContainersAndOneItemPerCacheFolder) {
    const std::string support = mac.inHome("Library/Application Support");
    mac.fileOfSize(support + "/Editor/Cache/data", 30000);
    mac.fileOfSize(support + "/Editor/Code Cache/data", 30000);  // left to the special rows
    mac.fileOfSize(support + "/Plain/Cache/data", 30000);        // not an Electron application
    mac.fileOfSize(mac.inHome("Elsewhere/data"), 20000);
    // The support folder is real and its `Cache` is a link, so the link check has to be made on
    // the cache folder too.
    mac.folder(support + "/Linked");
    mac.symlink(mac.inHome("Elsewhere"), support + "/Linked/Cache");
    // Both Chat applications have the same name and the same related identifier, so both lead to
    // this one path.
    const std::string shared =
        mac.inHome("Library/Containers/com.example.common/Data/Library/Application Support/Chat");
    mac.fileOfSize(shared + "/Cache/data", 20000);
    const std::vector<InstalledApp> apps = {
        appNamed("Editor", "com.example.editor", {}, true),
        appNamed("Plain", "com.example.plain"),
        appNamed("Linked", "com.example.linked", {}, true),
        appNamed("Chat", "com.example.chat", {"com.example.common"}, true),
        appNamed("Chat", "com.example.chat2", {"com.example.common"}, true),
    };
    // With the last argument false the container is not searched. Plain is not Electron and Linked
    // has just a link, which leaves Editor.
    const auto without = ApplicationCacheScanner::electronCaches(context(), apps, false);
    ASSERT_EQ(without.items.size(), 1u);
    EXPECT_EQ(without.items[0].id, support + "/Editor/Cache");
    EXPECT_EQ(without.items[0].runningApplicationBundleIDs, std::set<std::string>{"com.example.editor"});

    ScanContext c = context();
    // The second claimant is the running one, to show whose identifiers the single item carries.
    c.runningBundleIDs = {"com.example.chat2"};
    const auto with = byID(ApplicationCacheScanner::electronCaches(c, apps, true));
    // Editor's cache and the shared Chat cache.
    ASSERT_EQ(with.size(), 2u);
    // Reached through two applications, listed once, for the first.
    const auto& chat = with.at(shared + "/Cache");
    // `com.example.chat2` is absent, so its running neither changes the detail nor clears the
    // selection checked below.
    EXPECT_EQ(chat.runningApplicationBundleIDs, (std::set<std::string>{"com.example.chat", "com.example.common"}));
    EXPECT_EQ(chat.detail, "~/Library/Containers/com.example.common/Data/Library/Application Support/Chat/Cache");
    EXPECT_TRUE(chat.selectedByDefault);
}

// Seven folders and one loose file go in, and four items come out. The same root is then given
// directly, through the current-user lookup and through a link.
TEST_F(ApplicationCaches, DarwinEntriesSkipTheOwnClangCacheAndSharedOnesStayUnselected) {
    const std::string root = mac.folder(mac.inHome("DarwinCache/C"));
    // The name depends on who runs the test, so it is built from the login name. The folder ending
    // in `someone` has the same form and is still offered.
    const std::string own = "org.llvm.clang." + CleanupSupport::loginName();
    for (const std::string& name :
         {std::string("org.llvm.clang"), own, std::string("org.llvm.clang.someone"), std::string("CloudKit"),
          std::string("com.apple.AppStore"), std::string("com.example.tool"), std::string("com.example.shared")}) {
        mac.fileOfSize(root + "/" + name + "/data", 20000);
    }
    // A plain file directly in the root is an item as well, not just folders.
    mac.fileOfSize(root + "/loose.bin", 20000);
    const std::vector<InstalledApp> apps = {appNamed("A", "com.example.a", {"com.example.shared"}),
                                            appNamed("B", "com.example.b", {"com.example.shared"})};
    const auto group = ApplicationCacheScanner::darwinUserCaches(context(), apps, root);
    EXPECT_EQ(group.id, "darwinUserCaches");
    const auto items = byID(group);
    std::set<std::string> names;
    // Ids are full paths, so they are cut to the last component to compare them with the names
    // created above.
    for (const auto& [id, item] : items) names.insert(CleanupSupport::lastComponent(id));
    EXPECT_EQ(names,
              (std::set<std::string>{"org.llvm.clang.someone", "com.example.tool", "com.example.shared", "loose.bin"}));
    const auto& tool = items.at(root + "/com.example.tool");
    // The second tag marks the item as coming from this folder; the sandbox items above carry
    // `cache` alone.
    EXPECT_EQ(tool.tags, (std::set<std::string>{"cache", "cache-policy:darwin"}));
    EXPECT_EQ(tool.allowedRoot, root);
    EXPECT_TRUE(tool.selectedByDefault);
    const auto& shared = items.at(root + "/com.example.shared");
    // Two applications claim this identifier, so it is treated like a shared container: listed,
    // but left unselected.
    EXPECT_FALSE(shared.selectedByDefault);
    EXPECT_EQ(shared.detail, "Shared by 2 apps");

    // Without a folder of its own the row asks for the current user's; this platform has none
    // unless one is put in place, whose parent then bounds the items.
    EXPECT_TRUE(ApplicationCacheScanner::darwinUserCaches(context(), apps, std::nullopt).items.empty());
    // The replacement lookup is in place while `scope` lives, so it has to be a named variable
    // that lasts beyond the next call.
    DarwinUserCacheDirectory::Scope scope([&](const std::string&) { return std::optional<std::string>(root); });
    const auto current = ApplicationCacheScanner::darwinUserCaches(context(), apps, std::nullopt);
    // The same four items as with the folder passed in directly.
    EXPECT_EQ(current.items.size(), 4u);
    // The root itself must be a real folder: a link in its place gives nothing.
    const std::string linked = mac.symlink(root, mac.inHome("DarwinCache/L"));
    // The link leads to the folder that has just given four items, so the empty result comes from
    // the link.
    EXPECT_TRUE(ApplicationCacheScanner::darwinUserCaches(context(), apps, linked).items.empty());
}

}  // namespace application_cache_tests
}  // namespace sorvanto
