#pragma once
// What the main window's big action button shows and does, read from the flow phase of the
// controller the window shows: its title, symbol, optional progress, whether it can be pressed
// and the controller operation a press calls. Recomputed on every read, never stored.

#include <functional>
#include <optional>
#include <string>

#include "orchestration/ModuleController.h"

namespace sorvanto {

struct BigButtonState {
    std::string title;
    std::string symbol;
    std::optional<double> progress;  // present: the button draws its progress outline
    bool enabled = true;
    std::function<void()> action;  // holds the controller
};

// None hides the button:
//   intro     "Scan"   magnifyingglass                      startScan()
//   scanning  "Stop"   stop.fill   with the progress        stop()
//   results   the run title, play.fill, enabled while something is selected, run(); only for a
//             Checkup result that is not empty (other results screens carry their own controls)
//   manager   none
//   working   "Stop"   stop.fill   with the progress        stop()
//   complete  "Done"   checkmark                            startOver()
std::optional<BigButtonState> bigButton(ModuleController& controller);

}  // namespace sorvanto
