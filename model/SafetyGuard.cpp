#include "model/SafetyGuard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "model/FolderStack.h"
#include "platform/BaseFolders.h"
#include "platform/MountedVolumes.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserFolders.h"

namespace sorvanto::SafetyGuard {

namespace PathText = platform::PathText;

namespace {

// Entries relative to the home folder; the empty first entry is the home folder itself.
constexpr std::array<std::string_view, 46> kHomeImportant{
    "",
    "Library",
    "Library/Caches",
    "Library/Logs",
    "Library/Preferences",
    "Library/Application Support",
    "Library/Containers",
    "Library/Group Containers",
    "Library/LaunchAgents",
    "Library/Mail",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Developer",
    "Library/Developer/Xcode",
    "Library/Developer/Xcode/DerivedData",
    "Library/Developer/CoreSimulator",
    "Desktop",
    "Documents",
    "Downloads",
    "Movies",
    "Music",
    "Pictures",
    "Public",
    // This desktop's default names of the user's folders beside the ones above.
    "Videos",
    "Templates",
    "Applications",
    ".Trash",
    // The base folders of the desktop's configuration and data (and so of our own records and
    // the quarantine store), and its Trash, where this platform keeps the home's Trash.
    ".local",
    ".local/share",
    ".config",
    ".local/share/Trash",
    ".local/share/Trash/files",
    ".local/share/Trash/info",
    "Library/Autosave Information",
    "Library/Mobile Documents/com~apple~CloudDocs",
    "Library/Mobile Documents/com~apple~CloudDocs/.Trash",
    "Library/Mobile Documents/.Trash",
    "Library/CloudStorage/iCloud Drive",
    "Library/CloudStorage/iCloud Drive/.Trash",
    "Library/Application Support/MobileSync",
    "Library/Application Support/MobileSync/Backup",
    "Library/Mail Downloads",
    "Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
    "Library/Developer/CoreSimulator/Devices",
    "Library/Developer/CoreSimulator/Caches",
    "Library/Developer/Xcode/iOS Device Logs",
};

constexpr std::array<std::string_view, 19> kSystemImportant{
    "/",
    "/Applications",
    "/Library",
    "/Users",
    "/Volumes",
    "/private",
    "/private/var",
    "/private/tmp",
    "/Library/Caches",
    "/Library/Logs",
    "/Library/LaunchAgents",
    "/Library/LaunchDaemons",
    "/Library/Application Support",
    "/Library/Preferences",
    "/Library/PrivilegedHelperTools",
    "/Users/Shared",
    "/Users/Deleted Users",
    "/private/var/log",
    "/private/var/folders",
};

constexpr std::array<std::string_view, 3> kPrivateLinked{"/var", "/tmp", "/etc"};

// `text` equals `folder` or lies below it.
bool equalsOrBelow(std::string_view text, std::string_view folder) {
    if (!text.starts_with(folder)) return false;
    return text.size() == folder.size() || text[folder.size()] == '/';
}

// `text` begins with `folder` followed by "/" (with `folder` alone when it already ends in "/").
bool strictlyBelow(std::string_view text, std::string_view folder) {
    if (!folder.empty() && folder.back() == '/') return text.starts_with(folder);
    return text.size() > folder.size() && text.starts_with(folder) && text[folder.size()] == '/';
}

bool isSystemImportant(std::string_view path) {
    return std::find(kSystemImportant.begin(), kSystemImportant.end(), path) != kSystemImportant.end();
}

// The Mac layout's Library folders count only in a home laid out that way: one whose Library
// holds Preferences, as every Mac home's does (and a home named only as text, which is not
// examined). On this platform's homes nothing keeps anything in a Library folder, so one the
// user made is a folder like any other.
bool keepsMacLibrary(std::string_view home) {
    struct stat status {};
    if (::lstat(std::string(home).c_str(), &status) != 0) return true;
    return ::lstat((std::string(home) + "/Library/Preferences").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isLibraryEntry(std::string_view entry) { return entry == "Library" || entry.starts_with("Library/"); }

// The folders the user's desktop names for the user (in the user's language, "~/Bureau"),
// wherever they lie; the English names are in kHomeImportant. check() runs once per item a scan or removal looks at, so
// the folders are read again only when the home or its user-dirs.dirs (told by one lstat: its device, inode, size and
// times) changed.
std::shared_ptr<const std::vector<std::string>> namedUserFolders(const std::string& home) {
    struct Stamp {
        std::string file;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t modified = 0, changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp{.file = platform::BaseFolders::of(home).config + "/user-dirs.dirs"};
    struct stat status {};
    if (::lstat(stamp.file.c_str(), &status) == 0) {
        stamp.device = status.st_dev;
        stamp.inode = status.st_ino;
        stamp.size = status.st_size;
        stamp.modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
        stamp.changed = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
    }
    static std::mutex mutex;
    static std::optional<std::pair<std::string, Stamp>> key;
    static std::shared_ptr<const std::vector<std::string>> folders;
    const std::lock_guard lock(mutex);
    if (!key || key->first != home || !(key->second == stamp)) {
        folders = std::make_shared<const std::vector<std::string>>(platform::UserFolders::of(home).named());
        key.emplace(home, std::move(stamp));
    }
    return folders;
}

bool isNamedUserFolder(std::string_view path, std::string_view home) {
    const auto folders = namedUserFolders(std::string(home));
    return std::find(folders->begin(), folders->end(), path) != folders->end();
}

// Membership in importantFolders(home), without building the set.
bool isImportant(std::string_view path, std::string_view home) {
    if (path == home || isSystemImportant(path)) return true;
    if (isNamedUserFolder(path, home)) return true;
    if (path.size() <= home.size() + 1 || !path.starts_with(home) || path[home.size()] != '/') return false;
    const std::string_view rest = path.substr(home.size() + 1);
    if (std::find(kHomeImportant.begin() + 1, kHomeImportant.end(), rest) == kHomeImportant.end()) return false;
    return !isLibraryEntry(rest) || keepsMacLibrary(home);
}

// /Volumes/<name>: exactly two non-empty pieces, the first "Volumes" (the Mac's volume folder,
// kept for Mac-shaped trees; this system's own volumes are its mount points, checked apart).
bool isVolumeRoot(std::string_view path) {
    std::array<std::string_view, 2> pieces;
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            if (count == 2) return false;
            pieces[count++] = path.substr(start, end - start);
        }
        start = end + 1;
    }
    return count == 2 && pieces[0] == "Volumes";
}

const std::string* matchingProtectedPrefix(std::string_view path) {
    for (const auto& prefix : protectedPrefixes()) {
        if (equalsOrBelow(path, prefix)) return &prefix;
    }
    return nullptr;
}

// This platform's own system folders, refused wherever the path lies (the Mac-shaped tree's are
// refused as its system paths say): the payload is the folder that matched, so /lib64/x names
// "/lib64". Two places below them hold the users' own things and stay open: what lies inside
// /var/tmp (the temporary folder kept across restarts) and inside a volume mounted under
// /run/media/<user>/<volume>.
std::optional<std::string> platformProtectedFolder(std::string_view path) {
    static constexpr std::array<std::string_view, 8> kFolders{"boot", "usr",  "etc", "var",
                                                              "root", "proc", "sys", "dev"};
    if (path.size() < 2 || path.front() != '/') return std::nullopt;
    const std::size_t slash = path.find('/', 1);
    const std::string_view first = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const bool system = std::find(kFolders.begin(), kFolders.end(), first) != kFolders.end() || first == "run" ||
                        first.starts_with("lib");
    if (!system) return std::nullopt;
    if (strictlyBelow(path, "/var/tmp")) return std::nullopt;
    if (strictlyBelow(path, "/run/media")) {
        // /run/media/<user>/<volume>/...: at least five non-empty pieces.
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) ++pieces;
            at = end + 1;
        }
        if (pieces >= 5) return std::nullopt;
    }
    return "/" + std::string(first);
}

// The path lies in (or is) the Mac-shaped tree the system paths point at.
bool insideMacShapedTree(const std::string& path) {
    const auto paths = platform::SystemPaths::current();
    return paths.root != "/" && paths.strip(path).has_value();
}

// A folder directly in the system's root ("/srv", "/mnt"; in a tree the system paths point at,
// a folder directly in the tree's root, such as its "/home").
bool isTopFolder(const std::string& path) {
    const auto paths = platform::SystemPaths::current();
    std::string system = path;
    if (paths.root != "/") {
        auto stripped = paths.strip(path);
        if (!stripped) stripped = platform::SystemPaths{resolveFully(paths.root)}.strip(path);
        if (!stripped) return false;
        system = *stripped;
    }
    if (system.size() < 2 || system.front() != '/' || system.find('/', 1) != std::string::npos) return false;
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The item is the root of a mounted file system, a bind mount too: removing it would empty a
// whole volume, not an item of the folder it is mounted on. Paths that cannot be examined pass
// here; whoever removes them examines them again.
bool isMountRoot(const std::string& path) {
    const auto item = FolderStack::statusAt(AT_FDCWD, path.c_str());
    if (!item) return false;
    if (item->mountRoot) return true;
    const std::string parent = PathText::deletingLastComponent(path);
    if (parent.empty() || parent == path) return false;
    const auto above = FolderStack::statusAt(AT_FDCWD, parent.c_str());
    return above && FolderStack::isMountRootBelow(*item, *above);
}

bool detectPrivateLinks() {
    for (std::string_view linked : kPrivateLinked) {
        struct stat status {};
        if (::lstat(std::string(linked).c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) continue;
        if (PathText::resolvingSymlinks(linked) == "/private" + std::string(linked)) return true;
    }
    return false;
}

std::atomic<bool>& ruleSwitch() {
    static std::atomic<bool> on{detectPrivateLinks()};
    return on;
}

}  // namespace

Violation::Violation(Kind kind, std::string payload, const std::string& description)
    : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

Violation Violation::protectedLocation(std::string prefix) {
    const std::string text = "Protected system location (" + prefix + ")";
    return Violation(Kind::protectedLocation, std::move(prefix), text);
}

Violation Violation::outsideAllowedRoot(std::string root) {
    const std::string text = "Outside the allowed folder " + root;
    return Violation(Kind::outsideAllowedRoot, std::move(root), text);
}

Violation Violation::symlinkedPath(std::string folder) {
    const std::string text = "A folder in the path is a symbolic link (" + folder + ")";
    return Violation(Kind::symlinkedPath, std::move(folder), text);
}

Violation Violation::notAbsolute() { return Violation(Kind::notAbsolute, {}, "Path is not absolute"); }
Violation Violation::ignored() { return Violation(Kind::ignored, {}, "Path is on the Ignore List"); }
Violation Violation::isRootOfImportantFolder() {
    return Violation(Kind::isRootOfImportantFolder, {}, "Refusing to remove a top-level folder");
}
Violation Violation::invalidPath() { return Violation(Kind::invalidPath, {}, "Path contains a null character"); }

const std::vector<std::string>& protectedPrefixes() {
    static const std::vector<std::string> prefixes{
        "/System",
        "/usr",
        "/bin",
        "/sbin",
        "/dev",
        "/etc",
        "/opt",
        "/private/var/db",
        "/private/var/vm",
        "/private/var/root",
        "/private/etc",
        "/Library/Apple",
        "/Library/Extensions",
        "/Library/Frameworks",
        "/Library/Keychains",
        "/Library/Security",
        "/Library/SystemExtensions",
        "/Applications/Utilities",
        "/System/Volumes",
    };
    return prefixes;
}

bool privatePrefixRule() { return ruleSwitch().load(std::memory_order_relaxed); }
void setPrivatePrefixRule(bool on) { ruleSwitch().store(on, std::memory_order_relaxed); }

std::string applyPrivatePrefixRule(std::string path) {
    if (!privatePrefixRule()) return path;
    for (std::string_view linked : kPrivateLinked) {
        if (equalsOrBelow(path, linked)) return "/private" + path;
    }
    return path;
}

std::string normalize(std::string_view path) {
    std::string standardized = PathText::standardizing(path);
    std::string parent = PathText::deletingLastComponent(standardized);
    if (parent.empty() || parent == standardized) return standardized;
    return applyPrivatePrefixRule(
        PathText::appendingComponent(PathText::resolvingSymlinks(parent), PathText::lastComponent(standardized)));
}

std::string resolveFully(std::string_view path) {
    return applyPrivatePrefixRule(PathText::resolvingSymlinks(PathText::standardizing(path)));
}

std::set<std::string> importantFolders(const std::string& home) {
    std::set<std::string> folders;
    const bool macLibrary = keepsMacLibrary(home);
    for (std::string_view entry : kHomeImportant) {
        if (isLibraryEntry(entry) && !macLibrary) continue;
        folders.insert(entry.empty() ? home : home + "/" + std::string(entry));
    }
    for (const std::string& folder : *namedUserFolders(home)) folders.insert(folder);
    for (std::string_view entry : kSystemImportant) folders.emplace(entry);
    return folders;
}

void check(const std::string& path, const std::optional<std::string>& allowedRoot, const IgnoreList& ignoreList,
           const std::string& home) {
    if (PathText::hasNul(path)) throw Violation::invalidPath();
    if (path.empty() || path.front() != '/') throw Violation::notAbsolute();

    const std::string p = normalize(path);
    const std::string h = resolveFully(home);
    if (isImportant(p, h)) throw Violation::isRootOfImportantFolder();

    const std::string d = PathText::deletingLastComponent(p);
    if (d == h + "/Library/Mobile Documents" || d == h + "/Library/CloudStorage") {
        throw Violation::isRootOfImportantFolder();
    }
    if (isVolumeRoot(p) || platform::MountedVolumes::isVolumeRoot(p)) throw Violation::isRootOfImportantFolder();
    if (const std::string* prefix = matchingProtectedPrefix(p)) throw Violation::protectedLocation(*prefix);

    // Inside a Mac-shaped tree the system folders live under its root: refuse them there too.
    if (const auto paths = platform::SystemPaths::current(); paths.root != "/") {
        if (const auto systemForm = paths.strip(p)) {
            if (isSystemImportant(*systemForm) || isVolumeRoot(*systemForm)) {
                throw Violation::isRootOfImportantFolder();
            }
            if (const std::string* prefix = matchingProtectedPrefix(*systemForm)) {
                throw Violation::protectedLocation(*prefix);
            }
        }
    }

    // This platform's system folders, except inside a Mac-shaped tree the system paths point at,
    // whose own system folders were refused above (the tree may lie in one of them, /var/lib say).
    if (!insideMacShapedTree(p)) {
        if (p == "/home") throw Violation::isRootOfImportantFolder();
        if (const auto folder = platformProtectedFolder(p)) throw Violation::protectedLocation(*folder);
    }
    // Pointed at a Mac-shaped tree (tests, the demo), the tree stands for the whole machine:
    // nothing outside it is removed. What a run moves lands in the tree's own Trash or
    // quarantine, which go with the tree, and the machine's running programs are not the tree's.
    if (const auto paths = platform::SystemPaths::current(); paths.root != "/") {
        const platform::SystemPaths resolved{resolveFully(paths.root)};
        if (!paths.strip(p) && !resolved.strip(p)) throw Violation::outsideAllowedRoot(resolved.root);
    }

    // The folder that holds the home (where every account's home lies), and a top folder of the
    // system volume (of the tree the system paths point at, too): either holds far more than an
    // item.
    if (h.size() > 1 && p == PathText::deletingLastComponent(h)) throw Violation::isRootOfImportantFolder();
    if (isTopFolder(p)) throw Violation::isRootOfImportantFolder();
    if (isMountRoot(p)) throw Violation::isRootOfImportantFolder();

    for (const auto& entry : ignoreList.paths) {
        if (entry.empty() || entry.front() != '/') continue;
        const std::string e = normalize(entry);
        if (p == e || strictlyBelow(p, e) || strictlyBelow(e, p)) throw Violation::ignored();
    }

    if (allowedRoot) {
        std::string root = resolveFully(*allowedRoot);
        const std::string rootSlash = !root.empty() && root.back() == '/' ? root : root + "/";
        if (!p.starts_with(rootSlash)) throw Violation::outsideAllowedRoot(std::move(root));
    }
}

void requireNoSymlinkedFolders(const std::string& path) {
    if (PathText::hasNul(path)) throw Violation::invalidPath();
    if (path.empty() || path.front() != '/') throw Violation::notAbsolute();

    // The rule runs on the text first, so that the system's own /var, /tmp and /etc links are
    // not reported. Components are then taken as the system will: every folder before the last
    // component is examined, including one that a later ".." steps back over.
    const std::string text = applyPrivatePrefixRule(path);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    const std::string_view view = text;
    while (start < view.size()) {
        std::size_t end = view.find('/', start);
        if (end == std::string_view::npos) end = view.size();
        if (end > start && view.substr(start, end - start) != ".") parts.push_back(view.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return;
    parts.pop_back();  // the last component itself is not examined

    std::string folder;
    for (std::string_view part : parts) {
        if (part == "..") {
            // Every folder so far is a real folder, so the textual parent is the real one.
            const std::size_t slash = folder.rfind('/');
            folder.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        folder.push_back('/');
        folder.append(part);
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0) return;
        if (S_ISLNK(status.st_mode)) throw Violation::symlinkedPath(folder);
    }
}

void requireNoLinksBelowRoot(const std::string& path, const std::string& allowedRoot) {
    if (PathText::hasNul(path) || PathText::hasNul(allowedRoot)) throw Violation::invalidPath();
    const std::string p = PathText::standardizing(path);
    std::string folder = PathText::standardizing(allowedRoot);
    if (folder.empty() || folder.front() != '/' || p.empty() || p.front() != '/') return;
    if (folder == "/") folder.clear();
    if (p.size() <= folder.size() + 1 || p.compare(0, folder.size(), folder) != 0 || p[folder.size()] != '/') return;

    // The root itself, then every folder below it on the way to the path; the last component is
    // the target and is examined by whoever removes it.
    const std::string_view rest = std::string_view(p).substr(folder.size() + 1);
    std::size_t start = 0;
    for (;;) {
        if (!folder.empty()) {
            struct stat status {};
            if (::lstat(folder.c_str(), &status) != 0) return;
            if (S_ISLNK(status.st_mode)) throw Violation::symlinkedPath(folder);
        }
        const std::size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) return;
        folder.push_back('/');
        folder.append(rest.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace sorvanto::SafetyGuard
