#pragma once
// The uninstall, reset and leftover-removal runs of items made by DesktopAppFiles. Each run reads
// the applications again and builds the item again; a path is acted on only when it is still a
// removable file of the same item with the same canonical place, and it passes the safety guard.
// The application (by its id, its entry and its program) must be closed: the running-apps sheet
// asks, and the check is made again before anything moves. Then:
//   - a package is removed by the system's package service (never a shell command built from
//     names), only when the item carries the run confirmation that named it
//     ("package:<name>" and "user-confirmed"); without the service nothing is removed and the run
//     says so;
//   - a Flatpak by `flatpak uninstall --noninteractive --user|--system -- <id>`, an argument vector
//     (a system installation asks through polkit in the tool itself), only when the application
//     read again is still that Flatpak's own exported entry in the same installation and the
//     item carries the run confirmation that named it ("flatpak:<installation>:<id>" and
//     "user-confirmed");
//   - everything else (an AppImage, a hand-installed program, entries, icons, related files)
//     moves to the user's Trash while it is still the file that was checked.
// A run stops at the first failure; nothing done before it is undone.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "platform/Flatpak.h"
#include "platform/DesktopApplications.h"
#include "platform/PackageKit.h"
#include "platform/Trash.h"

namespace sorvanto::DesktopAppActions {

struct Runtime {
    std::function<platform::DesktopApplications::Locations(const std::string& home)> locations;
    std::function<std::vector<platform::DesktopApplications::Application>(
        const platform::DesktopApplications::Locations&)>
        installed;
    // The system's package service; live: on the system bus.
    std::function<platform::PackageKit()> packageKit;
    // Runs a tool with its arguments (no shell); the exit status and its output.
    std::function<std::pair<int, std::string>(const std::string& tool, const std::vector<std::string>& arguments)> run;
    std::string flatpakTool = platform::Flatpak::tool();
    RunningAppsGate::Presenter quitPresenter;
    RunningAppsGate::Runtime gate;
    std::function<std::string(const std::string& path, const std::string& home,
                              const platform::Trash::CheckedItem& checked)>
        trash;
    std::function<void(const std::string& line)> log;

    static Runtime live(const RunningAppsGate::Presenter& quitPresenter);
};

// Whether the item is one of DesktopAppFiles' (its tag).
bool handles(const CleanItem& item);

// The refusals.
std::string changedMessage();
std::string packageServiceMissingMessage();
std::string packageNotConfirmedMessage();
std::string flatpakNotConfirmedMessage();
std::string flatpakMissingMessage();

// Returns the bytes moved to the Trash (a package's or a Flatpak's own size is not counted: the
// facility frees it). With options.dryRun, the lines of what would be done go to the log and
// nothing is read or changed. Throws AppActions::ActionError (installFailed) with a text for the
// user, RunningAppsGate::Failure, SafetyGuard's violations, CancellationError and the Trash's
// errors.
std::int64_t uninstall(const CleanItem& item, const PerformOptions& options, const Runtime& runtime);
std::int64_t reset(const CleanItem& item, const PerformOptions& options, const Runtime& runtime);
std::int64_t removeLeftovers(const CleanItem& item, const PerformOptions& options, const Runtime& runtime);

}  // namespace sorvanto::DesktopAppActions
