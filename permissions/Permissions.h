#pragma once
// Whether the application holds Full Disk Access, probed by opening files that only an
// application with that access may open; the places opened once so that the system lists the
// application in the Full Disk Access pane; and the links to System Settings panes.
//
// Nothing here ever makes the system ask the user, throws, or reads file content.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto::Permissions {

enum class ProbeResult {
    readable,      // the open succeeded
    denied,        // EPERM or EACCES
    inconclusive,  // any other failure: missing, a symbolic link, ...
};

inline constexpr const char* kFullDiskAccessSettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
inline constexpr const char* kNotificationSettingsLinkPrefix =
    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=";
inline constexpr const char* kFallbackBundleIdentifier = "com.quendrel.Sorvanto";

// What the probes need from the system. Tests and the demo replace it with setRuntime().
struct Runtime {
    // Whether the system guards places behind privacy consent at all. This platform has no
    // privacy database: every place is as readable as its file permissions allow, so Full
    // Disk Access is held by definition and no probe file is opened. With privacy controls on,
    // the probe opens the probe files as described.
    bool privacyControls = false;
    // The user's home folder.
    std::function<std::string()> home;
    // Opens the path with O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC and closes it at once:
    // 0 on success, else the errno.
    std::function<int(const std::string& path)> open;
    // Hands a link to the desktop to open; the result is ignored.
    std::function<void(const std::string& link)> openURL;
    // Starts a program (argv[0] looked up in PATH) without waiting for it; the result is ignored.
    std::function<void(const std::vector<std::string>& argv)> run;
    // Whether a program of that name is found in PATH.
    std::function<bool(const std::string& program)> hasProgram;
    // The desktops of this session, as XDG_CURRENT_DESKTOP names them (":"-separated).
    std::function<std::string()> desktop;
    // The identifier of the application bundle this process runs from, if any.
    std::function<std::optional<std::string>()> mainBundleIdentifier;
    // The application groups this process's code is entitled to.
    std::function<std::set<std::string>()> applicationGroups;
    // The wall clock.
    std::function<Date()> now;

    static Runtime live();
};

// The process-wide runtime (the live one until replaced).
Runtime runtime();
// Replaces the process-wide runtime and forgets the protected-location policy built from the
// previous one. For tests and the demo.
void setRuntime(Runtime runtime);

// Fills model/AccessPolicy.h with the protected-location questions and the Full Disk Access
// answers of this subsystem. The application calls it once at start-up, before any scan.
void install();

// The four files whose opening tells Full Disk Access, in probe order.
std::vector<std::string> fullDiskAccessProbes(const std::string& home);

// One probe file.
ProbeResult probe(const std::string& path);

// Probes now, stores the answer as FullDiskAccess's and returns it. Every call probes.
bool hasFullDiskAccess();

// The places opened once before the Full Disk Access pane is shown.
std::vector<std::string> fullDiskAccessListTriggers(const std::string& home);
void touchFullDiskAccessListTriggers(const std::string& home);

// Opens a link; nothing happens when the text is not a valid link. A link to one of the
// platform settings' panes ("x-apple.systempreferences:…") opens this desktop's counterpart
// (settingsCounterpart), or nothing where there is none: the desktop's opener does not know
// those links.
void openLink(const std::string& link);

inline constexpr const char* kSettingsLinkScheme = "x-apple.systempreferences:";
inline constexpr const char* kProfilesSettingsLink = "x-apple.systempreferences:com.apple.Profiles-Settings.extension";

// The program that opens this desktop's counterpart of a settings-pane link, as an argument
// vector, or nothing. Only the notification settings have one here, on the desktops that ship
// such a program (GNOME, KDE Plasma, Xfce, MATE, Cinnamon: the session's own desktop first,
// and only a program found in PATH). Full Disk Access has none: this system keeps no privacy
// database, so the access is always granted; nor have configuration profiles or app extensions.
std::optional<std::vector<std::string>> settingsCounterpart(const std::string& link);

// Whether openLink can do something with the link: any valid link but a settings-pane link
// without a counterpart.
bool canOpenLink(const std::string& link);

// One line that says why a settings-pane link has no counterpart here (empty for one that has).
std::string settingsLinkNote(const std::string& link);
// The link to this application's notification settings.
std::string notificationSettingsLink();
void openNotificationSettings();
void openFullDiskAccessSettings();

// Whether the text is a link the desktop can be asked to open: a scheme, ":", and only
// characters a link may hold.
bool isValidLink(const std::string& link);

}  // namespace sorvanto::Permissions
