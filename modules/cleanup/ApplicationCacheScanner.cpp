/*
 * Builds three groups of cache items: the caches inside sandbox containers, the cache folders of
 * Electron applications and the entries of the Darwin user cache folder. Each scan goes through
 * its candidates, drops links and whatever the guard refuses, works out which applications may
 * hold the cache, measures it and passes the facts to makeItem. Nothing is deleted here; an item
 * only records its path, the root it must stay in and the identifiers of its holders. The scans
 * share no state, and each leaves out names that are excluded or delegated to other scanners.
 */
#include "modules/cleanup/ApplicationCacheScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ApplicationCacheScanner {

namespace {

// Translates the title here, so callers pass the untranslated text.
CleanGroup makeGroup(const char* id, const char* title, const char* symbol) {
    CleanGroup group;
    group.id = id;
    group.title = tr(title);
    group.icon = ItemIcons::Symbol{symbol};
    return group;
}

// Turns the guard's exception into an answer, so one refused path is skipped and the scan goes on.
// Other exceptions pass through.
bool refusedByGuard(const std::string& path, const std::string& root, const ScanContext& context) {
    try {
        SafetyGuard::check(path, root, context.ignoreList, context.home);
        return false;
    } catch (const SafetyGuard::Violation&) {
        return true;
    }
}

// Compares whole paths, so a difference in a parent folder counts as well, not just a link at the
// last component.
bool isLinkItself(const std::string& path) { return SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path); }

// A real folder (not blocked, not a link) that the guard lets go inside `root`.
bool plainFolderInside(const std::string& path, const std::string& root, const ScanContext& context) {
    // Asked before the folder's status is read, so a blocked location is left untouched.
    if (ProtectedLocations::blocksAccess(path)) return false;
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISDIR(status->st_mode)) return false;
    if (isLinkItself(path)) return false;
    return !refusedByGuard(path, root, context);
}

// Keeps a cache from appearing twice: names claimed by SpecialCacheScanner are left to it.
bool excludedOrDelegated(const std::string& name) {
    return SystemJunkScanner::excludedCacheNames().count(name) || SpecialCacheScanner::isDelegatedCacheName(name);
}

// Who may hold a cache, and why an item is held back.
struct Holders {
    std::set<std::string> ids;
    // Points into the caller's list of applications, so Holders must not outlive that list or a
    // change to it.
    std::vector<const InstalledApp*> owners;
    bool runs = false;
};

// Widens one identifier to all that belong to the same applications. If application "a.main" lists
// "a.helper" as related, the cache "a.helper" gets both identifiers and counts as held while only
// "a.main" runs. Without an installed owner the identifier still stands for itself, so a running
// program of that name is noticed.
Holders holdersOf(const std::string& identifier, const std::vector<InstalledApp>& apps, const ScanContext& context) {
    Holders holders;
    holders.ids.insert(identifier);
    for (const auto& app : apps) {
        if (app.bundleID == identifier || app.relatedBundleIDs.count(identifier)) {
            holders.owners.push_back(&app);
            holders.ids.insert(app.bundleID);
            holders.ids.insert(app.relatedBundleIDs.begin(), app.relatedBundleIDs.end());
        }
    }
    holders.runs = std::any_of(holders.ids.begin(), holders.ids.end(),
                               [&](const std::string& id) { return context.runningBundleIDs.count(id) > 0; });
    return holders;
}

// Filled by position at the call sites. Tags and holders have the same type, so a swapped order
// would compile and go unnoticed.
struct ItemFacts {
    std::string path;
    std::string displayName;
    std::string allowedRoot;
    std::set<std::string> tags;
    std::set<std::string> holders;
    std::int64_t size = 0;
    bool holderRuns = false;
    // How many installed applications claim the cache; two or more hold it back.
    std::size_t claimants = 0;
};

