#pragma once
// The two ways the application itself removes a path: deleting it, with everything below it
// for a folder, and moving it to the Trash. Both reach the path through folder descriptors
// opened from "/" one component at a time without following symbolic links, so a folder on the
// way that was swapped for a link makes them fail instead of acting elsewhere.
//
// Deleting never follows a link and never leaves the item's file system or mount: a link (also
// one that replaced a folder while the deletion ran) is removed as a name, a hard link loses only
// its name, and a mount root, as the item itself or inside the tree (another file system, or a
// bind mount of a folder of the same one), is refused (EXDEV). Any depth is deleted with a
// bounded number of descriptors open (model/FolderStack.h); when a folder above can no longer be
// reached as the one entered, the deletion stops (ESTALE).
//
// The Trash of a path on the home folder's file system is the home's ".Trash" folder, the
// folder the Trash scanners and the Trash emptier read; on any other file system it is
// "$topdir/.Trashes/$uid" below the top of that file system, as the Trash scanners read the
// volumes' Trash folders. The moved item lies directly in the Trash folder under a free name
// ("name", "name 2", ...), and its freedesktop Trash record ("[Trash Info]" with the original
// Path and DeletionDate) is written to "<trash>/.trashinfo/<name>.trashinfo" before the move,
// reserving the name. A Trash folder (or its record folder) that is a symbolic link, not a
// folder, or not the user's own is refused. Items are renamed, never copied.

#include <string>
#include <system_error>

namespace sorvanto::FileRemoval {

// Throws std::system_error carrying the errno of the first failure; nothing after the first
// failure is attempted.
void deleteItem(const std::string& path);

// Moves the item at `path` into the Trash for its file system and returns where it now lies.
// Throws std::system_error: ENOENT when the item is missing, ELOOP when a Trash folder is a
// link, EPERM when it is not the user's, EXDEV when no Trash is on the item's file system.
std::string moveToTrash(const std::string& path, const std::string& home);

// The freedesktop Trash record of an item trashed from `originalPath` at `deletionTime`
// (seconds since 1970, written in local time as the freedesktop Trash format asks).
std::string trashInfo(const std::string& originalPath, long long deletionTime);

}  // namespace sorvanto::FileRemoval
