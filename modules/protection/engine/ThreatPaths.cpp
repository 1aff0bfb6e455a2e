/*
 * Sorts paths into classes by comparing their text with fixed lists of folders; only the check for
 * system protection also asks the file itself. Fixed system places are compared with the result of
 * systemForm, places under home with the path as passed in, so path and home must be written the
 * same way. The suspicious and the concealed class share locationTest and differ only in whether
 * the support folders count.
 */
#include "modules/protection/engine/ThreatPaths.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/ExtendedAttributes.h"
#include "platform/FileFlags.h"
#include "platform/SystemPaths.h"
#include "platform/PathText.h"

namespace sorvanto::ThreatPaths {

namespace {

// Names single folders under /usr, so /usr/local is not covered by this list.
constexpr std::array<std::string_view, 10> kSystemRoots{
    "/System",  "/bin",         "/sbin",      "/usr/bin",       "/usr/sbin",
    "/usr/lib", "/usr/libexec", "/usr/share", "/Library/Apple", "/private/var/db/dyld",
};

constexpr std::array<std::string_view, 14> kPrivacyNames{
    "Desktop",
    "Documents",
    "Downloads",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Containers",
    "Library/Group Containers",
    "Library/Mail",
    "Library/Messages",
    "Library/Safari",
    "Library/Calendars",
    "Library/Reminders",
    "Library/Application Support/AddressBook",
    "Library/Application Support/CallHistoryDB",
};

// macOS links /tmp and /var/tmp into /private; paths are compared as text with no links resolved,
// so both spellings are needed.
constexpr std::array<std::string_view, 5> kTemporaryRoots{"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp",
                                                          "/Users/Shared"};

// Equal to `root`, or below it.
bool isAtOrBelow(std::string_view path, std::string_view root) {
    // The slash after root keeps apart names that merely begin alike: /bin/ls is below /bin,
    // /binary is not.
    return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

bool isBelow(std::string_view path, std::string_view root) {
    return path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/';
}

// A hidden folder anywhere below the Library folder `prefix` (ending in "/").
bool hasHiddenFolderBelow(const std::string& path, const std::string& prefix) {
    if (!path.starts_with(prefix)) return false;
    std::vector<std::string_view> components;
    std::string_view rest(path);
    rest.remove_prefix(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) components.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The last component is the item itself, not a folder above it, so it is left out: .x/tool
    // counts as hidden, tool/.x does not. Written as i + 1 because size() - 1 would wrap around
    // for an empty list.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (components[i].front() == '.') return true;
    }
    return false;
}

bool locationTest(const std::string& path, const std::string& home, bool includeSupportRoots) {
    // A name starting with a dot counts wherever the item lies, before any folder is looked at.
    if (std::string_view(platform::PathText::lastComponent(path)).starts_with(".")) return true;
    const std::string system = systemForm(path);
    for (auto root : kTemporaryRoots) {
        if (isBelow(system, root)) return true;
    }
    if (includeSupportRoots) {
        for (const std::string& root : {home + "/Library/Application Support", home + "/.local"}) {
            // ~/.local/bin is where this platform keeps a user's own programs: no hiding place.
            if (isBelow(path, root) && !isBelow(path, home + "/.local/bin")) return true;
        }
        if (isBelow(system, "/Library/Application Support")) return true;
    }
    if (hasHiddenFolderBelow(path, home + "/Library/")) return true;
    return hasHiddenFolderBelow(system, "/Library/");
}

}  // namespace

std::string systemForm(const std::string& path) {
    const platform::SystemPaths paths = platform::SystemPaths::current();
    if (paths.root == "/") return path;
    if (auto stripped = paths.strip(path)) return *stripped;
    return path;
}

bool isSystemProtected(const std::string& path) {
    const std::string system = systemForm(path);
    for (auto root : kSystemRoots) {
        if (isAtOrBelow(system, root)) return true;
    }
    // Flags and attribute belong to the real file, so they are asked with path and not with its
    // system form.
    if (auto flags = FileFlags::read(path); flags && (*flags & FileFlags::kSystemRestricted)) return true;
    const std::string name = platform::ExtendedAttributes::storedName("com.apple.rootless");
    // With no buffer the call returns the size of the value, so 0 or more means the attribute
    // exists, even when empty. A link is asked itself, not its target, and an error counts as no
    // attribute.
    if (::lgetxattr(path.c_str(), name.c_str(), nullptr, 0) >= 0) return true;
    return false;
}

bool isPrivacyProtected(const std::string& path, const std::string& home) {
    // The trailing slash makes this match items on a volume, but not /Volumes itself.
    if (std::string_view(systemForm(path)).starts_with("/Volumes/")) return true;
    for (auto name : kPrivacyNames) {
        if (isAtOrBelow(path, home + "/" + std::string(name))) return true;
    }
    return false;
}

// The folders locationTest checks when the support folders count, without its hidden-name tests
// and its exception for ~/.local/bin. A change to one list belongs in the other too.
std::vector<std::string> suspiciousRoots(const std::string& home) {
    return {"/tmp",           "/private/tmp",
            "/var/tmp",       "/private/var/tmp",
            "/Users/Shared",  home + "/Library/Application Support",
            home + "/.local", "/Library/Application Support"};
}

bool isSuspiciousLocation(const std::string& path, const std::string& home) { return locationTest(path, home, true); }

bool isConcealedLocation(const std::string& path, const std::string& home) { return locationTest(path, home, false); }

std::optional<std::string> originalPath(const std::string& translocated) {
    (void)translocated;
    return std::nullopt;
}

}  // namespace sorvanto::ThreatPaths
