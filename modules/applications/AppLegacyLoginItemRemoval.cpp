// Removing the legacy login items of an uninstalled application.

#include "modules/applications/AppLegacyLoginItemRemoval.h"

#include "model/AppActionNotes.h"
#include "modules/applications/AppStartupItems.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppActions {

std::vector<LegacyLoginItems::Entry> captureLegacyLoginItems() { return {}; }

// Both paths end in an error; the check only decides which text reaches the user, because
// removeLegacyLoginItems copies the error's text into its note.
void removeLegacyLoginItem(const LegacyLoginItems::Entry& entry) {
    if (!AppStartupItems::isActionable(entry))
        throw LoginItemsError(tr("The login item path changed or cannot be verified. Scan again."));
    throw LoginItemsError(tr(
        "the list of apps that open at login is unavailable on this computer without Automation access. Review it in "
        "Settings \u2192 General \u2192 Login Items."));
}

void removeLegacyLoginItems(const InstalledApp& app, const std::string& itemID, const CaptureLegacyLoginItems& capture,
                            const RemoveLegacyLoginItem& remove) {
    // Built before the try block because both notes end in it, the one for an entry still listed
    // and the one for a failure.
    const std::string hint =
        tr("If ") + app.name + tr(" still appears in Settings \u203a General \u203a Login Items, remove it there.");
    try {
        const auto owned = AppStartupItems::ownedLegacyEntries(capture(), app, true);
        if (owned.empty()) return;
        for (const auto& entry : owned) {
            concurrency::checkCancellation();
            remove(entry);
            // A cancellation that arrives while an entry is being removed stops here, before the
            // next entry or the second capture.
            concurrency::checkCancellation();
        }
        if (!AppStartupItems::ownedLegacyEntries(capture(), app, true).empty()) {
            AppActionNotes::add(tr("A login item of ") + app.name + tr(" is still listed.") + " " + hint, itemID);
        }
    } catch (const concurrency::CancellationError&) {
        // This handler precedes the general one so that a cancellation leaves the function instead
        // of turning into a note.
        throw concurrency::CancellationError();
    } catch (const std::exception& error) {
        // A failure of one entry lands here as well, so the entries after it are not tried and the
        // second capture is skipped.
        AppActionNotes::add(tr("Login items could not be checked: ") + error.what() + " " + hint, itemID);
    }
}

}  // namespace sorvanto::AppActions
