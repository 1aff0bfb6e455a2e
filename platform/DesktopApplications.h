#pragma once
// The applications installed on this platform's desktops, as the desktop's menus list them: one
// per visible desktop entry (Type=Application, not Hidden, not NoDisplay, its TryExec found),
// each with where it came from. A Mac lists bundles; here an application is an entry and its
// source tells what removing it means:
//   - package:  the dpkg database lists the entry file: the package itself installed it (its
//               version and size). Nothing else makes an application a package's;
//   - flatpak:  the entry is the Flatpak's own export: it lies directly in an installation's
//               exports/share/applications folder (the user's, <data home>/flatpak, or the
//               system's, /var/lib/flatpak) and is, links resolved, the file of the same name in
//               the export folder of that installation's current deploy of the id it names
//               (X-Flatpak, or "flatpak run"). Read from the installation's files
//               (app/<id>/current/active: metadata, metainfo), never by running the flatpak tool.
//               An export hidden by an entry of the same desktop id still gives the row;
//   - appImage: the entry's program is a type-2 AppImage file;
//   - launcher: an entry of the user's own folder, no package's file, that starts a program a
//               package installed, or any entry other than a Flatpak's own export that starts an
//               installed Flatpak: the user's launcher (or copy of a menu entry), whose removal
//               is the entry's alone. Any program of the user's may write that folder, so what
//               such an entry names never speaks for the package or the Flatpak;
//   - byHand:   anything else (a program put in place by hand and its entry).
// Only reads; nothing is started or written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dates.h"
#include "platform/DesktopEntry.h"

namespace sorvanto::platform::DesktopApplications {

enum class Source { package, flatpak, appImage, launcher, byHand };
// "package", "flatpak", "appImage", "launcher", "byHand".
std::string toRaw(Source source);

struct Application {
    // The identifier the rest of the system knows it by: the desktop id, a Flatpak's app id.
    std::string id;
    std::string desktopID;
    std::string entryPath;  // the .desktop file as found (a Flatpak's own exported link)
    std::string name;       // the entry's Name, else the id
    std::string icon;       // the entry's Icon value
    std::optional<std::string> iconFile;
    std::string version;  // the package's, the Flatpak's release (else its branch); else empty
    Source source = Source::byHand;
    // The program file the entry starts, links resolved (an AppImage: the image); a Flatpak's
    // program inside its deploy folder.
    std::optional<std::string> program;
    // package: its name as the database lists it ("name" or "name:arch") and installed size.
    std::optional<std::string> package;
    std::int64_t installedBytes = 0;
    // flatpak: the installation folder, whether it is the user's, the branch and the deploy
    // folder (its size is the application's).
    std::optional<std::string> flatpakInstallation;
    bool flatpakUser = false;
    std::string flatpakBranch;
    std::optional<std::string> flatpakDeploy;
    // From the recently-used list (the latest use by this application), else the entry's access
    // time; nothing when neither is known.
    std::optional<Date> lastUsed;

    bool operator==(const Application&) const = default;
};

// Where one home's applications are read.
struct Locations {
    std::string home;
    // In precedence order; the first is the user's own.
    std::vector<std::string> applicationsFolders;
    std::string userFlatpak;    // <data home>/flatpak
    std::string systemFlatpak;  // /var/lib/flatpak under the system root
    std::string dpkgRoot;       // the system root the dpkg database lies under
    std::string searchPath;     // PATH's form
    std::string recentlyUsed;   // <data home>/recently-used.xbel
    std::string locale;

    // The home's locations: the XDG base folders of the home (BaseFolders); the environment's
    // XDG_DATA_DIRS and PATH only for the account's own home on the real system root. Another
    // home (a test or demo tree) reads its own data home and the system folders under the system
    // paths' root, or none of the system's when that root is the real one.
    static Locations forHome(const std::string& home);

    const std::string& userApplicationsFolder() const { return applicationsFolders.front(); }
};

// The applications, in the folders' precedence order, then by id. An entry of the user's own
// folder whose program is gone is left out (it is a leftover, not an application).
std::vector<Application> installed(const Locations& locations);

// Whether the text is a Flatpak application id: dot-separated parts of letters, digits, "_" and
// "-", at least three of them, no part starting with "-". Nothing else may reach a path or the
// flatpak tool, where a leading "-" would read as an option.
bool isFlatpakID(const std::string& id);

// Whether a Flatpak application of this id is deployed in either installation.
bool flatpakInstalled(const Locations& locations, const std::string& id);

// The program an entry's Exec starts, as written (past "env" and its assignments); nothing for
// an unreadable Exec.
std::optional<std::string> execProgram(const DesktopEntry::Entry& entry);
// Whether the entry's TryExec, or its Exec program, names a program that is not there (a name
// found in no folder of `searchPath`, an absolute path that is no file). An entry that runs
// through "flatpak run" is judged by its Flatpak id instead.
bool programIsGone(const DesktopEntry::Entry& entry, const Locations& locations);

// The latest "modified" time per application name of a recently-used list (xbel), read bounded.
std::vector<std::pair<std::string, Date>> recentlyUsedApplications(const std::string& xbelPath);

}  // namespace sorvanto::platform::DesktopApplications
