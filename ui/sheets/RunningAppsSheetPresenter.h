#pragma once
// Shows the running-apps sheet for a request of the running-apps gate and returns the user's
// decision. The sheet is attached to a host window (the main window while it is visible, else
// the focused window, else the first visible window that can host it) as a sheet over its
// content; when there is no host, or the host shows a sheet already, it opens as a floating
// panel centred on the screen. The decision comes back once every row is closed or skipped,
// or on Cancel, or when the calling task is cancelled; then the sheet closes.
//
// `present` blocks its caller until the decision, so it runs on a worker thread (a cleaning
// run's); the views are made and closed on the GUI thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"

class QQmlEngine;

namespace sorvanto::RunningAppsSheetPresenter {

// The object name the application gives its main window.
inline constexpr const char* kMainWindowName = "main";
// Seconds after a quit request before Force Quit is offered for an application that responds.
inline constexpr double kForceQuitDelay = 5;

// What the choice of a host reads of one top-level window.
struct WindowFacts {
    std::string name;
    bool visible = false;
    bool focused = false;     // the application's active (main) window
    bool canHost = false;     // an ordinary window whose content can carry a sheet
    bool showsSheet = false;  // one of our sheets is attached to it already

    bool operator==(const WindowFacts&) const = default;
};

enum class Placement { sheet, floating };

// The host among the windows, by index: the first visible window named kMainWindowName that
// can host; otherwise the focused window that can host; otherwise the first visible window
// that can host.
std::optional<std::size_t> chooseHost(const std::vector<WindowFacts>& windows);
// A sheet on the host when there is one that shows no sheet yet, otherwise a floating panel.
Placement placement(const std::vector<WindowFacts>& windows, std::optional<std::size_t> host);

// The engine the views are made with; set once at start-up on the GUI thread. Without one, or
// without a GUI application, present answers unavailable.
void setEngine(QQmlEngine* engine);

// Shows the sheet for the request and waits for its decision. Unavailable when no sheet can be
// shown (no GUI application, no engine, the views could not be made, or called on the GUI
// thread, which must not wait); cancel when the calling task is cancelled.
RunningAppsGate::Decision present(const RunningAppsGate::Request& request, const RunningAppsGate::Runtime& runtime);

// The gate's live presenter: present, with the request and runtime it is given.
RunningAppsGate::Presenter live();

}  // namespace sorvanto::RunningAppsSheetPresenter
