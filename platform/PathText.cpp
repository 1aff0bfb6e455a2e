/*
 * Takes paths apart, joins them and normalises them as text, consulting the file system or the
 * user database only where text is not enough. `expandingTilde` comes first in both
 * `standardizing` and `resolvingSymlinks`. Those two call each other, but not endlessly:
 * `standardizing` hands over absolute paths, and `resolvingSymlinks` hands back only paths that
 * are not absolute. Failures are not reported as errors; the functions fall back to the path they
 * were given or to an empty result.
 */
#include "platform/PathText.h"

#include "platform/UserHome.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace sorvanto::platform::PathText {

namespace {

// Symbolic links followed while resolving one path before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// The home folder of a named user, or empty when there is no such user or the lookup fails. ERANGE
// means the buffer was too small: it is doubled, from 16384 for example, until it has reached 1
// MiB. The result is copied because `pw_dir` points into the buffer.
std::string passwordHome(const char* name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return {};
        return found->pw_dir;
    }
}

// Splits at "/", dropping empty pieces.
std::vector<std::string_view> components(std::string_view path) {
    // The pieces are views into `path`, which must outlive them. "/usr//bin/" gives "usr" and
    // "bin".
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Keeps the last remaining character, so "///" becomes "/" and not an empty path.
std::string_view trimTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Here an empty string stands for the root: "/usr/bin" becomes "/usr", "/usr" becomes empty, and
// empty stays empty, so ".." cannot climb above the root.
void popComponent(std::string& absolute) {
    const std::size_t slash = absolute.rfind('/');
    absolute.resize(slash == 0 || slash == std::string::npos ? 0 : slash);
}

bool linkStatus(const std::string& path, struct stat& status) {
    // The C call would stop at an embedded NUL and examine a different, shorter path.
    if (hasNul(path)) return false;
    return ::lstat(path.c_str(), &status) == 0;
}

bool readLink(const std::string& path, std::size_t sizeHint, std::string& target) {
    // readlink cuts a long target without saying so. The spare byte tells the cases apart: with a
    // hint of 11 the buffer holds 12, and 11 bytes read is known to be complete, while a full
    // buffer is doubled and read again. A size of 0 gives no hint, so 256 is tried.
    std::string buffer(sizeHint > 0 ? sizeHint + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string expandingTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const std::size_t slash = path.find('/');
    // In "~bob/x" the slash is at 4, so the user is the 3 characters "bob"; in "~/x" the name is
    // empty and means the current user. Where no home is found, the path comes back unchanged,
    // tilde included.
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        auto current = currentUserHome();
        if (!current) return std::string(path);
        home = std::move(*current);
    } else {
        if (hasNul(user)) return std::string(path);
        home = passwordHome(std::string(user).c_str());
        if (home.empty()) return std::string(path);
    }
    if (slash == std::string_view::npos) return home;
    return appendingComponent(home, path.substr(slash + 1));
}

std::string lastComponent(std::string_view path) {
    if (path.empty()) return {};
    path = trimTrailingSlashes(path);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/usr//bin/" gives "/usr", "/usr" gives "/", and a single relative name such as "usr" gives an
// empty string, since it names no parent.
std::string deletingLastComponent(std::string_view path) {
    if (path.empty()) return {};
    path = trimTrailingSlashes(path);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? std::string("/") : std::string(parent);
}

std::string appendingComponent(std::string_view path, std::string_view component) {
    std::string joined;
    joined.reserve(path.size() + component.size() + 1);
    auto append = [&joined](std::string_view text) {
        for (char c : text) {
            // Looks at the joined text, so repeated slashes also collapse across the seam: "/usr/"
            // and "/bin" give "/usr/bin".
            if (c == '/' && !joined.empty() && joined.back() == '/') continue;
            joined.push_back(c);
        }
    };
    append(path);
    if (!joined.empty() && joined.back() != '/' && !component.empty()) joined.push_back('/');
    append(component);
    if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

std::string pathExtension(std::string_view path) {
    const std::string last = lastComponent(path);
    const std::size_t dot = last.rfind('.');
    // A leading dot marks a hidden file and not an extension: ".bashrc" has none, while "a.tar.gz"
    // has "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

// Leaves links in place except before "..", where the text alone could name the wrong parent. If
// /a/link points to /b/c, "/a/link/../x" becomes "/b/x" and not "/a/x".
std::string standardizing(std::string_view input) {
    const std::string expanded = expandingTilde(input);
    const std::string_view path = expanded;
    if (path.empty()) return {};
    const bool absolute = path.front() == '/';
    std::string result;
    if (absolute) {
        for (std::string_view part : components(path)) {
            if (part == ".") continue;
            if (part == "..") {
                // The real parent of what has been built so far.
                result = resolvingSymlinks(result.empty() ? std::string("/") : result);
                if (result == "/") result.clear();
                popComponent(result);
                continue;
            }
            result.push_back('/');
            result.append(part);
        }
        return result.empty() ? std::string("/") : result;
    }
    // A relative path keeps its "..", because there is no base to resolve it against: "./a/../b"
    // becomes "a/../b".
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (!result.empty()) result.push_back('/');
        result.append(part);
    }
    return result.empty() ? std::string(".") : result;
}

std::string resolvingSymlinks(std::string_view input) {
    const std::string expanded = expandingTilde(input);
    if (expanded.empty() || expanded.front() != '/') return standardizing(expanded);

    std::deque<std::string> pending;
    for (std::string_view part : components(expanded)) pending.emplace_back(part);

    std::string resolved;  // absolute, without a trailing "/"; empty stands for "/"
    // Does not become true again, even when a later ".." steps back out of the missing folder.
    bool exists = true;    // every component so far exists; after a missing one, text only
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // Plain text removal is right here, because links in `resolved` have already been
            // replaced by their targets while the components existed.
            popComponent(resolved);
            continue;
        }
        std::string candidate = resolved + "/" + part;
        if (exists) {
            struct stat status {};
            if (!linkStatus(candidate, status)) {
                exists = false;
            } else if (S_ISLNK(status.st_mode)) {
                std::string target;
                // At the 41st link, or when a link cannot be read, the whole expanded path is
                // returned rather than a half-resolved one. This is also what ends a loop of
                // links.
                if (++links > kMaxLinks || !readLink(candidate, static_cast<std::size_t>(status.st_size), target)) {
                    return expanded;
                }
                // An absolute target starts again from the root; a relative one continues from the
                // link's folder, since the link itself was not yet added to `resolved`.
                if (!target.empty() && target.front() == '/') resolved.clear();
                const auto targetParts = components(target);
                // Pushed in reverse so that the target's pieces come out in order, ahead of the
                // rest. With /bin linking to usr/bin, "/bin/ls" leaves usr, bin, ls pending and
                // ends as "/usr/bin/ls".
                for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it) pending.emplace_front(*it);
                continue;
            }
        }
        resolved = std::move(candidate);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

std::string fileURL(std::string_view path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

}  // namespace sorvanto::platform::PathText
