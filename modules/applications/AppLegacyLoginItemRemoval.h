#pragma once
// Removing an uninstalled application's legacy login items from the user's session list. Best
// effort: a list that cannot be read or changed does not stop the uninstall; it leaves a note for
// the item that tells the user what to finish in the system's settings. Only cancellation stops it.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/records/InstalledApp.h"
#include "model/records/LegacyLoginItems.h"

namespace sorvanto::AppActions {

// The error of the login-item list's operations; its text is its description.
class LoginItemsError : public std::runtime_error {
public:
    explicit LoginItemsError(const std::string& text) : std::runtime_error(text) {}
};

using CaptureLegacyLoginItems = std::function<std::vector<LegacyLoginItems::Entry>()>;
using RemoveLegacyLoginItem = std::function<void(const LegacyLoginItems::Entry&)>;

// This platform keeps no shared legacy login-item list (the desktop's autostart entries are
// another facility, with no application paths to match): the live capture finds no entries.
std::vector<LegacyLoginItems::Entry> captureLegacyLoginItems();

// The live removal: an entry whose path no longer resolves to its captured canonical path throws
// LoginItemsError "The login item path changed or cannot be verified. Scan again."; any other is
// refused as the list's routes refuse it when neither is available.
void removeLegacyLoginItem(const LegacyLoginItems::Entry& entry);

// Removes the legacy login items `app` owns (AppStartupItems::ownedLegacyEntries, the bundle
// being removed) through `remove`, then captures again; an owned entry that is still listed, or
// any failure but cancellation, becomes a note for `itemID` (AppActionNotes) followed by a hint
// that names the settings where the user can finish. Throws only CancellationError; entries
// removed before it stay removed.
void removeLegacyLoginItems(const InstalledApp& app, const std::string& itemID,
                            const CaptureLegacyLoginItems& capture = captureLegacyLoginItems,
                            const RemoveLegacyLoginItem& remove = removeLegacyLoginItem);

}  // namespace sorvanto::AppActions
