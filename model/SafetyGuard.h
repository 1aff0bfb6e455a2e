#pragma once
// The one place that decides whether a path may be removed at all, and the two canonical text
// forms every part of the system compares paths in. Stateless apart from constant tables; every
// operation may run concurrently from any thread.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/IgnoreList.h"

namespace sorvanto::SafetyGuard {

// Why a path may not be removed. The description is plain English (never translated) and is
// both what() and the localized description.
class Violation : public std::runtime_error {
public:
    enum class Kind {
        protectedLocation,   // payload: the protected prefix that matched
        outsideAllowedRoot,  // payload: the fully resolved allowed root
        symlinkedPath,       // payload: the folder that is a symbolic link
        notAbsolute,
        ignored,
        isRootOfImportantFolder,
        // A path holding a NUL byte: the system calls would act on the text before it, which is
        // not the path that was checked.
        invalidPath,
    };

    static Violation protectedLocation(std::string prefix);
    static Violation outsideAllowedRoot(std::string root);
    static Violation symlinkedPath(std::string folder);
    static Violation notAbsolute();
    static Violation ignored();
    static Violation isRootOfImportantFolder();
    static Violation invalidPath();

    Kind kind() const { return kind_; }
    // The payload text; empty for the cases without one.
    const std::string& payload() const { return payload_; }
    std::string localizedDescription() const { return what(); }

    // Same case with equal payload text.
    bool operator==(const Violation& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    Violation(Kind kind, std::string payload, const std::string& description);

    Kind kind_;
    std::string payload_;
};

// The 19 protected prefixes, in the order `check` tests them.
const std::vector<std::string>& protectedPrefixes();

// The canonical form with the last component unchanged: standardised, the parent's links
// resolved, and the "/private" rule applied. A link stays the link itself.
std::string normalize(std::string_view path);

// The canonical form with every symbolic link resolved, and the "/private" rule applied. For an
// existing path it equals normalize() exactly when the last component is not a link.
std::string resolveFully(std::string_view path);

// The 57 paths that must never be removed themselves (their contents may be), for a home folder,
// with the user's own folders as the desktop names them in the user's language
// (platform/UserFolders.h). On a home that is not laid out as a Mac home (its Library holds no
// Preferences) the Library folders are left out: there a Library folder is one the user made.
std::set<std::string> importantFolders(const std::string& home);

// Throws a Violation when `path` may not be removed: not absolute, an important folder, a
// top-level cloud folder, a volume root, under a protected prefix, on the ignore list, or not
// strictly inside `allowedRoot`; with the system paths pointed at a Mac-shaped tree, also
// anything outside that tree (outsideAllowedRoot, naming the tree's root). A volume root is
// "/Volumes/<name>" or the mount point of any file system this system has mounted
// (platform/MountedVolumes.h): removing it would empty the mounted volume. Where the system
// paths point at a Mac-shaped tree (a root other than "/"), the system folders of that tree are
// refused as well; outside such a tree, this
// platform's own system folders (/boot, /usr, /lib*, /etc, /var, /root, /proc, /sys, /dev,
// /run, and /home itself) are. A mount root (another device or mount than its parent folder's,
// a bind mount too) is refused as a top-level folder.
void check(const std::string& path, const std::optional<std::string>& allowedRoot, const IgnoreList& ignoreList,
           const std::string& home);

// Throws symlinkedPath naming the first folder on the way to `path`, from the top, that is a
// symbolic link (the last component itself is not examined); notAbsolute for a relative path.
// A folder on the way that does not exist ends the check successfully. A folder that a ".."
// steps back over is examined too, since the system would go through it.
void requireNoSymlinkedFolders(const std::string& path);

// Throws symlinkedPath naming the first folder from `allowedRoot` itself down to the folder that
// holds `path` that is a symbolic link. Links above the allowed root (the system's own, a home
// reached through a link) are left to `check`, which resolves them. Between a scan and a run a
// folder inside the root can be swapped for a link; resolving it would carry the removal into
// the link's target, which the scan never looked at. A path that is not written below the root
// (after standardising both) is left to `check` as well.
void requireNoLinksBelowRoot(const std::string& path, const std::string& allowedRoot);

// The "/private" rule: "/var", "/tmp" and "/etc" (alone or followed by "/") get "/private" put in
// front. It holds only where those folders are links into "/private"; elsewhere (as on Linux)
// it is off unless switched on. Detected once; the switch is process-wide.
bool privatePrefixRule();
void setPrivatePrefixRule(bool on);
// Applies the rule when it is on.
std::string applyPrivatePrefixRule(std::string path);

// Switches the rule for the lifetime of the scope (tests).
class PrivatePrefixRuleScope {
public:
    explicit PrivatePrefixRuleScope(bool on) : previous_(privatePrefixRule()) { setPrivatePrefixRule(on); }
    ~PrivatePrefixRuleScope() { setPrivatePrefixRule(previous_); }
    PrivatePrefixRuleScope(const PrivatePrefixRuleScope&) = delete;
    PrivatePrefixRuleScope& operator=(const PrivatePrefixRuleScope&) = delete;

private:
    bool previous_;
};

}  // namespace sorvanto::SafetyGuard
