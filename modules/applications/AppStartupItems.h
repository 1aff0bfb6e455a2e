#pragma once
// Which legacy login items of the user's session belong to an application that is being
// uninstalled: the entries that open the application itself, or one of the helper applications
// carried in its bundle's LoginItems folder. The whole selection is refused when one of them is
// not safe to act on.

#include <string>
#include <vector>

#include "model/records/InstalledApp.h"
#include "model/records/LegacyLoginItems.h"

namespace sorvanto::AppStartupItems {

// The id the startup items give an entry: "legacy-login:" and the lower-case hexadecimal SHA-256
// of its canonical path, one NUL and its name.
std::string legacyEntryID(const LegacyLoginItems::Entry& entry);

// Whether the entry may be acted on now: a name that is not empty and holds no NUL, an absolute
// path without NUL whose normalised and fully resolved forms are still its captured canonical
// path.
bool isActionable(const LegacyLoginItems::Entry& entry);

// The entries, in input order, whose path equals the application's path or the path of a helper
// application directly in its "Contents/Library/LoginItems" folder (a ".app" entry that is no
// link and names a bundle identifier), character for character. Empty when the bundle is not
// being removed. Throws AppActions::ActionError (installFailed) when an owned entry has an empty
// name, a name or path holding NUL, a relative path, a path whose normalised or fully resolved
// form is no longer its captured canonical path, or an id shared with another owned entry.
std::vector<LegacyLoginItems::Entry> ownedLegacyEntries(const std::vector<LegacyLoginItems::Entry>& entries,
                                                        const InstalledApp& app, bool removingBundle);

}  // namespace sorvanto::AppStartupItems
