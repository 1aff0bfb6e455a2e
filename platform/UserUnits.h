#pragma once
// The user's systemd units that start by themselves: a service or timer counts as enabled when a
// link named after it lies in a "<target>.wants" or "<target>.requires" folder of the user's unit
// folder ($XDG_CONFIG_HOME/systemd/user). The unit it leads to is the user's own file there or a
// vendor unit the user enabled. The user manager switches them (`systemctl --user enable` and
// `disable`, which edit the same links and, where the manager runs, make it reload); whether one
// runs is the manager's answer, and none at all without a user manager.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::UserUnits {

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

// The user's unit folder of a home (see platform::BaseFolders).
std::string folderOf(const std::string& home);

// The enabled services and timers of the folder, by name. A link that leads nowhere or to a file
// that is not a regular unit file names no unit.
std::vector<Unit> enabled(const std::string& folder);
// The links named `name` in the folder's wants and requires folders.
std::vector<Link> links(const std::string& folder, const std::string& name);

// The user manager, as this system offers it.
struct Manager {
    // Runs `systemctl --user ARGS` on the unit folder's manager; true when it succeeded.
    std::function<bool(const std::vector<std::string>& arguments, const std::string& folder)> systemctl;
    // Whether the unit runs now; nothing when no manager answers.
    std::function<std::optional<bool>(const std::string& unit, const std::string& folder)> isActive;

    // /usr/bin/systemctl, for the unit folder of the account's own home only (the tool and the
    // manager read the account's environment); any other folder is refused.
    static Manager live();
};

// Makes a link again through its folder's descriptor (the folder made when missing), only where
// nothing is in its place. False when it could not.
bool restoreLink(const std::string& folder, const Link& link);

}  // namespace sorvanto::UserUnits