// Derives the texts and the default selection from the facts. A running holder takes precedence
// over shared ownership in the detail line, as quitting the application is what the user can act
// on.
CleanItem makeItem(const ItemFacts& facts, const ScanContext& context) {
    const bool shared = facts.claimants >= 2;
    // Chooses only the explanation. The default selection follows a narrower rule: with one
    // claimant that is running, this is true and the item is still preselected here.
    const bool heldBack = facts.holderRuns || shared;
    CleanItem item;
    item.id = facts.path;
    item.name = facts.displayName + " \u00B7 " + CleanupSupport::lastComponent(facts.path);
    if (facts.holderRuns) {
        item.detail = tr("App is running");
    } else if (shared) {
        // Nothing runs: say what holds the cache back, not that an application runs.
        item.detail = CleanupSupport::withCount(tr("Shared by %1 apps"), static_cast<std::int64_t>(facts.claimants));
    } else {
        item.detail = CleanupSupport::displayPath(facts.path, context.home);
    }
    item.paths = {facts.path};
    item.size = facts.size;
    item.date = FileWalker::modificationDate(facts.path);
    item.icon = ItemIcons::File{facts.path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    // A running holder is the smart selection's decision; shared ownership is ours.
    item.selectedByDefault = !(shared && !facts.holderRuns);
    item.allowedRoot = facts.allowedRoot;
    item.tags = facts.tags;
    item.runningApplicationBundleIDs = facts.holders;
    item.selectionReason =
        heldBack ? tr("Not selected because the app is running or ownership is shared. Quit the app and review these "
                      "caches first.")
                 : tr("Selected because these cache files can be recreated and the app is not running.");
    return item;
}

}  // namespace

