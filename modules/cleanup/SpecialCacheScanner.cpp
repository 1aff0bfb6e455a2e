#include "modules/cleanup/SpecialCacheScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "cleaning/CleaningAppsGate.h"
#include "modules/cleanup/DesktopCacheScanner.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "permissions/PromptFreeAccess.h"
#include "permissions/ProtectedLocations.h"
#include "platform/BaseFolders.h"
#include "platform/Localization.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::SpecialCacheScanner {

namespace {

constexpr const char* kTelegramGroup = "6N38VWS5BX.ru.keepcoder.Telegram";
constexpr const char* kTelegramID = "ru.keepcoder.Telegram";
constexpr const char* kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";
constexpr std::size_t kCacheTagLimit = 4095;

CleanGroup makeGroup(const std::string& id, const std::string& title, const char* symbol) {
    CleanGroup group;
    group.id = id;
    group.title = title;
    group.icon = ItemIcons::Symbol{symbol};
    return group;
}

bool isLinkItself(const std::string& path) { return SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path); }

// Not blocked, a real folder and no link itself, and let go by the guard inside `root`.
bool plainFolderInside(const std::string& path, const std::string& root, const ScanContext& context) {
    if (ProtectedLocations::blocksAccess(path)) return false;
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISDIR(status->st_mode) || isLinkItself(path)) return false;
    try {
        SafetyGuard::check(path, root, context.ignoreList, context.home);
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
    return true;
}

CleanItem baseItem(const std::string& path, const ScanContext& context, std::int64_t size) {
    CleanItem item;
    item.id = path;
    item.name = CleanupSupport::lastComponent(path);
    item.detail = CleanupSupport::displayPath(path, context.home);
    item.paths = {path};
    item.size = size;
    item.date = FileWalker::modificationDate(path);
    item.icon = ItemIcons::File{path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    return item;
}

bool isGradleCacheName(const std::string& name) {
    static const std::set<std::string> fixed = {"modules-2", "jars-9", "transforms-3", "transforms-4", "build-cache-1"};
    static const std::regex version(R"(^\d+\.\d+(?:\.\d+)?$)");
    return fixed.count(name) > 0 || std::regex_search(name, version);
}

}  // namespace

std::string name(Policy policy) {
    switch (policy) {
        case Policy::spotify:
            return "spotify";
        case Policy::dropbox:
            return "dropbox";
        case Policy::appStore:
            return "appStore";
        case Policy::gradle:
            return "gradle";
    }
    return {};
}

std::string title(Policy policy) {
    switch (policy) {
        case Policy::spotify:
            return tr("Spotify Cache Files");
        case Policy::dropbox:
            return tr("Dropbox Cache Files");
        case Policy::appStore:
            return tr("App Store Cache Files");
        case Policy::gradle:
            return tr("Gradle Cache Files");
    }
    return {};
}

const std::set<std::string>& bundleIDs(Policy policy) {
    static const std::map<Policy, std::set<std::string>> ids = {
        {Policy::spotify, {"com.spotify.client"}},
        {Policy::dropbox, {"com.getdropbox.dropbox"}},
        {Policy::appStore,
         {"com.apple.appstore", "com.apple.AppStore", "com.apple.appstoreagent", "com.apple.storeagent"}},
        {Policy::gradle, {}},
    };
    return ids.at(policy);
}

std::string selectionReason(Policy policy, bool running) {
    if (running) return tr("Not selected because the app is running. Quit it before cleaning its caches.");
    switch (policy) {
        case Policy::spotify:
            return tr(
                "Selected because these browser caches can be recreated. Saved music and offline storage are "
                "excluded.");
        case Policy::dropbox:
            return tr(
                "Review before selecting. Only browser caches are included; synced files, sync state and "
                "deleted-file recovery caches are preserved.");
        case Policy::appStore:
            return tr(
                "Review before selecting and finish App Store downloads first. Only web caches are included; "
                "installers and staged downloads are preserved.");
        case Policy::gradle:
            return tr(
                "Not selected automatically. Finish Gradle builds first; dependencies may need to be downloaded "
                "again and offline builds may stop working.");
    }
    return {};
}

const std::vector<std::string>& browserLeaves() {
    static const std::vector<std::string> leaves = {"Cache", "Code Cache", "GPUCache", "DawnCache"};
    return leaves;
}

