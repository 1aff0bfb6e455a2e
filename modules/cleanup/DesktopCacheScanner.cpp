/*
 * Finds caches that desktop applications leave in a home folder, plus the system's downloaded
 * packages, and turns them into groups of cleanable items. Callers get the base folders from
 * userFolders first, so that a linked cache home is already resolved when the group functions read
 * it. Those functions list candidates, pass them through plainEntryInside, measure them and build
 * rows, mostly through cacheItem. The thumbnail and package rows are built by hand, since they
 * cover selected files or a command instead of one folder. Nothing is deleted here: each item
 * carries the action, the allowed root and the applications that may hold it.
 */
#include "modules/cleanup/DesktopCacheScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cleaning/CleaningAppsGate.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/SpecialCacheScanner.h"
#include "permissions/ProtectedLocations.h"
#include "platform/AppImages.h"
#include "platform/Flatpak.h"
#include "platform/Localization.h"
#include "platform/SoundPlayer.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DesktopCacheScanner {

namespace {

CleanGroup makeGroup(const char* id, const char* title, const char* symbol) {
    CleanGroup group;
    group.id = id;
    group.title = tr(title);
    group.icon = ItemIcons::Symbol{symbol};
    return group;
}

// A link anywhere along the path makes the two texts differ: with ~/.cache linked to /disk/c,
// ~/.cache/x resolves to /disk/c/x. Entries below an unresolved cache home are therefore refused,
// which is why userFolders has to run first.
bool isLinkItself(const std::string& path) { return SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path); }

// Not blocked, the entry itself (no link, also none above it), and let go by the guard inside `root`.
bool plainEntryInside(const std::string& path, const std::string& root, const ScanContext& context) {
    if (ProtectedLocations::blocksAccess(path)) return false;
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || S_ISLNK(status->st_mode) || isLinkItself(path)) return false;
    // Sockets, pipes and device nodes are refused; folders and regular files are what the rows can
    // offer.
    if (!S_ISDIR(status->st_mode) && !S_ISREG(status->st_mode)) return false;
    try {
        // The guard reports a refusal by throwing. Turning that into false skips this one entry
        // and lets the scan go on.
        SafetyGuard::check(path, root, context.ignoreList, context.home);
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
    return true;
}

bool anyRuns(const std::set<std::string>& holders, const ScanContext& context) {
    return std::any_of(holders.begin(), holders.end(),
                       [&](const std::string& id) { return context.runningBundleIDs.count(id) > 0; });
}

// The running ids that stand for one of `holders`: an AppImage's entry is named after its hash
// and the application, so its program runs under that id and not under the folder's name.
void addRunningAppImages(std::set<std::string>& holders, const ScanContext& context) {
    std::set<std::string> names;
    // Names are compared in lower case on both sides, while the id inserted below keeps its own
    // spelling, because anyRuns looks for exact matches.
    for (const auto& holder : holders) names.insert(CleanupSupport::lowercased(holder));
    for (const auto& id : context.runningBundleIDs) {
        const auto name = platform::AppImages::integratedEntryName(id);
        if (name && names.count(CleanupSupport::lowercased(*name))) holders.insert(id);
    }
}

// What a cache takes (the allocated sizes of its files, as FileWalker::allocatedSize sums them)
// and whether the user may remove everything under it: a cache another account wrote (a folder
// an administrator's `sudo pip install` left owned by root) keeps entries only an administrator
// can remove. One walk answers both.
struct CacheMeasure {
    std::int64_t size = 0;
    bool removableByUser = true;
};

CacheMeasure measureCache(const std::string& path) {
    const auto access = CleanupSupport::WriteAccess::current();
    CacheMeasure result;
    // Removing the cache folder itself depends on its parent, so it is asked about separately from
    // the entries inside.
    result.removableByUser = access.isDeletable(path);
    FileWalker::walk(path, false, [&](const FileWalker::Entry& entry) {
        if (!entry.isDirectory) result.size += entry.allocatedSize;
        // Once one entry cannot be removed the flag stays false and no more permission checks are
        // made, but the walk goes on because the size still needs every file.
        if (result.removableByUser && entry.level > 0 && !access.isDeletable(entry.path))
            result.removableByUser = false;
        // Nothing is pruned, so the total covers the nested folders too.
        return FileWalker::Decision::proceed;
    });
    return result;
}

