#pragma once
// The collectors of the threat engine: stateless operations that each take one source of
// possible threats (launch property lists, hidden programs, the crontab, running programs,
// downloads, installed applications, Chromium extensions, configuration profiles, start pages),
// hand every candidate to the engine, add the checks only that source allows, and return
// findings in source order. They only read; merging findings across sources belongs to the
// malware scanner. Apart from cancellation (and an unlistable launch folder), nothing they
// cannot read is an error: it simply contributes nothing.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/IgnoreList.h"
#include "model/records/InstalledApp.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/protection/collectors/ThreatProcesses.h"
#include "modules/protection/collectors/ThreatSettings.h"
#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatFinding.h"

namespace sorvanto::ThreatCollectors {

// ---- Launch items and hidden programs ----

// What a launch property list starts.
struct LaunchCommand {
    // From Program, else the first of ProgramArguments; a home abbreviation expanded.
    std::string executable;
    // Behind a shell, interpreter or launcher: the program or script it really runs.
    std::optional<std::string> payload;
    // The executable and the remaining arguments joined with single spaces.
    std::string line;
    bool operator==(const LaunchCommand&) const = default;
};

// The findings of every launch property list directly in the folders, in folder then listing
// order. Throws ScanAccessError for an existing folder that cannot be listed and
// concurrency::CancellationError when the task is cancelled.
std::vector<ThreatFinding> launchItems(const std::vector<std::string>& folders, const ThreatEngine& engine,
                                       const IgnoreList& ignoreList);
// One property list file in a launch folder (which decides the administrator flag).
std::optional<ThreatFinding> launchItem(const std::string& path, const std::string& folder, const ThreatEngine& engine);
std::optional<LaunchCommand> launchCommand(const std::optional<std::string>& program,
                                           const std::optional<std::vector<std::string>>& arguments,
                                           const std::string& home);
std::optional<ThreatFinding> launchItem(const std::string& plistPath, const std::string& label,
                                        const LaunchCommand& command, const std::string& folder,
                                        const ThreatEngine& engine);
// Programs (see support::isProgramFile) whose names begin with "." directly in the roots; at deep
// depth also the programs directly inside hidden folders there. The files of a running AppImage's
// mount (`runningExecutables` are the running processes' programs) are left to the running
// programs, which judge them as their AppImage. Never throws.
std::vector<ThreatFinding> hiddenExecutables(const std::vector<std::string>& roots, const ThreatEngine& engine,
                                             const IgnoreList& ignoreList,
                                             const std::vector<std::string>& runningExecutables = {});

// Where a freedesktop system starts programs by itself: autostart folders (the user's and the
// system's), systemd unit folders (the user's own units and the system's local ones), and the
// login scripts the session runs itself (files; platform/Autostart.h).
struct DesktopLaunchFolders {
    std::vector<std::string> autostart;
    std::vector<std::string> units;
    std::vector<std::string> scripts;
    bool operator==(const DesktopLaunchFolders&) const = default;
};
// The findings of the autostart entries (Exec), units (ExecStart) and login scripts (the script
// itself) of the folders, judged as launch items; a finding outside the home is the administrator's. No launchd
// property list stands behind them: the removal quarantines the entry or unit with a removable program.
std::vector<ThreatFinding> desktopLaunchItems(const DesktopLaunchFolders& folders, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList);
// The system's cron tables (this platform's /etc/cron.d: "m h dom mon dow user command" lines):
// one finding per table whose commands or programs a rule names, the administrator's to remove.
std::vector<ThreatFinding> systemCronTables(const std::vector<std::string>& folders, const ThreatEngine& engine,
                                            const IgnoreList& ignoreList);
// Executable files below the roots (three folders deep) that no package owns (`isPackaged`),
// checked as programs: only the rules and signatures make a finding, never the place alone.
std::vector<ThreatFinding> unpackagedPrograms(const std::vector<std::string>& roots, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList,
                                              const std::function<bool(const std::string&)>& isPackaged);

// The matches without repeats of source and reason; the first of a repeat stays.
std::vector<ThreatMatch> unique(const std::vector<ThreatMatch>& matches);
// An existing path under the home's Library, /Library/Application Support/ or /Users/Shared/,
// or (this platform's places for such programs) under the home's hidden folders or a temporary
// folder (/tmp, /var/tmp, /dev/shm): a program a removal may take away.
bool isRemovableProgram(const std::string& path, const std::string& home);

// ---- Scheduled tasks and running programs ----

// The findings of the crontab's entries; no text gives none.
std::vector<ThreatFinding> cron(const std::optional<std::string>& text, const ThreatEngine& engine);
// Checks the distinct programs and application bundles of the processes, at most six at once;
// findings in subject order. Never throws; a cancelled task makes unchecked subjects give none.
std::vector<ThreatFinding> processes(const std::vector<ThreatProcesses::Process>& processes,
                                     const std::vector<std::string>& covered, const ThreatEngine& engine,
                                     const IgnoreList& ignoreList);
// The distinct paths worth checking, in process order: the outermost application bundle of a
// program, the AppImage file of a program run from its mounted image (platform/AppImages.h, the
// mounts of MountTable::current()), or the program; nothing inside a covered path,
// system-protected or a runtime image.
std::vector<std::string> processSubjects(const std::vector<ThreatProcesses::Process>& processes,
                                         const std::vector<std::string>& covered, const std::string& home,
                                         const IgnoreList& ignoreList,
                                         const std::function<bool(const std::string&)>& mayRead);
std::optional<ThreatFinding> process(const std::string& subject, const ThreatEngine& engine);
// A simulator runtime, a cryptex or a role-account staging area.
bool isAppleRuntimeImage(const std::string& path, const std::string& home);

// ---- Downloads ----

struct PackageSignature {
    // The team of the Developer ID Installer certificate that signed the package.
    std::optional<std::string> teamID;
    // The tool's status line mentions a revoked certificate.
    bool revoked = false;
    bool operator==(const PackageSignature&) const = default;
};
// Asks the package tool about one package; nothing when it said nothing.
using PackageCheck = std::function<std::optional<PackageSignature>(const std::string& path)>;

// The package tool with "--check-signature", at most 20 seconds.
PackageCheck standardPackageCheck();
// The tool's output read: the signing team and whether the certificate was revoked.
PackageSignature packageSignature(const std::string& output);

// The entries of the folder (and at deep depth one level inside its plain subfolders), at most
// 2,000, each judged by `download`; at most 20 packages get the package check, and only at deep
// depth. Throws concurrency::CancellationError when the task is cancelled.
std::vector<ThreatFinding> downloads(const std::string& root, const ThreatEngine& engine, const IgnoreList& ignoreList,
                                     const PackageCheck& checkPackage = standardPackageCheck());
std::optional<ThreatFinding> download(const std::string& path, const ThreatEngine& engine,
                                      const PackageCheck* checkPackage);

// ---- Applications ----

// The matches of every application that has any, by path; at most six checked at once, and
// `checked` told each application's name once it is done (never twice at the same time).
// Throws concurrency::CancellationError when the task is cancelled.
std::map<std::string, std::vector<ThreatMatch>> applications(const std::vector<InstalledApp>& apps,
                                                             const ThreatEngine& engine,
                                                             const std::function<void(const std::string&)>& checked);
std::vector<ThreatMatch> application(const InstalledApp& app, const ThreatEngine& engine);
// Safari extensions inside the bundle that XProtect blocks or a family names.
std::vector<ThreatMatch> safariExtensionMatches(const std::string& appPath, const std::optional<std::string>& teamID,
                                                const ThreatEngine& engine);

// ---- Browser extensions ----

// The store's standard extension update address; a sideloading file naming exactly it is not
// reported.
const std::string& storeUpdateURL();
// The system folders from which this platform's builds of each browser install extensions
// from outside the store (system paths, resolved under the system root when read).
struct ExternalExtensionPlace {
    std::string browser;
    std::string bundleID;
    std::vector<std::string> folders;
};
const std::vector<ExternalExtensionPlace>& linuxExternalExtensionFolders();
// Installed extensions a family names, in profile order; then, when asked, extensions forced
// into the browsers from outside their store.
std::vector<ThreatFinding> chromiumExtensions(const std::vector<PrivacyScanner::ChromiumProfile>& profiles,
                                              const std::string& home, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList, bool includeSideloaded);

// ---- Profiles and start pages ----

std::vector<ThreatFinding> profiles(const std::vector<ThreatProfiles::Profile>& profiles, const ThreatEngine& engine);
std::vector<ThreatFinding> homepages(const std::vector<ThreatHomepages::Setting>& settings, const ThreatEngine& engine);

}  // namespace sorvanto::ThreatCollectors