CleanGroup spotifyCaches(const ScanContext& context, const std::vector<InstalledApp>& apps) {
    std::vector<std::string> leaves = browserLeaves();
    for (const auto& leaf : browserLeaves()) leaves.push_back("Browser/" + leaf);
    // Here the desktop's cache folder holds the same browser caches beside the saved music.
    return group(Policy::spotify, context, apps,
                 {{context.home + "/Library/Caches/com.spotify.client", leaves},
                  {context.home + "/Library/Application Support/Spotify", leaves},
                  {DesktopCacheScanner::userFolders(context.home).cache + "/spotify", leaves}});
}

CleanGroup appStoreCaches(const ScanContext& context, const std::vector<InstalledApp>& apps) {
    const std::string caches = context.home + "/Library/Caches";
    const std::string container = context.home + "/Library/Containers/com.apple.AppStore/Data/Library/Caches";
    std::vector<std::string> leaves = browserLeaves();
    leaves.push_back("WebKit/NetworkCache");
    return group(Policy::appStore, context, apps,
                 {{caches + "/com.apple.appstore", leaves},
                  {caches + "/com.apple.AppStore", leaves},
                  {container + "/com.apple.AppStore", leaves},
                  {container + "/com.apple.appstore", leaves}});
}

CleanGroup group(Policy policy, const ScanContext& context, const std::vector<InstalledApp>& apps,
                 const std::vector<Base>& bases) {
    std::set<std::string> seen;
    std::vector<CleanItem> items;
    const std::string library = context.home + "/Library";
    for (const auto& base : bases) {
        concurrency::checkCancellation();
        const bool inLibrary = base.folder.compare(0, library.size() + 1, library + "/") == 0;
        if (!plainFolderInside(base.folder, inLibrary ? library : context.home, context)) continue;
        (void)FileWalker::checkedChildren(base.folder);  // an unreadable base fails the scan
        for (const auto& leaf : base.leaves) {
            const std::string path = base.folder + "/" + leaf;
            const auto status = CleanupSupport::linkStatus(path);
            if (!status) continue;
            // One folder reached through two spellings (a case-insensitive volume) is one item.
            const std::string identity =
                std::to_string(static_cast<std::uint64_t>(status->st_dev)) + ":" + std::to_string(status->st_ino);
            if (!seen.insert(identity).second) continue;
            if (auto made = item(path, base.folder, policy, context, apps, std::nullopt))
                items.push_back(std::move(*made));
        }
    }
    CleanGroup result = makeGroup(name(policy) + "Caches", title(policy), "externaldrive");
    result.items = sortedBySize(std::move(items));
    return result;
}

std::optional<CleanItem> item(const std::string& path, const std::string& root, Policy policy,
                              const ScanContext& context, const std::vector<InstalledApp>& apps,
                              std::optional<std::int64_t> size) {
    if (!plainFolderInside(path, root, context)) return std::nullopt;
    std::set<std::string> holders = bundleIDs(policy);
    for (const auto& app : apps) {
        if (bundleIDs(policy).count(app.bundleID))
            holders.insert(app.relatedBundleIDs.begin(), app.relatedBundleIDs.end());
    }
    // Only browsers that share the folder count here; the smart selection decides the rest.
    const bool running = std::any_of(holders.begin(), holders.end(), [&](const std::string& id) {
        return CleaningAppsGate::isBrowser(id) && context.runningBundleIDs.count(id) > 0;
    });
    const std::int64_t measured = size ? *size : FileWalker::allocatedSize(path);
    if (measured < 1) return std::nullopt;
    CleanItem made = baseItem(path, context, measured);
    made.selectedByDefault = policy == Policy::spotify;
    made.allowedRoot = root;
    made.tags = {"cache", "cache-policy:" + name(policy)};
    if (policy != Policy::spotify) made.tags.insert("cache-opt-in");
    made.runningApplicationBundleIDs = std::move(holders);
    made.selectionReason = selectionReason(policy, running);
    return made;
}

bool isTaggedGradleCache(const std::string& folder) { return hasCacheTag(folder); }

bool hasCacheTag(const std::string& folder) {
    const std::string path = folder + "/CACHEDIR.TAG";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[kCacheTagLimit + 1];
        std::size_t total = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer + total, sizeof buffer - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
            if (total == sizeof buffer) break;
        }
        bytes.assign(buffer, total);
    } else {
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (bytes.size() > kCacheTagLimit) return false;
    return repairUtf8(bytes).rfind(kCacheTagSignature, 0) == 0;
}

