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
// Moving to the Trash is the desktop's Trash (platform/Trash.h): the home Trash under the data
// home, or the user's Trash folder at the top of the item's volume, with a Trash record written
// first to reserve the name, so the file manager shows the item and can put it back. Items are
// renamed, never copied.

#include <string>
#include <system_error>

namespace sorvanto::FileRemoval {

// Throws std::system_error carrying the errno of the first failure; nothing after the first
// failure is attempted.
void deleteItem(const std::string& path);

// Moves the item at `path` into the Trash for its volume and returns where it now lies; the
// home folder is resolved first, so a home reached through a link works (platform::Trash::
// moveToTrash). Throws std::system_error: ENOENT when the item is missing, ELOOP when a Trash
// folder is a link, EPERM when it is not the user's, EXDEV when no Trash can be on the item's
// volume.
std::string moveToTrash(const std::string& path, const std::string& home);

// The Trash record of an item trashed from `originalPath` at `deletionTime` (seconds since
// 1970, written in local time as the Trash format asks).
std::string trashInfo(const std::string& originalPath, long long deletionTime);

}  // namespace sorvanto::FileRemoval
