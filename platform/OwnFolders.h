#pragma once
// Where the application keeps its own files on this platform's desktops, in the XDG base
// folders instead of a visible ~/Library: settings in $XDG_CONFIG_HOME/sorvanto, records
// (activity, exceptions, recovery and update records) in $XDG_DATA_HOME/sorvanto, logs in
// $XDG_STATE_HOME/sorvanto, caches (what can be made again at any time) in $XDG_CACHE_HOME/sorvanto. A variable counts
// only when it is an absolute path and the home asked about is the account's own (the user database's home of the real
// user id); otherwise, and for a home given to the application (a test or demo tree), the folders are the XDG defaults
// below that home: .config, .local/share and .local/state.
//
// The threat quarantine is the one store at a fixed place, home + "/.local/share/sorvanto/Threat
// Quarantine": the atomic move tool runs as root and takes no path from the environment, so it
// finds the store from the account's home alone, and the application puts it where the tool
// looks whatever $XDG_DATA_HOME says.

#include <string>

namespace sorvanto::platform::OwnFolders {

// The application's folder name in each base folder.
inline constexpr const char* kName = "sorvanto";

std::string settings(const std::string& home);
std::string data(const std::string& home);
std::string logs(const std::string& home);
std::string cache(const std::string& home);
std::string quarantine(const std::string& home);

}  // namespace sorvanto::platform::OwnFolders