std::string runningReason() {
    return tr("Not selected because the app is running. Quit it before cleaning its caches.");
}

// Builds the row shared by the cache home, Flatpak and Electron groups. The caller's reason is
// shown when no holder runs and the user can remove everything; otherwise a reason for the
// obstacle takes its place. Callers whose folder is named just "cache" replace the name
// afterwards.
CleanItem cacheItem(const std::string& path, const std::string& root, const ScanContext& context,
                    const CacheMeasure& measure, std::set<std::string> holders, const std::string& reason) {
    // Must come before the running check and before holders moves into the item, so that both know
    // the AppImage ids.
    addRunningAppImages(holders, context);
    const bool runs = anyRuns(holders, context);
    const bool administrator = !measure.removableByUser;
    CleanItem item;
    // The path doubles as the id, so a cache keeps the same id from one scan to the next.
    item.id = path;
    item.name = CleanupSupport::lastComponent(path);
    item.detail = runs ? tr("App is running") : CleanupSupport::displayPath(path, context.home);
    item.paths = {path};
    item.size = measure.size;
    item.date = FileWalker::modificationDate(path);
    item.icon = ItemIcons::File{path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    // As for the Mac-shaped cache rows, the smart selection deselects what a running app holds.
    item.selectedByDefault = !administrator;
    // The exact opposite of selectedByDefault: a cache that needs the administrator is offered but
    // left for the user to choose. A running application changes the texts, not these two flags.
    item.requiresAdmin = administrator;
    item.allowedRoot = root;
    item.tags = {"cache", "cache-policy:user"};
    item.runningApplicationBundleIDs = std::move(holders);
    // A running application comes first: if it runs and the files also need an administrator, the
    // row tells the user to quit the application.
    item.selectionReason = runs ? runningReason()
                           : administrator
                               ? tr("Not selected automatically. Another account (usually the administrator) wrote "
                                    "part of these cache files, so only an administrator can remove them; you'll be "
                                    "asked for your password once.")
                               : reason;
    return item;
}

// The names under which an application may be running for a cache folder named `name`: the
// name itself and its lower-case form (desktop ids and program names are mostly lower case),
// and the browsers that keep their caches there.
std::set<std::string> holdersOf(const std::string& name, const std::string& path) {
    // A folder "Foo" gives the holders "Foo" and "foo"; a name already in lower case collapses to
    // one entry in the set.
    std::set<std::string> holders{name, CleanupSupport::lowercased(name)};
    for (const auto& browser : CleaningAppsGate::browsers(path)) holders.insert(browser);
    return holders;
}

}  // namespace

// Replaces the cache home with its link target when every check passes. Each failed check returns
// the folders as they were, so the link stays in place and the group functions refuse to read
// through it.
platform::BaseFolders userFolders(const std::string& home) {
    platform::BaseFolders folders = platform::BaseFolders::of(home);
    const auto status = CleanupSupport::linkStatus(folders.cache);
    if (!status || !S_ISLNK(status->st_mode)) return folders;
    const std::string target = SafetyGuard::resolveFully(folders.cache);
    struct stat owner {};
    struct stat reached {};
    // The target is already resolved, so lstat sees the real folder; a dangling link fails here
    // and keeps the original folders.
    if (::stat(home.c_str(), &owner) != 0 || ::lstat(target.c_str(), &reached) != 0) return folders;
    // With ~/.cache leading to /disk/cache, the target counts if it is a folder with the same
    // owner as the home. The home's owner is compared rather than the current user, so the rule
    // also holds when another account scans this home.
    if (!S_ISDIR(reached.st_mode) || reached.st_uid != owner.st_uid) return folders;
    try {
        // No allowed root and an empty ignore list are passed, as this asks about the folder in
        // general. The user's ignore list is applied later to each entry.
        SafetyGuard::check(target, std::nullopt, IgnoreList{}, home);
    } catch (const SafetyGuard::Violation&) {
        return folders;
    }
    folders.cache = target;
    return folders;
}

