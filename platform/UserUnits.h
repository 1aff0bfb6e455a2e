#pragma once
// The user's systemd units: the unit folder of a home ($XDG_CONFIG_HOME/systemd/user, see
// platform/BaseFolders.h), the vendor folders of the system tree, and the links that enable a
// unit. A service or timer counts as enabled when a link named after it lies in a
// "<target>.wants" or "<target>.requires" folder of the user's unit folder; the unit it leads to
// is the user's own file there or a vendor unit the user enabled. The user manager switches them
// (`systemctl --user enable` and `disable`, which edit the same links and, where the manager
// runs, make it reload); whether one runs is the manager's answer, and none at all without a
// user manager.
//
// A unit's ExecStart is read as the manager reads it: its specifiers ("%h", "%t", ...) are
// expanded for the user's manager, and a line holding one the manager would not expand here is
// refused rather than guessed at.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/BaseFolders.h"
#include "platform/CommandRunner.h"

namespace sorvanto::platform::UserUnits {

struct Link {
    // The link in its wants or requires folder, and what it reads (as written).
    std::string path;
    std::string target;

    bool operator==(const Link&) const = default;
};

struct Unit {
    std::string name;  // "sync.service", "backup.timer"
    // The file the links lead to (resolved; the user's folder or a vendor folder).
    std::string file;
    // The file lies in the user's unit folder itself.
    bool own = false;
    std::vector<Link> links;
    std::string description;
    // The program ExecStart starts (a service; a timer's program is its service's).
    std::optional<std::string> program;
    bool programMissing = false;

    bool operator==(const Unit&) const = default;
};

// The user's unit folder of a home (see platform::BaseFolders), or below given base folders.
std::string folderOf(const std::string& home);
std::string folderIn(const BaseFolders& folders);
// The folders the user manager reads units from besides the user's own, under the system tree.
std::vector<std::string> vendorFolders();
// The folders the administrator keeps local units in (the system manager's, and the one every
// user manager reads), under the system tree.
std::vector<std::string> administratorFolders();
// The folders the manager looks for a program named without a path in, under the system tree.
std::vector<std::string> programFolders();

// The enabled services and timers of the folder, by name. A link that leads nowhere or to a file
// that is not a regular unit file names no unit. `home` is the home whose folder it is (the
// specifiers of ExecStart).
std::vector<Unit> enabled(const std::string& folder, const std::string& home);
// The links named `name` in the folder's wants and requires folders.
std::vector<Link> links(const std::string& folder, const std::string& name);
// The links of `links(folder, name of unitFile)` that lead to that file, or to a file of its
// name.
std::vector<Link> enablingLinks(const std::string& folder, const std::string& unitFile);

// Makes a link again through its folder's descriptor (the folder made when missing), only where
// nothing is in its place. False when it could not.
bool restoreLink(const std::string& folder, const Link& link);
// Removes the link `path` itself, through its folder's descriptor, only while it is a link.
void removeLink(const std::string& path);

// ---- ExecStart ----

// What the specifiers of a unit expand to: the home the user manager runs for and the unit file.
struct SpecifierContext {
    std::string home;
    std::string unitFile;  // its name gives %n, %N, %p, %i, ...
};
// `text` with its specifiers expanded; nothing when it holds one the user manager does not
// expand here (or a lone "%" at its end).
std::optional<std::string> expandSpecifiers(const std::string& text, const SpecifierContext& context);
// The words of the service file's ExecStart (see KeyFile::unitCommand), specifiers expanded.
// Nothing when the file has no ExecStart, cannot be read, or the line cannot be read as the
// manager would read it.
std::optional<std::vector<std::string>> execStart(const std::string& serviceFile, const std::string& home);

// ---- The user manager ----

// `systemctl --user ARGUMENTS` of the account the process runs as (the tool reads the process's
// environment). Nothing when the tool is not there.
std::optional<CommandRunner::Result> systemctl(const std::vector<std::string>& arguments, double timeout);
// Whether the manager runs the unit now; nothing when no manager answers.
std::optional<bool> isActive(const std::string& unit);
// Whether a unit folder is the one the tool acts on: the unit folder of the account's own home,
// when the process's home is that home.
bool isOwnFolder(const std::string& folder);

// The user manager, as this system offers it.
struct Manager {
    // Runs `systemctl --user ARGS` on the unit folder's manager; true when it succeeded.
    std::function<bool(const std::vector<std::string>& arguments, const std::string& folder)> systemctl;
    // Whether the unit runs now; nothing when no manager answers.
    std::function<std::optional<bool>(const std::string& unit, const std::string& folder)> isActive;

    // systemctl(), for the unit folder of the account's own home only (the tool and the manager
    // read the account's environment); any other folder is refused.
    static Manager live();
};

}  // namespace sorvanto::platform::UserUnits
