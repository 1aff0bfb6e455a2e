#pragma once
// The application as a login item: an XDG autostart entry, a desktop entry file in the user's
// autostart folder that the desktop session starts at login. Its state is given in the terms
// of the service manager:
//   - no file                                      notRegistered
//   - a file that the desktop was told to skip      requiresApproval (the user switched it off
//     ("Hidden=true", or the session's own              in the desktop's settings; only they can
//      "X-GNOME-Autostart-enabled=false")               switch it back on there)
//   - any other file                                enabled
//   - no autostart folder can be named (no home)    notFound
// Registering writes the entry atomically; unregistering removes it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ServiceManager.h"

namespace sorvanto::platform::LoginItemService {

struct Entry {
    std::string fileName;    // "com.quendrel.Sorvanto.desktop"
    std::string name;        // the Name= of the entry
    std::string executable;  // absolute path of the program to start
};

// The autostart folder of the base folders' rule (platform/BaseFolders.h) for `home`, with
// `configHome` as the account's XDG_CONFIG_HOME; nothing without a home folder.
std::optional<std::string> autostartDirectory(const std::optional<std::string>& configHome,
                                              const std::optional<std::string>& home);
// The autostart folder of this process's home (platform/Autostart.h).
std::optional<std::string> autostartDirectory();

// One argument of an Exec= line, quoted as desktop entries require: in double quotes, with
// '"', '`', '$' and '\' escaped by a backslash, and then every backslash doubled again for the
// string escaping of the file format. Field codes ('%') are doubled.
std::string quoteExecArgument(std::string_view argument);

// The text of the entry's file.
std::string desktopEntry(const Entry& entry);

// The state of the entry file at `path`.
ServiceManager::Status status(const std::string& path);

// The login item `entry` in `directory` (nothing: no folder could be named, the service then
// reports notFound and refuses to register).
ServiceManager service(Entry entry, std::optional<std::string> directory);

}  // namespace sorvanto::platform::LoginItemService