const std::set<std::string>& keptCacheNames() {
    // Matched by exact, case-sensitive name, which is why the application's own name appears in
    // two spellings. Names with a changing ending are tested by prefix in cacheHomeFolders.
    static const std::set<std::string> names = {
        // the running desktop's own caches
        "fontconfig", "dconf", "ibus", "tracker", "tracker3", "gvfs", "sessions", "keyrings",
        // folders other rows handle with their own rules
        "thumbnails", "evolution", "spotify", "flatpak",
        // our own
        "Sorvanto", "sorvanto", "com.quendrel.Sorvanto"};
    return names;
}

// Offers the direct entries of the cache home, files as well as folders. Names are filtered first,
// then links and guarded paths, and the costly measuring walk comes last.
CleanGroup cacheHomeFolders(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("desktopCaches", "Application Cache Files", "internaldrive");
    const std::string root = folders.cache;
    const auto rootStatus = CleanupSupport::linkStatus(root);
    // The status does not follow links, so a cache home that userFolders left as a link yields an
    // empty group.
    if (!rootStatus || !S_ISDIR(rootStatus->st_mode)) return group;
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(root)) {
        // Cancelling ends the loop but keeps the items gathered so far, which are still sorted and
        // returned.
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(path);
        // "keyring-XXXX" folders hold the key daemon's sockets.
        if (keptCacheNames().count(name) || name.rfind("keyring-", 0) == 0) continue;
        // The shader caches Qt keeps for this application while it runs, and the sound library's
        // cache, written again by the next event sound (ours at the end of every run).
        if (name.rfind("qtshadercache", 0) == 0 || platform::SoundPlayer::isLibraryCache(name)) continue;
        if (!plainEntryInside(path, root, context)) continue;
        const auto measure = measureCache(path);
        // Caches that take no space on disk would free nothing, so they get no row.
        if (measure.size <= 0) continue;
        // The tag changes the explanation shown to the user; selection and action stay the same.
        const bool tagged = FileWalker::isDirectory(path) && SpecialCacheScanner::hasCacheTag(path);
        items.push_back(cacheItem(
            path, root, context, measure, holdersOf(name, path),
            tagged ? tr("Selected because the folder marks itself as a cache that can be recreated, and the app is "
                        "not running.")
                   : tr("Selected because these cache files can be recreated and the app is not running.")));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

namespace {

// Gathers the stale thumbnails below one root into a single item, or gives nothing when there are
// none. The item lists separate files, not the folder, so thumbnails whose pictures are unchanged
// survive the cleaning.
std::optional<CleanItem> staleThumbnailsIn(const ScanContext& context, const std::string& root,
                                           const std::string& parent) {
    // The folder holding the thumbnails is read as itself, never through a link (a cache home
    // that userFolders did not resolve).
    const auto parentStatus = CleanupSupport::linkStatus(parent);
    if (!parentStatus || !S_ISDIR(parentStatus->st_mode)) return std::nullopt;
    if (!plainEntryInside(root, parent, context) || !FileWalker::isDirectory(root)) return std::nullopt;
    std::vector<std::string> stale;
    std::int64_t size = 0;
    std::optional<Date> newest;
    // Examines one folder of thumbnails and adds its stale files to the three totals above. The
    // folder has to pass the same link and guard checks as the root.
    auto look = [&](const std::string& folder) {
        if (!plainEntryInside(folder, root, context) || !FileWalker::isDirectory(folder)) return;
        for (const auto& file : FileWalker::children(folder)) {
            if (concurrency::isCancelled()) return;
            const auto status = CleanupSupport::linkStatus(file);
            // The ignore list is asked for each file here, because the guard check above covered
            // the folder alone.
            if (!status || !S_ISREG(status->st_mode) || context.ignoreList.contains(file)) continue;
            const auto keys = thumbnailKeys(file);
            // A file whose keys cannot be read is kept, since nothing shows that its picture is
            // gone.
            if (!keys || !isStaleThumbnail(*keys, context.home)) continue;
            stale.push_back(file);
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks
            // are 4096 bytes on disk.
            size += static_cast<std::int64_t>(status->st_blocks) * 512;
            const Date modified = CleanupSupport::wholeSeconds(status->st_mtime);
            if (!newest || modified > *newest) newest = modified;
        }
    };
    for (const auto& entry : FileWalker::children(root)) {
        // The failure records lie one level deeper than the size folders, so each folder below
        // "fail" is examined instead of "fail" itself.
        if (CleanupSupport::lastComponent(entry) == "fail") {
            // Failure records are kept per application that tried to make the thumbnail.
            for (const auto& maker : FileWalker::children(entry)) look(maker);
        } else {
            look(entry);
        }
    }
    if (stale.empty() || size <= 0) return std::nullopt;
    // Directory order is arbitrary; sorting gives the same path list for the same files.
    std::sort(stale.begin(), stale.end());
    CleanItem item;
    item.id = root;
    item.name = tr("Thumbnails");
    item.detail = CleanupSupport::displayPath(root, context.home) +
                  (stale.size() == 1
                       ? tr(" \u00B7 1 file")
                       : CleanupSupport::withCount(tr(" \u00B7 %1 files"), static_cast<std::int64_t>(stale.size())));
    // Moving empties the list, so the detail text above has to read its count first.
    item.paths = std::move(stale);
    item.size = size;
    item.date = newest;
    item.icon = ItemIcons::Symbol{"photo.on.rectangle"};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.selectedByDefault = true;
    // The listed files must lie below the thumbnail folder itself, a tighter bound than the cache
    // home.
    item.allowedRoot = root;
    item.tags = {"cache", "cache-policy:user"};
    item.selectionReason =
        tr("Selected because the pictures these thumbnails show have changed or no longer exist. Thumbnails of "
           "pictures that are still there stay.");
    return item;
}

}  // namespace

CleanGroup staleThumbnails(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("thumbnailCaches", "Thumbnails", "photo.on.rectangle");
    // The shared thumbnail cache, and the place older desktops kept it.
    for (const auto& [root, parent] : {std::pair{folders.cache + "/thumbnails", folders.cache},
                                       std::pair{context.home + "/.thumbnails", context.home}}) {
        // Each place is judged by itself, so the group holds zero, one or two items.
        if (auto item = staleThumbnailsIn(context, root, parent)) group.items.push_back(std::move(*item));
    }
    return group;
}

CleanGroup flatpakCaches(const ScanContext& context) {
    CleanGroup group = makeGroup("flatpakCaches", "Flatpak Cache Files", "shippingbox");
    const std::string apps = platform::Flatpak::appDataRoot(context.home);
    // The checks go down step by step: the applications folder inside the home, each application
    // inside that, and its cache inside the application. A link at one of these steps drops what
    // lies below it.
    if (!plainEntryInside(apps, context.home, context) || !FileWalker::isDirectory(apps)) return group;
    std::vector<CleanItem> items;
    for (const auto& folder : FileWalker::children(apps)) {
        if (concurrency::isCancelled()) break;
        const std::string id = CleanupSupport::lastComponent(folder);
        if (id.empty() || id.front() == '.') continue;
        const std::string cache = folder + "/cache";
        if (!plainEntryInside(folder, apps, context) || !plainEntryInside(cache, folder, context) ||
            !FileWalker::isDirectory(cache))
            continue;
        const auto measure = measureCache(cache);
        if (measure.size <= 0) continue;
        // The application's own folder is the allowed root, and its id is the single holder given.
        CleanItem item = cacheItem(cache, folder, context, measure, {id},
                                   tr("Selected because these cache files can be recreated and the app is not "
                                      "running."));
        // cacheItem took the name from the last path component, which is "cache" for every row
        // here.
        item.name = id;
        items.push_back(std::move(item));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

// Offers the "Cache" folder of configuration folders that look like a browser engine's. Both the
// engine's files and the cache's index must be found, because a folder merely called "Cache" could
// hold something the application cannot recreate.
CleanGroup electronCaches(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("desktopElectronCaches", "Electron Cache Files", "app.dashed");
    const std::string root = folders.config;
    if (!FileWalker::isDirectory(root)) return group;
    std::vector<CleanItem> items;
    for (const auto& folder : FileWalker::children(root)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(folder);
        // Folders that belong to a known browser are passed over, as are hidden ones.
        if (name.empty() || name.front() == '.' || !CleaningAppsGate::browsers(folder).empty()) continue;
        if (!plainEntryInside(folder, root, context) || !FileWalker::isDirectory(folder)) continue;
        // Either file is enough: a folder "Foo" with "Preferences" and "Cache/index" gives a row
        // named "Foo", while "Foo/Cache" alone gives none.
        const bool engine = CleanupSupport::linkStatus(folder + "/Local State").has_value() ||
                            CleanupSupport::linkStatus(folder + "/Preferences").has_value();
        if (!engine) continue;
        const std::string cache = folder + "/Cache";
        if (!plainEntryInside(cache, folder, context) || !FileWalker::isDirectory(cache)) continue;
        const bool index = CleanupSupport::linkStatus(cache + "/Cache_Data").has_value() ||
                           CleanupSupport::linkStatus(cache + "/index").has_value();
        if (!index) continue;
        const auto measure = measureCache(cache);
        if (measure.size <= 0) continue;
        // holdersOf gets the application's folder, not the cache, so the holders are derived from
        // "Foo" instead of "Cache".
        CleanItem item = cacheItem(cache, folder, context, measure, holdersOf(name, folder),
                                   tr("Selected because these cache files can be recreated and the app is not "
                                      "running."));
        item.name = name;
        items.push_back(std::move(item));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

std::optional<CleanItem> packageCache(const ScanContext& context, const std::string& archives, bool isSystemRoot) {
    // Without an executable command the row could not be carried out, so the program, the
    // command's first word, is tested before the folder is read.
    if (!isSystemRoot || ::access(packageCacheCommand().front().c_str(), X_OK) != 0) return std::nullopt;
    if (context.ignoreList.contains(archives) || !FileWalker::isDirectory(archives)) return std::nullopt;
    std::int64_t size = 0;
    std::optional<Date> newest;
    // Adds up the packages lying directly in one folder, which is why "partial" needs a call of
    // its own below.
    auto count = [&](const std::string& folder) {
        for (const auto& file : FileWalker::children(folder)) {
            const auto status = CleanupSupport::linkStatus(file);
            if (!status || !S_ISREG(status->st_mode)) continue;
            // The length test comes first because size() - 4 would wrap around for a shorter text.
            if (file.size() < 4 || file.compare(file.size() - 4, 4, ".deb") != 0) continue;
            size += static_cast<std::int64_t>(status->st_blocks) * 512;
            const Date modified = CleanupSupport::wholeSeconds(status->st_mtime);
            if (!newest || modified > *newest) newest = modified;
        }
    };
    count(archives);
    count(archives + "/partial");
    // A folder that is missing, empty or without packages adds nothing and leads to no row.
    if (size <= 0) return std::nullopt;
    CleanItem item;
    // The prefix keeps this id apart from rows that use a plain path as their id.
    item.id = "package-cache:" + archives;
    item.name = tr("Downloaded Packages");
    item.detail = archives;
    item.size = size;
    item.date = newest;
    item.icon = ItemIcons::Symbol{"shippingbox"};
    // The item names no paths: the command does the removing, and the size above is an estimate of
    // what it frees.
    item.action = ItemActions::Command{packageCacheCommand(), true};
    item.selectedByDefault = false;
    item.requiresAdmin = true;
    item.tags = {"cache", "cache-policy:system"};
    item.selectionReason =
        tr("Not selected automatically. These are copies of packages already installed; the package manager "
           "downloads them again if it needs them. Only an administrator can remove them; you'll be asked for your "
           "password once.");
    return item;
}

}  // namespace sorvanto::DesktopCacheScanner
