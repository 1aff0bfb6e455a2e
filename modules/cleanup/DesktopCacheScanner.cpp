#include "modules/cleanup/DesktopCacheScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "cleaning/CleaningAppsGate.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/SpecialCacheScanner.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Flatpak.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DesktopCacheScanner {

namespace {

// A thumbnail's keys come before its image data, within the first few kilobytes.
constexpr std::size_t kThumbnailHeadLimit = 64 * 1024;

CleanGroup makeGroup(const char* id, const char* title, const char* symbol) {
    CleanGroup group;
    group.id = id;
    group.title = tr(title);
    group.icon = ItemIcons::Symbol{symbol};
    return group;
}

bool isLinkItself(const std::string& path) { return SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path); }

// Not blocked, the entry itself (no link, also none above it), and let go by the guard inside `root`.
bool plainEntryInside(const std::string& path, const std::string& root, const ScanContext& context) {
    if (ProtectedLocations::blocksAccess(path)) return false;
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || S_ISLNK(status->st_mode) || isLinkItself(path)) return false;
    if (!S_ISDIR(status->st_mode) && !S_ISREG(status->st_mode)) return false;
    try {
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

std::string runningReason() {
    return tr("Not selected because the app is running. Quit it before cleaning its caches.");
}

CleanItem cacheItem(const std::string& path, const std::string& root, const ScanContext& context, std::int64_t size,
                    std::set<std::string> holders, const std::string& reason) {
    const bool runs = anyRuns(holders, context);
    CleanItem item;
    item.id = path;
    item.name = CleanupSupport::lastComponent(path);
    item.detail = runs ? tr("App is running") : CleanupSupport::displayPath(path, context.home);
    item.paths = {path};
    item.size = size;
    item.date = FileWalker::modificationDate(path);
    item.icon = ItemIcons::File{path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    // As for the Mac-shaped cache rows, the smart selection deselects what a running app holds.
    item.selectedByDefault = true;
    item.allowedRoot = root;
    item.tags = {"cache", "cache-policy:user"};
    item.runningApplicationBundleIDs = std::move(holders);
    item.selectionReason = runs ? runningReason() : reason;
    return item;
}

// The names under which an application may be running for a cache folder named `name`: the
// name itself and its lower-case form (desktop ids and program names are mostly lower case),
// and the browsers that keep their caches there.
std::set<std::string> holdersOf(const std::string& name, const std::string& path) {
    std::set<std::string> holders{name, CleanupSupport::lowercased(name)};
    for (const auto& browser : CleaningAppsGate::browsers(path)) holders.insert(browser);
    return holders;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file://" URI (an empty or "localhost" host), percent-decoded; nothing
// for any other URI or a path with a NUL.
std::optional<std::string> localPath(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (rest[i] == '%') {
            return std::nullopt;
        } else {
            path.push_back(rest[i]);
        }
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::uint32_t bigEndian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

const std::set<std::string>& keptCacheNames() {
    static const std::set<std::string> names = {
        // the running desktop's own caches
        "fontconfig", "dconf", "ibus", "tracker", "tracker3", "gvfs", "sessions", "keyrings",
        // folders other rows handle with their own rules
        "thumbnails", "evolution", "spotify", "flatpak",
        // our own
        "Sorvanto", "sorvanto", "com.quendrel.Sorvanto"};
    return names;
}

CleanGroup cacheHomeFolders(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("desktopCaches", "Application Cache Files", "internaldrive");
    const std::string root = folders.cache;
    const auto rootStatus = CleanupSupport::linkStatus(root);
    if (!rootStatus || !S_ISDIR(rootStatus->st_mode)) return group;
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(root)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(path);
        // "keyring-XXXX" folders hold the key daemon's sockets.
        if (keptCacheNames().count(name) || name.rfind("keyring-", 0) == 0) continue;
        if (!plainEntryInside(path, root, context)) continue;
        const std::int64_t size = FileWalker::allocatedSize(path);
        if (size <= 0) continue;
        const bool tagged = FileWalker::isDirectory(path) && SpecialCacheScanner::hasCacheTag(path);
        items.push_back(cacheItem(
            path, root, context, size, holdersOf(name, path),
            tagged ? tr("Selected because the folder marks itself as a cache that can be recreated, and the app is "
                        "not running.")
                   : tr("Selected because these cache files can be recreated and the app is not running.")));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

std::optional<std::map<std::string, std::string>> thumbnailKeys(const std::string& png) {
    const int fd = ::open(png.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(std::min<std::size_t>(kThumbnailHeadLimit, static_cast<std::size_t>(status.st_size)));
        std::size_t total = 0;
        while (total < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + total, bytes.size() - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
        }
        bytes.resize(total);
    }
    ::close(fd);
    static constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin(),
                                                       [](unsigned char a, char b) { return a == (unsigned char)b; }))
        return std::nullopt;
    std::map<std::string, std::string> keys;
    std::size_t at = signature.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian(data + at);
        const std::string type(bytes, at + 4, 4);
        if (type == "IDAT" || type == "IEND") break;
        if (length > bytes.size() - at - 8) break;  // cut off by the limit, or damaged
        if (type == "tEXt") {
            const std::string body(bytes, at + 8, length);
            const auto nul = body.find('\0');
            if (nul != std::string::npos) keys.emplace(body.substr(0, nul), body.substr(nul + 1));
        }
        at += 8 + static_cast<std::size_t>(length) + 4;
    }
    return keys;
}

bool isStaleThumbnail(const std::map<std::string, std::string>& keys, const std::string& home) {
    const auto uri = keys.find("Thumb::URI");
    if (uri == keys.end()) return false;
    const auto path = localPath(uri->second);
    if (!path) return false;
    struct stat status {};
    if (::stat(path->c_str(), &status) != 0) {
        if (errno != ENOENT) return false;
        // A picture on a volume that is not mounted now looks the same as a deleted one: only
        // count it gone where its folder is still there, or where it lay in the home folder.
        struct stat folder {};
        return ::stat(parentOf(*path).c_str(), &folder) == 0 || isBelow(*path, home);
    }
    const auto mtime = keys.find("Thumb::MTime");
    if (mtime == keys.end()) return false;
    try {
        std::size_t used = 0;
        const long long recorded = std::stoll(mtime->second, &used);
        if (used != mtime->second.size()) return false;
        return recorded != static_cast<long long>(status.st_mtime);
    } catch (const std::exception&) {
        return false;
    }
}

CleanGroup staleThumbnails(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("thumbnailCaches", "Thumbnails", "photo.on.rectangle");
    const std::string root = folders.cache + "/thumbnails";
    if (!plainEntryInside(root, folders.cache, context) || !FileWalker::isDirectory(root)) return group;
    std::vector<std::string> stale;
    std::int64_t size = 0;
    std::optional<Date> newest;
    auto look = [&](const std::string& folder) {
        if (!plainEntryInside(folder, root, context) || !FileWalker::isDirectory(folder)) return;
        for (const auto& file : FileWalker::children(folder)) {
            if (concurrency::isCancelled()) return;
            const auto status = CleanupSupport::linkStatus(file);
            if (!status || !S_ISREG(status->st_mode) || context.ignoreList.contains(file)) continue;
            const auto keys = thumbnailKeys(file);
            if (!keys || !isStaleThumbnail(*keys, context.home)) continue;
            stale.push_back(file);
            size += static_cast<std::int64_t>(status->st_blocks) * 512;
            const Date modified = CleanupSupport::wholeSeconds(status->st_mtime);
            if (!newest || modified > *newest) newest = modified;
        }
    };
    for (const auto& entry : FileWalker::children(root)) {
        if (CleanupSupport::lastComponent(entry) == "fail") {
            // Failure records are kept per application that tried to make the thumbnail.
            for (const auto& maker : FileWalker::children(entry)) look(maker);
        } else {
            look(entry);
        }
    }
    if (stale.empty() || size <= 0) return group;
    std::sort(stale.begin(), stale.end());
    CleanItem item;
    item.id = root;
    item.name = tr("Thumbnails");
    item.detail = CleanupSupport::displayPath(root, context.home) +
                  (stale.size() == 1
                       ? tr(" \u00B7 1 file")
                       : CleanupSupport::withCount(tr(" \u00B7 %1 files"), static_cast<std::int64_t>(stale.size())));
    item.paths = std::move(stale);
    item.size = size;
    item.date = newest;
    item.icon = ItemIcons::Symbol{"photo.on.rectangle"};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.selectedByDefault = true;
    item.allowedRoot = root;
    item.tags = {"cache", "cache-policy:user"};
    item.selectionReason =
        tr("Selected because the pictures these thumbnails show have changed or no longer exist. Thumbnails of "
           "pictures that are still there stay.");
    group.items.push_back(std::move(item));
    return group;
}

CleanGroup flatpakCaches(const ScanContext& context) {
    CleanGroup group = makeGroup("flatpakCaches", "Flatpak Cache Files", "shippingbox");
    const std::string apps = platform::Flatpak::appDataRoot(context.home);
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
        const std::int64_t size = FileWalker::allocatedSize(cache);
        if (size <= 0) continue;
        CleanItem item = cacheItem(cache, folder, context, size, {id},
                                   tr("Selected because these cache files can be recreated and the app is not "
                                      "running."));
        item.name = id;
        items.push_back(std::move(item));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

CleanGroup electronCaches(const ScanContext& context, const platform::BaseFolders& folders) {
    CleanGroup group = makeGroup("desktopElectronCaches", "Electron Cache Files", "app.dashed");
    const std::string root = folders.config;
    if (!FileWalker::isDirectory(root)) return group;
    std::vector<CleanItem> items;
    for (const auto& folder : FileWalker::children(root)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(folder);
        if (name.empty() || name.front() == '.' || !CleaningAppsGate::browsers(folder).empty()) continue;
        if (!plainEntryInside(folder, root, context) || !FileWalker::isDirectory(folder)) continue;
        const bool engine = CleanupSupport::linkStatus(folder + "/Local State").has_value() ||
                            CleanupSupport::linkStatus(folder + "/Preferences").has_value();
        if (!engine) continue;
        const std::string cache = folder + "/Cache";
        if (!plainEntryInside(cache, folder, context) || !FileWalker::isDirectory(cache)) continue;
        const bool index = CleanupSupport::linkStatus(cache + "/Cache_Data").has_value() ||
                           CleanupSupport::linkStatus(cache + "/index").has_value();
        if (!index) continue;
        const std::int64_t size = FileWalker::allocatedSize(cache);
        if (size <= 0) continue;
        CleanItem item = cacheItem(cache, folder, context, size, holdersOf(name, folder),
                                   tr("Selected because these cache files can be recreated and the app is not "
                                      "running."));
        item.name = name;
        items.push_back(std::move(item));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

std::optional<CleanItem> packageCache(const ScanContext& context, const std::string& archives, bool isSystemRoot) {
    if (!isSystemRoot || ::access(packageCacheCommand().front().c_str(), X_OK) != 0) return std::nullopt;
    if (context.ignoreList.contains(archives) || !FileWalker::isDirectory(archives)) return std::nullopt;
    std::int64_t size = 0;
    std::optional<Date> newest;
    auto count = [&](const std::string& folder) {
        for (const auto& file : FileWalker::children(folder)) {
            const auto status = CleanupSupport::linkStatus(file);
            if (!status || !S_ISREG(status->st_mode)) continue;
            if (file.size() < 4 || file.compare(file.size() - 4, 4, ".deb") != 0) continue;
            size += static_cast<std::int64_t>(status->st_blocks) * 512;
            const Date modified = CleanupSupport::wholeSeconds(status->st_mtime);
            if (!newest || modified > *newest) newest = modified;
        }
    };
    count(archives);
    count(archives + "/partial");
    if (size <= 0) return std::nullopt;
    CleanItem item;
    item.id = "package-cache:" + archives;
    item.name = tr("Downloaded Packages");
    item.detail = archives;
    item.size = size;
    item.date = newest;
    item.icon = ItemIcons::Symbol{"shippingbox"};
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
