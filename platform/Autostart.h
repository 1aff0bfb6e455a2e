#pragma once
// What the desktop session starts by itself at login: the autostart entries (desktop entry
// files, "*.desktop", of the user's autostart folder $XDG_CONFIG_HOME/autostart and of the
// system's /etc/xdg/autostart), and the login scripts some desktops run besides them (the user's
// "autostart-scripts" folder, run at login; "plasma-workspace/env", sourced when the session
// starts; "plasma-workspace/shutdown", run when it ends).
//
// An entry is read as the session reads it ("[Desktop Entry]" group, string escapes undone) from
// a regular file of at most 64 KiB; an entry that is a link in the folder is read through it, as
// the session starts it (a link to anything but a regular file is no entry, and is never opened
// for reading). Switching one off writes "Hidden=true" into its file, as the desktop's settings
// do; switching it on takes that line out again. Either is written at the entry's own name in its
// folder: a link there is replaced by the file written, so what it pointed to never changes.
//
// A login script is switched as the session decides whether to run it: the login and shutdown
// folders' scripts run only while they are executable, so switching one off takes away its
// execute bits (the mode it had is handed back, to be kept with the caller's record and given
// back when it is switched on); the environment folder's scripts are sourced whatever their mode
// while their name ends in ".sh", so switching one off renames it to end in ".sh.disabled" and
// switching it on renames it back, never over another file.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanto::platform::Autostart {

// The user's autostart folder of a home (platform/BaseFolders.h).
std::string userFolder(const std::string& home);
// The system's autostart folder, under the system tree.
std::string systemFolder();
// The user's login-script folders of a home, in the order above.
std::vector<std::string> scriptFolders(const std::string& home);

struct Entry {
    std::string file;
    std::vector<std::string> lines;             // the file's lines, as written
    std::map<std::string, std::string> values;  // of the [Desktop Entry] group, unescaped

    // The value of a key, "" when it is missing.
    std::string value(const std::string& key) const;
    // Switched off by the user: "Hidden=true", or the session's own "X-GNOME-Autostart-enabled=false".
    bool switchedOff() const;
    // The program its Exec starts (past an `env` and its assignments), a bare name found in
    // `searchPath` (PATH's form); the bare name itself when it is not found, "" when Exec names
    // none.
    std::string program(const std::string& searchPath) const;
};

// The bytes of an entry file as the session reads them (through a link in the folder; nothing
// for anything but a regular file of at most 64 KiB).
std::optional<std::string> entryFileText(const std::string& file);
// The entry in `file`; nothing when it cannot be read as said above or its Type is not
// Application.
std::optional<Entry> read(const std::string& file);
// The entries of a folder ("*.desktop" files), in listing order; nothing when the folder exists
// but cannot be read (a missing folder has none).
std::optional<std::vector<Entry>> list(const std::string& folder);
// Writes the entry's file again, switched off or on (atomically, mode 0644). Throws on failure.
void setSwitchedOff(const Entry& entry, bool off);
// Writes a new entry file `file` (the folder made when missing, 0700); false when something is
// already there or it could not be written whole.
bool create(const std::string& file, const std::string& text);
// The text of a new entry that runs `program` (one quoted Exec argument).
std::string entryText(const std::string& name, const std::string& program);

// The login scripts of a home's script folders: regular files (not links), executable ones of the
// login and shutdown folders, "*.sh" ones of the environment folder (the session sources them).
std::vector<std::string> scripts(const std::string& home);

// Why a login script could not be switched: the script's name and the reason, for the user.
class ScriptSwitchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `script` lies directly in one of the home's script folders, and so can be switched.
bool isScript(const std::string& home, const std::string& script);
// Switches a login script off (see above): a regular file, not a link, opened without following.
// Returns its mode before (permission bits). Throws ScriptSwitchError when it is not such a file,
// it changed from `expectedMode` when one is given, or the change was refused or not seen
// afterwards.
unsigned switchScriptOff(const std::string& home, const std::string& script,
                         std::optional<unsigned> expectedMode = std::nullopt);
// Switches a script switched off that way on again: gives an executable one back `mode` (without
// one, the execute bits of those who may read it), renames a sourced one back. Throws
// ScriptSwitchError when there is no such script switched off or it could not be switched on.
void switchScriptOn(const std::string& home, const std::string& script, std::optional<unsigned> mode);
// The permission bits of a login script the session runs by its execute bits; nothing for a
// sourced script or a path that is no regular file in the folders.
std::optional<unsigned> scriptMode(const std::string& home, const std::string& script);

}  // namespace sorvanto::platform::Autostart