CleanGroup gradleCaches(const ScanContext& context) {
    CleanGroup result = makeGroup("gradleCaches", title(Policy::gradle), "hammer");
    const std::string gradle = context.home + "/.gradle";
    std::string caches = gradle + "/caches";
    const auto status = CleanupSupport::linkStatus(gradle);
    if (status && S_ISLNK(status->st_mode)) {
        if (!isTaggedGradleCache(caches)) return result;
        // From here on the real folders: what the scan looks at is what the run removes.
        const std::string realGradle = SafetyGuard::resolveFully(gradle);
        caches = realGradle + "/caches";
        if (!ApplicationCacheScanner::safeDirectory(caches, realGradle, context)) return result;
    } else {
        if (!ApplicationCacheScanner::safeDirectory(gradle, context.home, context)) return result;
        if (!ApplicationCacheScanner::safeDirectory(caches, gradle, context)) return result;
    }
    std::vector<std::string> kept;
    for (const auto& entry : FileWalker::checkedChildren(caches)) {
        if (isGradleCacheName(CleanupSupport::lastComponent(entry))) kept.push_back(entry);
    }
    std::vector<std::string> distinct = kept;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const auto sizes = FileWalker::allocatedSizes(distinct, 8);
    std::vector<CleanItem> items;
    for (const auto& entry : kept) {
        if (!plainFolderInside(entry, caches, context)) continue;
        const auto found = sizes.find(entry);
        const std::int64_t size = found != sizes.end() ? found->second : FileWalker::allocatedSize(entry);
        if (size < 1) continue;
        CleanItem made = baseItem(entry, context, size);
        made.selectedByDefault = false;
        made.allowedRoot = caches;
        made.tags = {"cache", "cache-policy:gradle", "cache-opt-in"};
        made.selectionReason = selectionReason(Policy::gradle, false);
        items.push_back(std::move(made));
    }
    result.items = sortedBySize(std::move(items));
    return result;
}

CleanGroup telegramMedia(const ScanContext& context, std::optional<bool> fullDiskAccess) {
    CleanGroup result = makeGroup("telegramCaches", tr("Telegram Media Cache"), "paperplane");
    const std::string containers = context.home + "/Library/Group Containers";
    const std::string root = containers + "/" + kTelegramGroup;
    if (CleanupSupport::isOwnHome(context.home)) {
        const bool access = fullDiskAccess ? *fullDiskAccess : PromptFreeAccess::hasFullDiskAccess();
        if (!access) return result;
    }
    if (!ApplicationCacheScanner::safeDirectory(root, containers, context)) return result;
    const bool running = context.runningBundleIDs.count(kTelegramID) > 0;
    std::vector<CleanItem> items;
    for (const auto& entry : FileWalker::checkedChildren(root)) {
        if (ProtectedLocations::blocksAccess(entry)) continue;
        const auto status = CleanupSupport::linkStatus(entry);
        if (!status || !S_ISDIR(status->st_mode)) continue;
        for (const auto& account : FileWalker::children(entry)) {
            if (CleanupSupport::lastComponent(account).rfind("account-", 0) != 0) continue;
            concurrency::checkCancellation();
            const std::string media = account + "/postbox/media";
            if (!plainFolderInside(media, root, context)) continue;
            const std::int64_t size = FileWalker::allocatedSize(media);
            if (size < 1) continue;
            CleanItem made = baseItem(media, context, size);
            made.name = "Telegram";
            made.icon = ItemIcons::Symbol{"paperplane"};
            made.selectedByDefault = false;
            made.allowedRoot = account + "/postbox";
            made.tags = {"cache", "cache-policy:telegram", "cache-opt-in"};
            made.runningApplicationBundleIDs = {kTelegramID};
            made.selectionReason =
                running ? tr("Not selected because the app is running. Quit it before cleaning its caches.")
                        : tr("Not selected automatically. Telegram downloads these photos and videos again when you "
                             "open the chats.");
            items.push_back(std::move(made));
        }
    }
    result.items = sortedBySize(std::move(items));
    return result;
}

}  // namespace sorvanto::SpecialCacheScanner
