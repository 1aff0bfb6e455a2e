/*
 * Finds application bundles by identifier through an in-memory catalogue of the folders searched.
 * A lookup takes the mutex, compares the catalogue's folder stamps with the disk, walks the
 * folders again if something differs, and copies the matching paths out before the mutex is
 * released. One catalogue is kept at a time, so a lookup with another folder list replaces it.
 * Paths for one identifier follow the order of the folder list and, within a folder, the sorted
 * order of names.
 */
#include "platform/ApplicationBundles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::ApplicationBundles {

namespace {

// Search folders have depth 0 and folders down to depth 3 are still listed, so
// "/Applications/a/b/c/X.app" is found, but a bundle one folder deeper is not.
constexpr int kDeepestSubfolder = 3;
// File times advance in coarse steps; a folder unchanged for this long is settled.
constexpr time_t kQuietSeconds = 2;

// What stat reports about a folder, used to notice that entries were added, removed or renamed. A
// path that cannot be examined keeps exists false and zeroes elsewhere, so a folder that appears
// later compares unequal and triggers a new reading.
struct FolderStamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FolderStamp of(const std::string& path) {
        FolderStamp stamp;
        stamp.path = path;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            stamp.exists = true;
            stamp.device = info.st_dev;
            stamp.inode = info.st_ino;
            stamp.modified = info.st_mtim;
            stamp.changed = info.st_ctim;
        }
        return stamp;
    }
    bool operator==(const FolderStamp& other) const {
        return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct Catalogue {
    std::vector<std::string> folders;
    std::vector<FolderStamp> stamps;
    std::map<std::string, std::vector<std::string>> byIdentifier;
    // The same paths under the ASCII-lower-cased identifier.
    std::map<std::string, std::vector<std::string>> byFoldedIdentifier;
    // A folder changed so shortly before the catalogue was read that a further change could
    // keep the same coarse time stamp: such a catalogue is read again at every lookup.
    bool racy = false;

    bool isCurrent(const std::vector<std::string>& wanted) const {
        // The order of the folders counts too, since it determines the order of the results.
        if (racy || wanted != folders) return false;
        return std::all_of(stamps.begin(), stamps.end(),
                           [](const FolderStamp& stamp) { return FolderStamp::of(stamp.path) == stamp; });
    }
};

// Touches ASCII letters alone and ignores the locale, so stored keys and looked-up identifiers
// fold alike; other bytes pass through unchanged.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void catalogueFolder(const std::string& folder, int depth, Catalogue& catalogue) {
    // Stamped before the listing is read, so a change made while reading shows up as a difference
    // at the next lookup. The stamp is kept even if opendir fails, which lets a folder missing now
    // be noticed later.
    catalogue.stamps.push_back(FolderStamp::of(folder));
    struct CloseFolder {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseFolder> listing(::opendir(folder.c_str()));
    if (!listing) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Closed before descending, so that nested folders do not each hold a directory open during
    // the recursion.
    listing.reset();
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (name.ends_with(".app")) {
            struct stat target {};
            // stat follows links, so a link to a bundle folder counts as a bundle. Names ending in
            // ".app" are not searched for further bundles, whether or not they have an identifier.
            if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) continue;
            if (auto identifier = bundleIdentifier(path)) {
                catalogue.byIdentifier[*identifier].push_back(path);
                catalogue.byFoldedIdentifier[folded(*identifier)].push_back(path);
            }
        } else if (depth < kDeepestSubfolder) {
            struct stat own {};
            // lstat leaves out linked folders, which keeps the walk from running in circles or out
            // of the search folders.
            if (::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) catalogueFolder(path, depth + 1, catalogue);
        }
    }
}

// Guards the catalogue below. currentCatalogueOf returns a reference into it that the next rebuild
// would invalidate, so callers keep the lock until they have copied their result.
std::mutex catalogueMutex;
std::optional<Catalogue>& currentCatalogue() {
    static std::optional<Catalogue> catalogue;
    return catalogue;
}

}  // namespace

std::vector<std::string> searchFolders() {
    std::vector<std::string> folders{SystemPaths::current().resolve("/Applications")};
    if (auto home = currentUserHome()) folders.push_back(*home + "/Applications");
    return folders;
}

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    auto info = PropertyListFile::read(bundlePath + "/Contents/Info.plist");
    if (!info) return std::nullopt;
    auto identifier = codesign::PropertyList::string(codesign::PropertyList::item(info->root(), "CFBundleIdentifier"));
    // An empty identifier counts as none, so such a bundle is left out of the catalogue.
    if (!identifier || identifier->empty()) return std::nullopt;
    return identifier;
}

namespace {

// The catalogue of `folders`, read again when it is not current. Called with the mutex held.
const Catalogue& currentCatalogueOf(const std::vector<std::string>& folders) {
    auto& catalogue = currentCatalogue();
    if (!catalogue || !catalogue->isCurrent(folders)) {
        struct timespec started {};
        ::clock_gettime(CLOCK_REALTIME, &started);
        Catalogue fresh;
        fresh.folders = folders;
        for (const auto& folder : folders) catalogueFolder(folder, 0, fresh);
        // Compared with the time taken before the walk: if it started at second 100, a folder
        // changed at 98 is racy (98 + 2 >= 100) and one changed at 97 is settled. Changes made
        // during the walk have later times and count as racy as well. A racy catalogue still
        // answers the lookup that built it.
        fresh.racy = std::any_of(fresh.stamps.begin(), fresh.stamps.end(), [&](const FolderStamp& stamp) {
            return stamp.exists && (stamp.modified.tv_sec + kQuietSeconds >= started.tv_sec ||
                                    stamp.changed.tv_sec + kQuietSeconds >= started.tv_sec);
        });
        catalogue = std::move(fresh);
    }
    return *catalogue;
}

// Returns a copy, so the result stays valid after the mutex is released and the catalogue is
// replaced.
std::vector<std::string> lookUp(const std::map<std::string, std::vector<std::string>>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

std::vector<std::string> applications(const std::string& bundleID, const std::vector<std::string>& folders) {
    std::lock_guard lock(catalogueMutex);
    return lookUp(currentCatalogueOf(folders).byIdentifier, bundleID);
}

std::vector<std::string> applicationsIgnoringCase(const std::string& bundleID,
                                                  const std::vector<std::string>& folders) {
    std::lock_guard lock(catalogueMutex);
    return lookUp(currentCatalogueOf(folders).byFoldedIdentifier, folded(bundleID));
}

std::vector<std::string> applicationsIgnoringCase(const std::string& bundleID) {
    return applicationsIgnoringCase(bundleID, searchFolders());
}

std::vector<std::string> applications(const std::string& bundleID) { return applications(bundleID, searchFolders()); }

// Trailing slashes are dropped first, so "/Applications/Foo.app/" gives "Foo.app" with its
// extension kept. A path of slashes alone gives "/", and an empty path gives an empty name.
std::string displayName(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    if (view == "/") return "/";
    auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

}  // namespace sorvanto::platform::ApplicationBundles