// Accepts a name only if appending it to a folder leads exactly one level down. A slash or ".."
// would lead elsewhere, and a NUL would cut the path short in system calls.
bool isSafePathComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Takes each container's folder name as the identifier of its application, then offers the
// children of its Caches folder one by one, not the folder itself.
CleanGroup sandboxCaches(const ScanContext& context, const std::vector<InstalledApp>& apps) {
    concurrency::checkCancellation();
    CleanGroup group = makeGroup("sandboxCaches", "Sandbox Cache Files", "shippingbox");
    const std::string containers = context.home + "/Library/Containers";
    std::vector<CleanItem> items;
    for (const auto& container : FileWalker::checkedChildren(containers)) {
        concurrency::checkCancellation();
        if (!plainFolderInside(container, containers, context)) continue;
        const std::string identifier = CleanupSupport::lastComponent(container);
        if (excludedOrDelegated(identifier)) continue;
        const Holders holders = holdersOf(identifier, apps, context);
        const std::string caches = container + "/Data/Library/Caches";
        if (!safeDirectory(caches, container, context)) continue;
        // With several owners the first one in the list of applications lends its name; the
        // claimant count passed below makes the sharing visible.
        const std::string display = holders.owners.empty() ? identifier : holders.owners.front()->name;
        for (const auto& entry : FileWalker::checkedChildren(caches)) {
            concurrency::checkCancellation();
            // The guard gets the Caches folder as root, the same folder that becomes the item's
            // allowed root.
            if (isLinkItself(entry) || refusedByGuard(entry, caches, context)) continue;
            const std::int64_t size = FileWalker::allocatedSize(entry);
            if (size <= 0) continue;
            items.push_back(makeItem(
                {entry, display, caches, {"cache"}, holders.ids, size, holders.runs, holders.owners.size()}, context));
        }
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

// Collects candidate data folders for each Electron application, from Application Support and
// optionally from its containers, and then looks in each for the known cache folder names.
CleanGroup electronCaches(const ScanContext& context, const std::vector<InstalledApp>& apps, bool includeContainers) {
    concurrency::checkCancellation();
    CleanGroup group = makeGroup("electronCaches", "Electron Cache Files", "app.dashed");
    // Lives across all applications: when two of them lead to the same cache folder, only the
    // first yields an item, and its size is not counted twice.
    std::set<std::string> visited;
    const std::string support = context.home + "/Library/Application Support";
    const std::string library = context.home + "/Library";
    const std::string containers = library + "/Containers";
    std::vector<AppInventory::SupportEntry> entries;
    for (const auto& path : FileWalker::checkedChildren(support)) {
        AppInventory::SupportEntry entry;
        entry.path = path;
        // Names and identifiers are lowercased before they go to the ownership index, and the
        // identifier is derived from the name that is already lowercased.
        entry.name = CleanupSupport::lowercased(AppInventory::entryName(path));
        entry.identifier = CleanupSupport::lowercased(AppInventory::normalizedIdentifier(entry.name));
        entry.matchesAppName = true;
        entries.push_back(std::move(entry));
    }
    // Looked up by application path below, so two installed copies with the same bundle identifier
    // stay apart.
    const auto resources = AppOwnershipIndex{apps}.resourcesByApplication(entries);
    std::vector<CleanItem> items;
    for (const auto& app : apps) {
        if (!app.isElectron) continue;
        if (excludedOrDelegated(app.bundleID)) continue;
        concurrency::checkCancellation();
        std::vector<std::string> candidates;
        if (const auto found = resources.find(app.path); found != resources.end()) {
            for (const auto& resource : found->second) {
                // Only a folder with a single owner and no reason for protection qualifies; one
                // claimed by two applications is not offered through either.
                if (resource.owners.size() == 1 && !resource.protectionReason) candidates.push_back(resource.path);
            }
        }
        // The display name becomes a path component below: a name that is not one component
        // would lead out of the container.
        if (includeContainers && isSafePathComponent(app.name)) {
            std::set<std::string> identifiers = app.relatedBundleIDs;
            identifiers.insert(app.bundleID);
            for (const auto& identifier : identifiers) {
                // Identifiers become path components too and have to meet the same condition as
                // the name.
                if (!isSafePathComponent(identifier)) continue;
                const std::string container = containers + "/" + identifier;
                if (!plainFolderInside(container, containers, context)) continue;
                candidates.push_back(container + "/Data/Library/Application Support/" + app.name);
            }
        }
        // Related identifiers are included, so a running helper holds the cache back even when the
        // main application is closed.
        std::set<std::string> holderIDs = app.relatedBundleIDs;
        holderIDs.insert(app.bundleID);
        const bool runs = std::any_of(holderIDs.begin(), holderIDs.end(),
                                      [&](const std::string& id) { return context.runningBundleIDs.count(id) > 0; });
        for (const auto& folder : candidates) {
            // Both kinds of candidate lie below the home's Library, which therefore serves as the
            // root; the cache folder itself is then checked against its candidate folder.
            if (!plainFolderInside(folder, library, context)) continue;
            for (std::string_view name : cleanupElectronCacheFolderNames) {
                const std::string cache = folder + "/" + std::string(name);
                // Marked as visited before the other checks, so a refused folder is not examined
                // again for the next application.
                if (!visited.insert(SafetyGuard::normalize(cache)).second) continue;
                if (!plainFolderInside(cache, folder, context)) continue;
                const std::int64_t size = FileWalker::allocatedSize(cache);
                if (size < 1) continue;
                // Passes 0 claimants, so makeItem never calls these items shared; support folders
                // with several owners were dropped above.
                items.push_back(makeItem({cache, app.name, folder, {"cache"}, holderIDs, size, runs, 0}, context));
            }
        }
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

// Offers the entries of the given cache root, or of the current Darwin cache folder if none is
// given. An unknown or unsuitable root gives an empty group.
CleanGroup darwinUserCaches(const ScanContext& context, const std::vector<InstalledApp>& apps,
                            const std::optional<std::string>& cacheRoot) {
    CleanGroup group = makeGroup("darwinUserCaches", "Darwin User Cache Files", "internaldrive");
    std::string root;
    std::string allowedRoot;
    if (cacheRoot) {
        root = *cacheRoot;
        // A root given by the caller has to lie within the home, while the system's own folder is
        // checked against its parent.
        allowedRoot = context.home;
    } else {
        const auto current = DarwinUserCacheDirectory::current(context.home);
        if (!current) return group;
        root = *current;
        const auto slash = root.rfind('/');
        // For "/x/y/C" the allowed root is "/x/y"; for "/C" the slash is at position 0 and the
        // root directory is used, as the cut would leave an empty string.
        allowedRoot = slash == 0 || slash == std::string::npos ? std::string("/") : root.substr(0, slash);
    }
    if (!safeDirectory(root, allowedRoot, context)) return group;
    // This folder name ends in the login name, so it cannot stand in a fixed list and is put
    // together on each run.
    const std::string ownClang = "org.llvm.clang." + CleanupSupport::loginName();
    std::vector<CleanItem> items;
    for (const auto& entry : FileWalker::checkedChildren(root)) {
        concurrency::checkCancellation();
        const std::string name = CleanupSupport::lastComponent(entry);
        if (excludedOrDelegated(name) || name == "org.llvm.clang" || name == ownClang) continue;
        // The entry's name is taken as a bundle identifier. A name that fits no application leaves
        // the owners empty and is shown as it is.
        const Holders holders = holdersOf(name, apps, context);
        const std::string display = holders.owners.empty() ? name : holders.owners.front()->name;
        if (isLinkItself(entry) || refusedByGuard(entry, root, context)) continue;
        const std::int64_t size = FileWalker::allocatedSize(entry);
        if (size <= 0) continue;
        // The second tag sets these items apart from those of the other two groups, which carry
        // only "cache".
        items.push_back(makeItem({entry,
                                  display,
                                  root,
                                  {"cache", "cache-policy:darwin"},
                                  holders.ids,
                                  size,
                                  holders.runs,
                                  holders.owners.size()},
                                 context));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

}  // namespace sorvanto::ApplicationCacheScanner
