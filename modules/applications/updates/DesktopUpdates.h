#pragma once
// Updates of this platform's desktop applications, each through the facility that installed it:
//   - a package: the system package service lists the updates its last refresh knows
//     (PackageKit GetUpdates) and installs one (UpdatePackages; polkit may ask for a password);
//   - a Flatpak: the flatpak tool lists the applications of the user's and the system's
//     installation with a newer commit on their remote (`remote-ls --updates`) and updates one
//     (`update --noninteractive`);
//   - an AppImage: its embedded update information is read, but no update is offered: nothing
//     here can tell a newer build from its publisher apart from any other file served at that
//     address before it would be run.
// Offline, or without the service or the tool, there is nothing to offer, and the check says for
// which facility it could not run and why: "up to date" is only ever said after a check that ran.
// Items look like the other update items (tag "update", "update|<source>" as custom action), with
// the sources "package:<package id>" and "flatpak:<user|system>:<application id>//<branch>".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/CleanItem.h"
#include "model/ModuleScanner.h"
#include "model/PerformOptions.h"
#include "platform/Flatpak.h"
#include "platform/AppImageUpdates.h"
#include "platform/DesktopApplications.h"
#include "platform/PackageKit.h"
#include "platform/CommandRunner.h"

namespace sorvanto::DesktopUpdates {

// What the updates need of one installed desktop application.
struct Application {
    enum class Source { package, flatpak, appImage, byHand };

    std::string id;         // the desktop id; a Flatpak's application id
    std::string name;       // as the menus show it
    std::string entryPath;  // its desktop entry
    std::string iconPath;   // an image of its icon, else empty
    std::string version;    // as installed, else empty
    Source source = Source::byHand;
    std::string package;       // package: the package's name (without an architecture)
    bool flatpakUser = false;  // flatpak: the user's installation, else the system's
    std::string program;       // appImage: the image file

    bool operator==(const Application&) const = default;
};

// The applications of the desktop's inventory as the updates need them.
std::vector<Application> fromInventory(const std::vector<platform::DesktopApplications::Application>& inventory);

// One application of a Flatpak installation with an update on its remote.
struct FlatpakUpdate {
    std::string application;
    std::string version;  // may be empty
    std::string branch;
    std::string origin;
    bool user = false;
    bool operator==(const FlatpakUpdate&) const = default;
};

struct Runtime {
    // The installed applications of a home.
    std::function<std::vector<Application>(const std::string& home)> applications;
    // The system package service.
    std::function<platform::PackageKit()> packageKit;
    // The flatpak tool and how a tool is run (argument vectors only).
    std::string flatpakTool = platform::Flatpak::tool();
    std::function<CommandRunner::Result(const std::string& tool, const std::vector<std::string>& arguments,
                                        double limit)>
        run = CommandRunner::run;
    // The running-application check before an update.
    RunningAppsGate::Presenter quitPresenter;
    RunningAppsGate::Runtime running;

    // The live system for the account's own home on the real system root; any other home (a test
    // or demo tree) has no applications here.
    static Runtime live(const RunningAppsGate::Presenter& quitPresenter = {});
};

// The updates the flatpak tool lists for one installation; nothing when it fails (offline, no
// remote) or is not there.
std::vector<FlatpakUpdate> flatpakUpdates(bool user, const Runtime& runtime);

// What one check found: the update items, and each facility whose check could not run.
struct Check {
    struct Problem {
        // "packages", "flatpak:user" or "flatpak:system".
        std::string facility;
        // What went wrong, for a short caption: "noSystemBus", "notInstalled", "serviceError" (the
        // package service), "toolMissing", "toolFailed" (the flatpak tool).
        std::string kind;
        // Why, in the user's words ("The package service (PackageKit) is not installed ...").
        std::string reason;
        bool operator==(const Problem&) const = default;
    };
    std::vector<CleanItem> items;
    std::vector<Problem> problems;
};

// The update items of the home's packages and Flatpaks, packages first, each in the order its
// facility listed them, and the facilities that were needed (an application of theirs is
// installed) but could not be asked. Never throws but the task's cancellation.
Check check(const ScanContext& context, const Runtime& runtime);
// check()'s items alone.
std::vector<CleanItem> items(const ScanContext& context, const Runtime& runtime);

// The AppImages among the applications that carry update information, with it.
std::vector<std::pair<Application, platform::AppImageUpdates::Information>> appImageUpdateInformation(
    const std::vector<Application>& applications);

// Whether a source string is one of these ("package:", "flatpak:").
bool handles(const std::string& source);

// Installs one update item: the application must be closed (the quit sheet asks), then the
// facility updates it. Returns 0 (nothing for a dry run); throws AppActions::ActionError with
// the user's text, RunningAppsGate::Failure, or the task's cancellation.
long long update(const CleanItem& item, const std::string& source, const PerformOptions& options,
                 const Runtime& runtime);

}  // namespace sorvanto::DesktopUpdates
