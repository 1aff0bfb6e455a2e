#pragma once
// The user's Trash, as the desktop keeps it (the freedesktop Trash): what we move to the Trash
// the desktop's file manager shows and can put back, and what the desktop trashed we offer and
// empty. Everything that reads or writes a Trash — moving an item there, the Trash scanners,
// the emptier, the test trees — finds the folders through this one interface.
//
// A Trash directory holds files/ (the trashed items under their Trash names), info/ (one
// "<Trash name>.trashinfo" record per item: "[Trash Info]", Path= the original location
// percent-encoded, DeletionDate= local time "YYYY-MM-DDThh:mm:ss") and directorysizes (a cache
// of the sizes of trashed folders: "<bytes> <record mtime> <percent-encoded name>" per line).
//
// Where the Trash directories are:
// - the home Trash: $XDG_DATA_HOME/Trash, by default <home>/.local/share/Trash. The
//   environment's XDG_DATA_HOME belongs to the account the process runs as, so it is used only
//   for that account's own home folder (its user-database entry, compared with links resolved)
//   and only when it is an absolute path. Any other home — a Mac-shaped test or demo tree
//   given as the home, another user's folder — keeps its Trash at <home>/.local/share/Trash,
//   and never reaches into the real one. Items on the home Trash's volume go there, and their
//   records carry absolute paths.
// - on every other volume, below its top folder (its mount point): $topdir/.Trash/$uid when
//   $topdir/.Trash is a folder (not a link) with the sticky bit set, else $topdir/.Trash-$uid.
//   Their records carry paths relative to $topdir.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanto::platform::Trash {

struct Location {
    std::string folder;  // the Trash directory
    std::string topdir;  // the top of the volume it serves; empty for the home Trash
    std::string files() const { return folder + "/files"; }
    std::string info() const { return folder + "/info"; }
    bool isHome() const { return topdir.empty(); }
    bool operator==(const Location&) const = default;
};

// The folder the home Trash lies in, for `home`: `xdgDataHome` when it is an absolute path and
// `home` is `accountHome` (both compared with their links resolved), else home +
// "/.local/share". Trailing slashes are dropped. (The rule on its own, for tests.)
std::string dataHome(const std::string& home, const std::string& accountHome, const std::string& xdgDataHome);

// The home Trash of `home`: dataHome(home, the real user's home in the user database,
// $XDG_DATA_HOME) + "/Trash". Whether it exists is not checked.
Location homeTrash(const std::string& home);

// The real user's Trash directories on the volume whose top folder is `topdir` that exist now,
// in this order: $topdir/.Trash/$uid (only when $topdir/.Trash passes the checks above) and
// $topdir/.Trash-$uid. Each is a folder and not a link.
std::vector<Location> volumeTrashes(const std::string& topdir);

// Whether `path` is named as the files/ folder of one of the real user's Trash directories:
// ".../Trash/files", ".../.Trash-$uid/files" or ".../.Trash/$uid/files".
bool isFilesFolder(const std::string& path);

// Moves the item at `path` into the Trash for its volume (by the mount table) and returns where
// it now lies. The home folder is resolved first, so a home reached through a link works: a
// `path` written below `home` is taken below the resolved home. From there every folder is
// opened from "/" one component at a time without following links (links to the data folder
// that holds the home Trash are the user's arrangement and are followed); the Trash directory, its
// files/ and info/ are created (mode 0700) when missing and must be folders of the user's, not
// links. The record is created first with O_EXCL, which reserves the Trash name ("name",
// "name 2", ... shortened to fit); then the item is renamed into files/ without replacing
// anything. A trashed folder gets a directorysizes line. Items are never copied.
// Throws std::system_error: ENOENT when the item is missing, ELOOP when a Trash folder is a
// link, EPERM when it is not the user's, EXDEV when no Trash can be on the item's volume.
std::string moveToTrash(const std::string& path, const std::string& home);

// The file a caller checked at an item's place, from a status read of it that does not follow a
// final link: the move below goes ahead only while the entry is still that file.
struct CheckedItem {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t type = 0;  // st_mode & S_IFMT
    // The status-change time, which moves whenever the file is written, renamed, linked or has
    // its permissions changed: an equal time means nothing happened to it since the check.
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;

    static CheckedItem of(const struct stat& status);
    bool operator==(const CheckedItem&) const = default;
};

// moveToTrash for an item the caller has checked. The entry is looked up once, by name in its
// folder held open as above, and compared with `checked` right before the rename; what then lies
// in the Trash under the reserved name is compared again (device, inode and type: the rename
// itself changes the status time). A difference either time throws ESTALE and leaves the item
// where it was: nothing is moved, or what was moved is put back and its record dropped (when
// its old name has meanwhile been taken it stays in the Trash, where the user can see it).
// Renaming never follows a link, so whatever was swapped in at the last moment is at most
// itself moved, never what a link points to.
std::string moveToTrash(const std::string& path, const std::string& home, const CheckedItem& checked);

// The record of an item trashed from `path` (absolute for the home Trash, relative to the top
// folder on other volumes) at `deletionTime` (seconds since 1970; written in local time).
std::string trashInfo(const std::string& path, long long deletionTime);

// After entries of files/ were removed: removes their records and directorysizes lines in the
// Trash directory open at `trashFolder`. An entry that is still in files/ keeps its record.
// Best effort; never throws.
void forget(int trashFolder, const std::vector<std::string>& names);

// The same for one removed entry given by its path: nothing unless the path lies directly in
// a files/ folder of a Trash directory. The Trash directory is opened from "/" without
// following a link, as the removal of the entry was.
void forgetEntry(const std::string& path);

}  // namespace sorvanto::platform::Trash
