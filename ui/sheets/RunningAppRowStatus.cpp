/*
 * Derives the look of a running-apps row from its phase, its processes and whether force quit is
 * on offer. of() takes the text from statusLine(), returns early for closed and skipped rows, and
 * works out spinner and buttons for the open ones. The toRaw() functions turn the enums into
 * strings. Nothing is stored between calls.
 */
#include "ui/sheets/RunningAppRowStatus.h"

#include <algorithm>

#include "platform/Localization.h"

namespace sorvanto {

using Phase = RunningAppsSheetModel::Row::Phase;

std::string RunningAppRowStatus::statusLine(const RunningAppsSheetModel::Row& row) {
    // A message wins over every phase, so even a stopped row shows it in place of "Closed".
    if (row.message) return *row.message;
    // An unknown answer of the responsiveness probe counts as responding.
    const bool notResponding = row.responding == false;
    switch (row.phase) {
        case Phase::quitting:
            return notResponding ? tr("Not responding") : tr("Quitting…");
        case Phase::stopped:
            return tr("Closed");
        case Phase::skipped:
            return tr("Left open");
        case Phase::running:
            break;
    }
    // Only running rows get this far, as the other phases returned above.
    if (notResponding) return tr("Not responding");
    // One process of the user is enough for the count line. An empty process list gives false and
    // so ends in the other-user text.
    const bool anyOwn = std::any_of(row.processes.begin(), row.processes.end(),
                                    [](const RunningProcess& process) { return process.isOwnedByUser; });
    if (anyOwn) return row.instanceSummary();
    return tr("Runs as another user — it cannot be quit here");
}

RunningAppRowStatus RunningAppRowStatus::of(const RunningAppsSheetModel::Row& row, bool canForceQuit) {
    RunningAppRowStatus look;
    look.status = statusLine(row);
    switch (row.phase) {
        case Phase::stopped:
            look.trailing = Trailing::closed;
            look.opacity = 0.6;
            // The early return keeps the defaults: no spinner, no button and no Skip.
            return look;
        case Phase::skipped:
            look.trailing = Trailing::skipped;
            look.opacity = 0.6;
            return look;
        case Phase::running:
        case Phase::quitting:
            break;
    }
    look.trailing = Trailing::controls;
    look.spinner = row.phase == Phase::quitting && !canForceQuit;
    // Force quit goes ahead of the phase, so a running row gets it too when it is on offer.
    if (canForceQuit) {
        look.button = Button::forceQuit;
    } else if (row.phase == Phase::running && row.quitTargetsOwnedByUser()) {
        // A plain quit needs a running row whose targets belong to the user. A quitting row
        // without force quit therefore has the spinner and Skip but no action button.
        look.button = Button::quit;
    }
    look.showsSkip = true;
    return look;
}

const char* toRaw(RunningAppRowStatus::Trailing trailing) {
    switch (trailing) {
        case RunningAppRowStatus::Trailing::closed:
            return "closed";
        case RunningAppRowStatus::Trailing::skipped:
            return "skipped";
        case RunningAppRowStatus::Trailing::controls:
            break;
    }
    return "controls";
}

const char* toRaw(RunningAppRowStatus::Button button) {
    switch (button) {
        case RunningAppRowStatus::Button::quit:
            return "quit";
        case RunningAppRowStatus::Button::forceQuit:
            return "forceQuit";
        case RunningAppRowStatus::Button::none:
            break;
    }
    // No button becomes an empty string, not a name.
    return "";
}

}  // namespace sorvanto
