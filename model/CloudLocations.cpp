#include "model/CloudLocations.h"

#include <sys/stat.h>

#include <algorithm>

#include "model/AccessPolicy.h"
#include "model/AppNames.h"
#include "model/CloudFiles.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

// Plain text: "/a/b/c" lies inside "/a/b", "/a/bc" does not.
bool isInside(std::string_view path, std::string_view root) {
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

bool isAtOrInside(std::string_view path, std::string_view root) { return path == root || isInside(path, root); }

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// "/a/b" is "/a", "/a" is "/", a name without a slash has the empty parent.
std::string_view parentOf(std::string_view path) {
    path = withoutTrailingSlashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path == "/" ? std::string_view{} : path.substr(0, 1);
    return path.substr(0, slash);
}

std::string_view lastComponentOf(std::string_view path) {
    path = withoutTrailingSlashes(path);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The first component of what lies below `root`.
std::string firstComponentBelow(std::string_view path, std::string_view root) {
    std::string_view rest = path.substr(root.size() + 1);
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

std::string toRaw(CloudStatus status) {
    switch (status) {
        case CloudStatus::none:
            return "none";
        case CloudStatus::evicted:
            return "evicted";
        case CloudStatus::local:
            return "local";
    }
    return "none";
}

std::optional<CloudStatus> cloudStatusFromRaw(std::string_view raw) {
    for (auto status : {CloudStatus::none, CloudStatus::evicted, CloudStatus::local}) {
        if (toRaw(status) == raw) return status;
    }
    return std::nullopt;
}

CloudLocations::Probes CloudLocations::Probes::live() {
    return Probes{
        [](const std::string& path) { return AccessPolicy::current()->blocksAccess(path); },
        [](const std::string&) { return std::optional<bool>(); },
    };
}

CloudLocations CloudLocations::of(const std::string& home, bool detectSyncedFolders) {
    return of(home, detectSyncedFolders, Probes::live());
}

CloudLocations CloudLocations::of(const std::string& home, bool detectSyncedFolders, const Probes& probes) {
    CloudLocations locations{home, {}};
    if (!detectSyncedFolders) return locations;
    for (const char* name : {"Desktop", "Documents"}) {
        std::string candidate = home + "/" + name;
        // A folder the application may not read is left out rather than probed.
        if (probes.blocksAccess(candidate)) continue;
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        bool synced = CloudFiles::hasAttribute(CloudFiles::attributeNames(candidate), CloudFiles::kDesktopMarker);
        if (!synced) synced = probes.isUbiquitousItem(candidate).value_or(false);
        if (synced) locations.syncedHomeFolders.push_back(std::move(candidate));
    }
    return locations;
}

std::string CloudLocations::mobileDocuments() const { return home + "/Library/Mobile Documents"; }
std::string CloudLocations::cloudStorage() const { return home + "/Library/CloudStorage"; }
std::string CloudLocations::iCloudDrive() const { return mobileDocuments() + "/com~apple~CloudDocs"; }

std::vector<std::string> CloudLocations::syncedRoots() const {
    std::vector<std::string> roots{mobileDocuments(), cloudStorage()};
    roots.insert(roots.end(), syncedHomeFolders.begin(), syncedHomeFolders.end());
    return roots;
}

std::optional<std::string> CloudLocations::syncedRoot(const std::string& path) const {
    for (auto& root : syncedRoots()) {
        if (isAtOrInside(path, root)) return std::move(root);
    }
    return std::nullopt;
}

CloudStatus CloudLocations::status(const std::string& path) const {
    return status(path, [](const std::string& p) { return FileFlags::read(p); });
}

CloudStatus CloudLocations::status(const std::string& path, const FlagsProbe& flags) const {
    if (auto found = flags(path); found && (*found & kDatalessFlag)) return CloudStatus::evicted;
    return syncedRoot(path) ? CloudStatus::local : CloudStatus::none;
}

bool CloudLocations::isDriveRoot(const std::string& path) const {
    const std::string documents = mobileDocuments();
    const std::string storage = cloudStorage();
    if (path == documents || path == storage || path == iCloudDrive()) return true;
    if (std::find(syncedHomeFolders.begin(), syncedHomeFolders.end(), path) != syncedHomeFolders.end()) return true;
    std::string_view parent = parentOf(path);
    if (parent == documents || parent == storage) return true;
    return parentOf(parent) == documents && lastComponentOf(path) == "Documents";
}

std::optional<std::string> CloudLocations::driveName(const std::string& path) const {
    return driveName(path, [](const std::string& id) { return AppNames::name(id); });
}

std::optional<std::string> CloudLocations::driveName(const std::string& path, const NameLookup& appName) const {
    if (isAtOrInside(path, iCloudDrive())) return tr("Cloud Drive");
    for (const auto& folder : syncedHomeFolders) {
        if (isAtOrInside(path, folder)) return tr("Cloud Drive");
    }
    if (const std::string documents = mobileDocuments(); isInside(path, documents))
        return containerName(firstComponentBelow(path, documents), appName);
    if (const std::string storage = cloudStorage(); isInside(path, storage)) return firstComponentBelow(path, storage);
    return std::nullopt;
}

std::string CloudLocations::containerName(const std::string& folderName) {
    return containerName(folderName, [](const std::string& id) { return AppNames::name(id); });
}

std::string CloudLocations::containerName(const std::string& folderName, const NameLookup& appName) {
    constexpr std::string_view kPrefix = "iCloud~";
    std::string name = folderName;
    if (std::string_view(name).substr(0, kPrefix.size()) == kPrefix) name.erase(0, kPrefix.size());
    std::optional<std::string> bundleID;
    if (name.find('~') != std::string::npos) {
        std::replace(name.begin(), name.end(), '~', '.');
        bundleID = name;
        if (auto found = appName(*bundleID)) return *found;
    }
    // The last piece after ".", empty pieces counted: "com.example." ends in an empty piece.
    const std::string& source = bundleID ? *bundleID : folderName;
    auto dot = source.rfind('.');
    std::string last = dot == std::string::npos ? source : source.substr(dot + 1);
    return last.empty() ? folderName : last;
}

}  // namespace sorvanto
