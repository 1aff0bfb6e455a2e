#include "platform/UserFolders.h"

#include <sys/stat.h>

#include <optional>

#include "platform/BaseFolders.h"
#include "platform/BoundedFile.h"
#include "platform/OwnFolders.h"
#include "platform/PathText.h"

namespace sorvanto::platform {

namespace {

// A user-dirs.dirs file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

std::string trimmedHome(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// `path` is `folder` or lies below it.
bool equalsOrBelow(std::string_view path, std::string_view folder) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// The folder a quoted value names, or nothing when it is not one this platform accepts.
std::optional<std::string> folderOf(std::string_view quoted, const std::string& home) {
    if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
    std::string value;
    std::size_t at = 1;
    for (; at < quoted.size() && quoted[at] != '"'; ++at) {
        if (quoted[at] == '\\' && at + 1 < quoted.size()) ++at;
        value += quoted[at];
    }
    if (at >= quoted.size()) return std::nullopt;  // no closing quote
    for (std::size_t rest = at + 1; rest < quoted.size(); ++rest) {
        if (quoted[rest] != ' ' && quoted[rest] != '\t' && quoted[rest] != '\r') return std::nullopt;
    }
    std::string path;
    constexpr std::string_view kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        path = trimmedHome(home) + value.substr(kHome.size());
    } else if (!value.empty() && value.front() == '/') {
        path = value;
    } else {
        return std::nullopt;
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // No "." or ".." on the way: the folder is named as it is.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = std::string_view(path).substr(start, end - start);
        if (component == "." || component == "..") return std::nullopt;
        start = end + 1;
    }
    if (path == trimmedHome(home) || path == "/") return std::nullopt;
    return path;
}

// The kernel's and the running system's own file systems (/proc, /sys, /dev, /run): a folder
// there is a process's, a device's or a session's, never one the user keeps files in. A volume
// the desktop mounted for the user below /run/media/<user>/ is a disk like any other.
bool isKernelFolder(std::string_view path) {
    for (std::string_view system : {"/proc", "/sys", "/dev", "/run"}) {
        if (!equalsOrBelow(path, system)) continue;
        if (system != "/run" || !path.starts_with("/run/media/")) return true;
        // /run/media/<user>/<volume>...: four pieces at least.
        std::size_t pieces = 0;
        for (std::size_t at = 1; at <= path.size();) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) ++pieces;
            at = end + 1;
        }
        return pieces < 4;
    }
    return false;
}

}  // namespace

UserFolders UserFolders::defaults(const std::string& home) {
    const std::string base = trimmedHome(home);
    return UserFolders{.desktop = base + "/Desktop",
                       .documents = base + "/Documents",
                       .downloads = base + "/Downloads",
                       .music = base + "/Music",
                       .pictures = base + "/Pictures",
                       .videos = base + (isMacShaped(base) ? "/Movies" : "/Videos"),
                       .templates = base + "/Templates",
                       .publicShare = base + "/Public"};
}

UserFolders UserFolders::parse(std::string_view text, const std::string& home, UserFolders folders) {
    const struct {
        std::string_view key;
        std::string UserFolders::*field;
    } keys[] = {
        {"XDG_DESKTOP_DIR", &UserFolders::desktop},     {"XDG_DOCUMENTS_DIR", &UserFolders::documents},
        {"XDG_DOWNLOAD_DIR", &UserFolders::downloads},  {"XDG_MUSIC_DIR", &UserFolders::music},
        {"XDG_PICTURES_DIR", &UserFolders::pictures},   {"XDG_VIDEOS_DIR", &UserFolders::videos},
        {"XDG_TEMPLATES_DIR", &UserFolders::templates}, {"XDG_PUBLICSHARE_DIR", &UserFolders::publicShare},
    };
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        for (const auto& known : keys) {
            if (key != known.key) continue;
            if (const auto folder = folderOf(line.substr(equals + 1), home)) folders.*known.field = *folder;
            break;
        }
    }
    return folders;
}

UserFolders UserFolders::of(const std::string& home) {
    const UserFolders fallback = defaults(home);
    if (home.empty()) return fallback;
    const auto text = BoundedFile::read(BaseFolders::of(home).config + "/user-dirs.dirs", kUserDirsLimit,
                                        BoundedFile::FinalLink::refuse);
    if (!text) return fallback;
    UserFolders folders = parse(*text, home, fallback);
    for (std::string UserFolders::*field :
         {&UserFolders::desktop, &UserFolders::documents, &UserFolders::downloads, &UserFolders::music,
          &UserFolders::pictures, &UserFolders::videos, &UserFolders::templates, &UserFolders::publicShare}) {
        if (folders.*field != fallback.*field && !isUsersFolder(folders.*field, home)) folders.*field = fallback.*field;
    }
    return folders;
}

bool UserFolders::isUsersFolder(const std::string& folder, const std::string& home) {
    const std::string base = trimmedHome(home);
    if (folder.empty() || folder.front() != '/' || base.empty() || base == "/" || folder == base) return false;
    // The folder is judged as named and as the place its links lead to: a link in the home to the
    // application's store, a hidden folder or /proc is not a folder of the user's either.
    const std::string resolvedBase = trimmedHome(PathText::resolvingSymlinks(base));
    const std::string resolved = PathText::resolvingSymlinks(folder);
    if (resolved.empty() || resolved.front() != '/' || resolved == "/") return false;
    const BaseFolders bases = BaseFolders::of(base);
    const std::string own[] = {bases.config,
                               bases.data,
                               bases.state,
                               bases.cache,
                               OwnFolders::settings(base),
                               OwnFolders::data(base),
                               OwnFolders::logs(base),
                               OwnFolders::cache(base),
                               OwnFolders::quarantine(base)};
    const auto allowedPlace = [&](const std::string& path, const std::string& account) {
        if (path == account || isKernelFolder(path)) return false;
        // Never the desktop's base folders or the application's own, wherever the variables put them.
        for (const std::string& folderOfOurs : own) {
            if (equalsOrBelow(path, trimmedHome(folderOfOurs)) ||
                equalsOrBelow(path, trimmedHome(PathText::resolvingSymlinks(folderOfOurs)))) {
                return false;
            }
        }
        // Inside the home: not in one of its hidden folders, where its configuration, data and
        // caches live.
        return !equalsOrBelow(path, account) || path[account.size() + 1] != '.';
    };
    if (!allowedPlace(folder, base) || !allowedPlace(resolved, resolvedBase)) return false;

    struct stat account {};
    if (::stat(base.c_str(), &account) != 0) return false;
    struct stat status {};
    const bool exists = ::stat(folder.c_str(), &status) == 0;
    if (equalsOrBelow(folder, base) && equalsOrBelow(resolved, resolvedBase)) {
        // Inside the home, a folder not made yet is the desktop's to make. What stands there must
        // be a folder of the home's owner (a link to /etc is not).
        return !exists || (S_ISDIR(status.st_mode) && status.st_uid == account.st_uid);
    }
    // Elsewhere (another disk): only a folder the home's owner owns.
    return exists && S_ISDIR(status.st_mode) && status.st_uid == account.st_uid;
}

bool UserFolders::isMacShaped(const std::string& home) {
    struct stat status {};
    return !home.empty() && ::lstat((trimmedHome(home) + "/Library").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace sorvanto::platform
