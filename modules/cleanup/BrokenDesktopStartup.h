#pragma once
// Startup items of a freedesktop session whose program is gone: the user's autostart entries
// ($XDG_CONFIG_HOME/autostart) and the user's own systemd units ($XDG_CONFIG_HOME/systemd/user)
// whose program no longer exists. Entries and units of the system are the administrator's and
// are not offered. A broken autostart entry goes to the Trash as a file; a broken unit goes to
// the Trash with the links that enable it, after which the user manager reloads its units.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "modules/cleanup/BrokenStartupItems.h"
#include "platform/BaseFolders.h"

namespace sorvanto::BrokenDesktopStartup {

struct Runtime {
    // Whether the user manager runs the unit now; nothing when it cannot say (no user manager).
    std::function<std::optional<bool>(const std::string& unit)> unitIsActive;
    // Asks the user manager to read its unit files again; failures are ignored.
    std::function<void()> reloadUserManager;
    // Folders a program named without a path is searched in, in order.
    std::function<std::vector<std::string>(const std::string& home)> searchPath;
    // Moves a file to the Trash.
    std::function<void(const std::string& path, const std::string& home)> trash;

    // Every member at its live default: `systemctl --user`, PATH with ~/.local/bin for the
    // account's own home on the real system, else the standard program folders of the system
    // tree and the home's ~/.local/bin.
    static Runtime live();
};

// The program a unit's ExecStart line starts (see platform::KeyFile::unitCommand).
std::optional<std::string> commandProgram(const std::string& line);
// Whether a program exists: an absolute path (a link must lead somewhere; system paths through
// the system tree's root) or a name found in one of the folders.
BrokenStartupItems::ProgramStatus programStatus(const std::string& program, const std::string& home,
                                                const std::vector<std::string>& searchPath);

std::vector<CleanItem> autostartEntries(const ScanContext& context, const platform::BaseFolders& folders,
                                        const Runtime& runtime);
std::vector<CleanItem> userUnits(const ScanContext& context, const platform::BaseFolders& folders,
                                 const Runtime& runtime);

// The removal of a broken unit item (action "removeBrokenUserUnit"): the unit must still be
// broken and stopped and its file unchanged since the scan; its enabling links are removed,
// its files trashed, and the user manager reloaded. Throws BrokenStartupItems::ActionError.
std::int64_t removeUserUnit(const CleanItem& item, const PerformOptions& options, const Runtime& runtime);

}  // namespace sorvanto::BrokenDesktopStartup
