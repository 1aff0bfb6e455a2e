#pragma once
// Where the application keeps its own files on this platform's desktops, in the XDG base
// folders instead of a visible ~/Library: settings in $XDG_CONFIG_HOME/sorvanto, records
// (activity, exceptions, recovery and update records) in $XDG_DATA_HOME/sorvanto, logs in
// $XDG_STATE_HOME/sorvanto. A variable counts only when it is an absolute path and the home
// asked about is the account's own (the user database's home of the real user id); otherwise,
// and for a home given to the application (a test or demo tree), the folders are the XDG
// defaults below that home: .config, .local/share and .local/state.
//
// The threat quarantine is the one store at a fixed place, home + "/.local/share/sorvanto/Threat
// Quarantine": the atomic move tool runs as root and takes no path from the environment, so it
// finds the store from the account's home alone, and the application puts it where the tool
// looks whatever $XDG_DATA_HOME says.
//
// An earlier version kept these files in ~/Library; moveEarlierFiles moves what it finds there,
// once, and removes the folders it leaves empty.

#include <string>
#include <vector>

namespace sorvanto::platform::OwnFolders {

// The application's folder name in each base folder.
inline constexpr const char* kName = "sorvanto";

std::string settings(const std::string& home);
std::string data(const std::string& home);
std::string logs(const std::string& home);
std::string quarantine(const std::string& home);

// The places an earlier version used, below the home.
inline constexpr const char* kEarlierSettingsFile = "Library/Preferences/com.quendrel.Sorvanto.plist";
inline constexpr const char* kEarlierData = "Library/Application Support/Sorvanto";
inline constexpr const char* kEarlierLogs = "Library/Logs/Sorvanto";

struct Moved {
    // Each entry moved, from its earlier path to its new one.
    std::vector<std::pair<std::string, std::string>> moved;
    // Entries left where they were: their new place is taken, or they could not be renamed
    // (another file system); the application reads only the new place.
    std::vector<std::string> kept;
    bool operator==(const Moved&) const = default;
};

// Moves the settings file, the entries of the earlier data folder (its quarantine store to
// quarantine(home), everything else into data(home)) and the earlier logs into their new
// folders by renaming them (never through a link, never over an existing entry), then removes
// the earlier folders that are left empty, up to ~/Library itself. Nothing happens when the
// earlier places do not exist, so it is safe to call at every start.
Moved moveEarlierFiles(const std::string& home);

}  // namespace sorvanto::platform::OwnFolders
