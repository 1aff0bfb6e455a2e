#pragma once
// Flatpak on this system: its installations (the user's in the data home, the system's), the
// folder each application keeps its own data in (~/.var/app/<id>, made by Flatpak for that id
// alone), the instances that run now (their records in the session's runtime folder), and the
// command lines of the flatpak tool for listing, updating and uninstalling applications. The
// tool is run by the caller (an argument vector, never a shell).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::Flatpak {

// The user's installation of a home: <data home>/flatpak.
std::string userInstallation(const std::string& home);
// The system's installation, under the system tree.
std::string systemInstallation();

// The folder of the applications' own data folders of a home: <home>/.var/app.
std::string appDataRoot(const std::string& home);
// One application's data folder: <home>/.var/app/<id>.
std::string appData(const std::string& home, const std::string& id);

// A running instance, as its record in $XDG_RUNTIME_DIR/.flatpak/<instance> says: the
// application id, the process the sandbox started (its "child-pid", else the pid file), and the
// deploy folder of the application (app-path without "/files").
struct Instance {
    std::string instance;
    std::string appID;
    pid_t pid = 0;
    std::string deploy;

    bool operator==(const Instance&) const = default;
};
// The instances of the session's runtime folder (platform/BaseFolders.h) that still run: an
// instance whose ".ref" is no longer locked ended, whatever its pid is now.
std::vector<Instance> instances();
// The same for a given runtime folder.
std::vector<Instance> instancesIn(const std::string& runtimeFolder);

// ---- The flatpak tool ----

// Where the tool is.
std::string tool();
// "--user" or "--system".
std::string installationOption(bool user);
// Installed applications with their versions: tab-separated "application, version" rows.
std::vector<std::string> listArguments(bool user);
// Applications with an update: tab-separated "application, version, branch, origin" rows.
std::vector<std::string> updatesArguments(bool user);
// Updates one application ref ("<id>//<branch>") without questions.
std::vector<std::string> updateArguments(bool user, const std::string& ref);
// Uninstalls one application without questions.
std::vector<std::string> uninstallArguments(bool user, const std::string& id);

}  // namespace sorvanto::platform::Flatpak
