#pragma once
// Whether any account but root could change a folder or anything leading to it. Root may act by
// name inside a folder only when no other account can rename, replace or write any folder on the
// way to it: otherwise a link planted between two root commands would send root somewhere else.
// The user is not the only one to fear: a folder of a second local account is just as open.

#include <functional>
#include <string>

namespace sorvanto::platform::RootOnlyFolders {

// Whether an account other than root can change the file or folder at `path` itself: write it,
// or own it (an owner can always make it writable). A path that cannot be examined counts as
// changeable.
using ChangeProbe = std::function<bool(const std::string& path)>;

// True unless `path` (not followed) is root's, neither its group nor others may write it, and
// its access list grants no one but root write (named users and groups, as the mask lets them).
// A link counts as changeable. Read from the path's status and access list, so the answer is the
// same for every account asking.
bool othersCanChange(const std::string& path);

// othersCanChange as a probe.
ChangeProbe live();

// True when no account but root can change `folder` (resolved to its physical path) nor rename
// or replace it or any folder above it: every folder from its parent up to "/" is closed by
// `canChange`, or is root's and has the sticky bit (then only the owner of an entry, root here,
// may rename it). Stopping at the first folder of root's would not do: a folder another account
// may change further up lets it rename the whole branch away. False when `folder` cannot be
// resolved.
bool closedFromFolderUp(const std::string& folder, const ChangeProbe& canChange = live());

}  // namespace sorvanto::platform::RootOnlyFolders
