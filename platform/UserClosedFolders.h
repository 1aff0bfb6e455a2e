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

// True when the user can neither change `folder` (resolved to its physical path) nor rename or
// replace it or any folder above it: every folder from its parent up to "/" is closed to the user
// by `canChange`, or is root's and has the sticky bit (then only the owner of an entry may
// rename it, and no entry on the way is the user's). Stopping at the first folder of root's would
// not do: a folder the user may change further up lets it rename the whole branch away. False
// when `folder` cannot be resolved.
bool closedFromFolderUp(const std::string& folder, const ChangeProbe& canChange);

}  // namespace sorvanto::platform::UserClosedFolders
