#pragma once
// The update route for a vendor's installer package: the package is never installed here. It is
// checked (trusted signature by the installed application's team, accepted by the system's
// assessment), copied into a private folder of "Verified Updates", checked again there and then
// handed to the installer for the user to finish. Also: reopening an updated application, and
// stopping an application's background services before its bundle is replaced.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/PerformOptions.h"
#include "model/records/AppBackgroundService.h"
#include "platform/CommandRunner.h"

namespace sorvanto::AppPackageUpdate {

// Runs a program (no shell) and gives its status and output.
using Run =
    std::function<CommandRunner::Result(const std::string& executable, const std::vector<std::string>& arguments)>;
// Opens a file with its default application; true when the system accepted.
using Open = std::function<bool(const std::string& path)>;

// The live runner: the program as the user with a 60-second limit.
Run liveRun();
// The live opener: the desktop's opener for the file.
Open liveOpen();

// The folder that holds one folder per handoff.
std::string verifiedUpdatesRoot(const std::string& home);

// The 10-character team of the package's signing certificate from the signature check's output,
// or nothing: the check must have succeeded, vouch for a trusted chain, and its first "1.
// Developer ID Installer:" line must end with the team in parentheses.
std::optional<std::string> trustedTeam(const std::string& output, int status);

// Throws ActionError signatureMismatch unless the package at `path` is a flat file, no link,
// signed by a trusted installer certificate of `teamID`, and accepted for installation by the
// system's assessment; a cancelled task throws CancellationError.
void verify(const std::string& path, const std::string& teamID, const Run& run = liveRun());

// Verifies the package against the installed application at `appPath`, copies it into a new
// private folder under the Verified Updates root, verifies the copy, and opens it. Never returns:
// finishInInstaller with the copy's path when the installer opened, else the failure (the folder
// is removed again unless the package was handed over).
[[noreturn]] void handoff(const std::string& packagePath, const std::string& appPath, const PerformOptions& options,
                          const Open& open = liveOpen(), const Run& run = liveRun());

// Stops the services one by one after checking each is unchanged since the scan; throws
// installFailed when one reports that it was not stopped (those after it are not touched).
void stopServices(const std::vector<AppBackgroundService>& services);

}  // namespace sorvanto::AppPackageUpdate

namespace sorvanto::AppRelaunch {

// Reopens the application at `path` in the background. False when no real folder is there or the
// system did not launch it. Application bundles of this kind have no launcher on this platform,
// so the live answer is always false after the folder check.
bool open(const std::string& path);

}  // namespace sorvanto::AppRelaunch
