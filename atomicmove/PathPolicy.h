#pragma once
// Which paths the tool touches and how it reaches them. One endpoint of every move is an exact
// payload path in the user's private threat quarantine; the other, the original endpoint, lies
// in the user's home or a supported system root, never in a protected root or the quarantine,
// and is never an important home folder itself. Folders are reached from "/" one component at
// a time without following symbolic links, so a descriptor is the folder the path names now.

#include "atomicmove/Attributes.h"
#include "atomicmove/Descriptor.h"

#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

inline constexpr std::array<std::string_view, 18> ProtectedRoots = {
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
};

// Relative to the home folder; the empty entry is the home folder itself.
inline constexpr std::array<std::string_view, 33> ImportantHomeFolders = {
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
    // The desktop's default names of the user's folders beside the ones above.
    "Videos",
    "Templates",
    "Applications",
    ".Trash",
    // The base folders that hold the quarantine store, and the desktop's Trash, where this
    // platform keeps the home's Trash.
    ".local",
    ".local/share",
    ".config",
    ".local/share/Trash",
    ".local/share/Trash/files",
    ".local/share/Trash/info",
};

inline constexpr std::array<std::string_view, 6> SupportedRoots = {
    "/Applications",
    "/Library/LaunchAgents",
    "/Library/LaunchDaemons",
    "/Library/PrivilegedHelperTools",
    "/Library/Application Support",
    "/Users/Shared",
};

// Predicates: they record nothing.
// Length in UTF-16 code units of valid UTF-8 text: the unit the request's name limits count in.
std::size_t utf16Length(std::string_view text);

bool CleanPath(std::string_view path);
bool CleanPath(const nlohmann::json& value);  // a string holding a canonical path
inline bool CleanPath(const std::string& path) { return CleanPath(std::string_view(path)); }
inline bool CleanPath(const char* path) { return CleanPath(std::string_view(path)); }
bool Within(std::string_view path, std::string_view folder);
bool UUIDString(std::string_view text);

// home + "/.local/share/sorvanto/Threat Quarantine": the application's data folder at the XDG
// default place. The tool takes no path from the environment, so it never reads $XDG_DATA_HOME;
// the application keeps the quarantine here whatever that variable says
// (platform::OwnFolders::quarantine).
std::string QuarantineRoot(std::string_view home);

// The parent folder and leaf name of a canonical path ("/a/b" gives "/a" and "b").
std::string ParentPath(std::string_view path);
std::string LeafName(std::string_view path);

// Everything below records its failure (Fail/Err) before returning failure.

// The folder at a canonical path, opened component by component from "/" with O_RDONLY,
// O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC. An invalid descriptor on failure.
Descriptor OpenDirectory(std::string_view path);
// The same walk, recording nothing: for callers to whom a folder that cannot be opened is a
// plain mismatch.
Descriptor OpenDirectoryUnrecorded(std::string_view path);

// True when the object's access control list grants nothing beyond its permission bits.
//
// Linux has POSIX ACLs in place of extended ACLs, and they hold no deny entries. The three
// base entries (owner, owning group, other) are the permission bits themselves; any entry
// beyond them (a named user or group, or the mask that comes with them) counts as an explicit
// grant. A folder's default ACL hands entries to everything later created inside it, so a
// folder with a default ACL counts as granting as well. Symbolic links carry no ACL on Linux
// and pass, as does a file system without ACL support.
bool PrivateACL(int fd);

// The folder is owned by `uid` and writable by nobody else; when private, its permissions are
// exactly 0700 and it carries no ACL grant.
bool SecureDirectory(std::string_view path, uid_t uid, bool isPrivate);

// The layout part of QuarantinePath: the endpoint is quarantine root / RECORD / PAYLOAD.payload
// with both names canonical upper-case UUIDs. Touches no file system.
bool QuarantineLayout(std::string_view endpoint, std::string_view home);
// The endpoint has the quarantine payload layout and every folder from the home folder down to
// the record folder is owned by `uid` and safe (the last two private).
bool QuarantinePath(std::string_view endpoint, std::string_view home, uid_t uid);

// The endpoint is an allowed original location. Touches no file system. `extraProtected` is
// a further protected root (the tool passes its root recovery store).
bool OriginalPath(std::string_view endpoint, std::string_view home, std::string_view extraProtected = {});

// The endpoint is one of the user's own folders as the user's desktop names them in the user's
// language (home/.config/user-dirs.dirs: "$HOME/Bureau"), which, like the English names above,
// may not itself be moved; records the refusal. The file is read as root from the home reached
// without following links: .config and the file opened through descriptors, never following a
// link, without waiting on a pipe, only a regular file of `uid`'s and only up to a small bound.
// What the file names can only add to the folders kept, so a file that cannot be read that way
// adds nothing. The tool takes no path from the environment, so $XDG_CONFIG_HOME is not read.
bool NamedUserFolder(std::string_view endpoint, std::string_view home, uid_t uid);
// The folders that file names (none when it cannot be read as above).
std::vector<std::string> NamedUserFolders(std::string_view home, uid_t uid);

// The path still opens to the folder whose attributes were saved.
bool VerifyParent(std::string_view path, const Attributes& saved);

// Nothing exists at `leaf` inside the folder (a lookup that does not follow links).
bool Absent(int directory, const std::string& leaf);

}  // namespace sorvanto::AtomicMove
