#pragma once
// Whether a process of this user could change a folder or anything leading to it. Root may act
// by name inside a folder only when no process of the user can rename, replace or write any
// folder on the way to it: otherwise a link planted between two root commands would send root
// somewhere else.

#include <functional>
#include <string>

namespace sorvanto::platform::UserClosedFolders {

// Whether a process of the user can change the file or folder at `path` itself: it can write it,
// or owns it (an owner can always make it writable). A path that cannot be examined counts as
// changeable.
using ChangeProbe = std::function<bool(const std::string& path)>;

// The probe for the user this process runs as.
ChangeProbe live();

// True when `folder` (resolved to its physical path) and every folder above it, up to a folder
// owned by root whose parent is owned by root too (and is either closed or has the sticky bit,
// so that the user can neither rename nor replace what root owns in it), are all closed to the
// user by `canChange`. False when `folder` cannot be resolved.
bool closedFromFolderUp(const std::string& folder, const ChangeProbe& canChange);

}  // namespace sorvanto::platform::UserClosedFolders
