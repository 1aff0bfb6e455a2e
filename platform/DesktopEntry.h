#pragma once
// The desktop's application entries (freedesktop desktop entries): reading one .desktop file,
// listing the installed applications of the XDG applications folders, splitting an Exec line
// into its arguments and finding the program an entry starts. This platform names its
// applications by these entries where a Mac names them by bundle.
//
// An entry is a regular file of at most 256 KiB, reached through links as the desktop reaches
// it (Flatpak exports its entries as links). Nothing here writes or runs anything.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::DesktopEntry {

// One entry's [Desktop Entry] group.
struct Entry {
    // The desktop-file id without ".desktop": the path below its applications folder with "/"
    // turned into "-" ("org.example.Editor", "kde4-editor").
    std::string id;
    std::string path;  // the .desktop file
    std::string type;  // Type
    std::string name;  // Name, localised for the current locale where the entry has it
    std::string icon;  // Icon: a theme icon name or an absolute file
    std::string exec;  // Exec, unescaped as a string value (still quoted as Exec quotes)
    std::optional<std::string> tryExec;
    bool noDisplay = false;
    bool hidden = false;
    // X-Flatpak: the Flatpak application id an exported entry starts.
    std::optional<std::string> flatpakID;
    // Every key of the group as written (escapes undone), localised keys included.
    std::map<std::string, std::string> values;

    bool operator==(const Entry&) const = default;
};

// The [Desktop Entry] group of an entry's text; nothing when it has none. `locale` is a POSIX
// locale name (lang_COUNTRY.ENCODING@MODIFIER) used to choose Name[...]; empty for the
// unlocalised name.
std::optional<Entry> parse(const std::string& text, const std::string& locale = {});
// The file; nothing when it is not a readable regular file of at most 256 KiB or has no
// [Desktop Entry] group. The id is left empty.
std::optional<Entry> read(const std::string& path, const std::string& locale = {});

// The locale that chooses localised names: LC_ALL, else LC_MESSAGES, else LANG.
std::string currentLocale();

// The applications folders in precedence order: $XDG_DATA_HOME/applications (default
// ~/.local/share/applications), then <dir>/applications of each $XDG_DATA_DIRS entry (default
// /usr/local/share:/usr/share). Relative entries of the variables are ignored, as the
// desktop-entry standard says.
std::vector<std::string> applicationsFolders();

// The installed applications of the folders: every *.desktop file below each folder (its
// subfolders too) whose Type is Application. An id found in an earlier folder hides the same id
// later, and a Hidden entry hides its id without being listed itself. In folder order, then by
// id.
std::vector<Entry> installedApplications(const std::vector<std::string>& folders);
// The same for applicationsFolders(), with the current locale.
std::vector<Entry> installedApplications();

// The arguments of an Exec value, as the desktop-entry standard quotes them: words separated by spaces,
// double-quoted words with \" \` \$ \\ escapes; field codes (%f %F %u %U %i %c %k and the
// deprecated ones) dropped, "%%" read as "%". Nothing for an unbalanced quote, an unknown
// field code inside a word or a NUL byte.
std::optional<std::vector<std::string>> execArguments(const std::string& exec);

// A program as the entry names it, made absolute: a name with a "/" as it is, a bare name
// looked up in `searchPath` (PATH's form; empty or relative folders skipped) as an executable
// regular file. Nothing when it is not found (a name holding a NUL byte never is).
std::optional<std::string> findProgram(const std::string& program, const std::string& searchPath);
// $PATH, or "/usr/local/bin:/usr/bin:/bin" without one.
std::string currentSearchPath();
// The folders a desktop session's search path holds on this system when none is known (the
// games folders included, where desktop entries' programs also live), in search order.
std::vector<std::string> defaultProgramFolders();
// The account's own folder of programs, which sessions put on the search path: ~/.local/bin.
std::string userProgramFolder(const std::string& home);

// The files the entry starts, each resolved through every link: Exec's program and TryExec's,
// found through `searchPath`. An entry that runs its program through `flatpak run` names the
// flatpak program here; its application is known by its Flatpak id instead.
std::vector<std::string> programs(const Entry& entry, const std::string& searchPath);

// The image file of an entry's Icon: an absolute path as it is; a name looked up as the icon
// theme standard's fallback theme keeps it (hicolor, in ~/.icons, then icons/ of each data
// folder: the largest fixed size from 256 down, then 512, then scalable), then in
// /usr/share/pixmaps; PNG
// before SVG before XPM. Nothing when no such regular file exists.
std::optional<std::string> iconFile(const std::string& icon);

}  // namespace sorvanto::platform::DesktopEntry
