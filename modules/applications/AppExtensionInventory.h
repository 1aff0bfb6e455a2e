#pragma once
// The app extensions (".appex" bundles) inside an application and what the system's extension
// registry says of each: one snapshot of the registry read from the plug-in tool's listing and
// parsed strictly, the extensions of an application matched against it, and the checks around
// removing an application whose extensions the system may still use (a File Provider keeps sync
// domains that only the application can disconnect).
//
// This platform has no extension registry and no plug-in tool: the live capture answers as a
// tool that cannot be started, so every snapshot it takes is empty and untrusted, every
// extension's registration reads as unknown, and an application with a File Provider extension
// is never removed here. Tests feed the tool's real listing format through the Runtime.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/CleanItem.h"
#include "model/records/AppExtensionRecord.h"
#include "model/records/AppResource.h"
#include "model/records/InstalledApp.h"
#include "platform/CommandRunner.h"

namespace sorvanto::AppExtensionInventory {

// One reading of the system's registry.
struct Snapshot {
    // One listed registration.
    struct Registration {
        // The extension identifier as listed.
        std::string bundleID;
        // The listed bundle path in its normalised form (SafetyGuard::normalize).
        std::string path;
        AppExtensionRecord::Election election = AppExtensionRecord::Election::unknown;

        bool operator==(const Registration&) const = default;
    };

    // In listing order; kept even when the snapshot is not complete.
    std::vector<Registration> registrations;
    // The whole listing parsed and its final count matched. Only a complete snapshot says
    // anything about an extension's registration.
    bool isComplete = false;

    bool operator==(const Snapshot&) const = default;
};

// The plug-in tool, its arguments (every registration, duplicates, with versions and paths) and
// its time limit in seconds.
inline constexpr const char* kToolPath = "/usr/bin/pluginkit";
inline const std::vector<std::string> kListingArguments = {"-m", "-A", "-D", "-v"};
inline constexpr double kCaptureTimeout = 120;

struct Runtime {
    // Runs an executable with arguments and a time limit as the process runner does: no shell,
    // a non-zero status for every run that could not start, ran into its limit or was cancelled.
    std::function<CommandRunner::Result(const std::string& executable, const std::vector<std::string>& arguments,
                                        double timeout)>
        run;

    // There is no extension registry here, and a program that happens to sit at the tool's path
    // on this system is not its tool: nothing is started, and every run answers as an
    // executable that cannot be launched (status -1).
    static Runtime live();
};

// Runs the plug-in tool and parses its listing. Never fails: a run that ends with a status other
// than 0, or whose calling task was cancelled by the time it ended, gives an empty, incomplete
// snapshot.
Snapshot capture(const Runtime& runtime = Runtime::live());

// The registrations of a listing. A listing is complete only when it holds valid registration
// lines and then exactly one count line ("(N plug-ins)" or "(1 plug-in)") declaring their number;
// any other line makes it incomplete, and the valid registrations are still returned.
Snapshot parse(std::string_view listing);

// The extensions inside the application's "Contents" folder, at any depth (an extension inside
// another is not looked for), sorted by path. An extension is left out when it is a link, lies
// outside the bundle once its folders' links are resolved, or its information property list
// cannot be read (capped, never through a link) or names no identifier or extension point. Its
// registration: unknown when the snapshot is incomplete or the extension is an ExtensionKit one;
// the election of the one registration at its path when that registration names the same
// identifier; not registered when nothing is registered at its path; unknown otherwise.
std::vector<AppExtensionRecord> records(const InstalledApp& app, const Snapshot& snapshot);

// ---- around the removal of one application item ----------------------------------------------

// An extension of the File Provider extension points.
bool isFileProvider(const AppExtensionRecord& extension);

// The folders of the home's Library that hold an application's data, in checking order.
std::vector<std::string> applicationDataFolders(const std::string& home);

// Whether a resource is cache data that a reset removes in every case (its reset data kind is
// the caches kind). The reset policy answers it; the caller passes its answer in.
using CacheDataTest = std::function<bool(const AppResource&)>;

// Throws AppActions::ActionError (installFailed) when the item may not go on while the
// application has a File Provider extension: when the item removes the bundle (or anything
// inside it, or a folder that holds it) or touches the application's data (a path below one of
// the data folders that is not a cache resource), the File Provider extensions must still be
// those of the scan, the user must have confirmed their removal, and each must be out of use
// (disabled, superseded or not registered) in `snapshot`. An item without an application, or
// whose application has no File Provider extension, passes. Reads the bundle; changes nothing.
void requireRemovalReady(const CleanItem& item, const std::string& home, const Snapshot& snapshot,
                         const CacheDataTest& isCacheData);

// The text the run's log gives after the item was processed: the item's action notes (taken, so
// they are cleared), then, when the application bundle is gone and the item listed extensions,
// what a fresh snapshot still registers of them. Nothing when both are empty. Never fails; the
// capture may take up to its time limit.
std::optional<std::string> removalStatus(const CleanItem& item, const Runtime& runtime = Runtime::live());

// ---- the extension settings -------------------------------------------------------------------

inline constexpr const char* kExtensionSettingsLink = "x-apple.systempreferences:com.apple.ExtensionsPreferences";
inline constexpr const char* kSettingsApplication = "/System/Applications/System Settings.app";

// The desktop's opener; the user interface provides it. Each member answers whether the desktop
// accepted the request.
struct Workspace {
    std::function<bool(const std::string& link)> openLink;
    // Opens a local file or folder (given as a path) with its default handler.
    std::function<bool(const std::string& path)> openPath;
};

// Opens the extension settings by their link, else the settings application under the system
// root. Reports nothing; a failure of both is ignored.
void openSettings(const Workspace& workspace);

}  // namespace sorvanto::AppExtensionInventory
