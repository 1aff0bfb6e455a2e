#pragma once
// What real-time protection watches and what a batch of file events names: the launch folders,
// this desktop's autostart and systemd unit folders, the application folders and (with Full
// Disk Access) Downloads, and the subjects worth checking that a batch of changed paths comes
// down to: a property list directly in a launch folder, an autostart entry or service unit
// directly in its folder, the top-level entry of Downloads under which something changed, or the
// top-level application bundle of an application folder. Pure string work apart from the folder
// tests of `roots`.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto::ProtectionMonitorEvents {

struct Roots {
    std::vector<std::string> launchFolders;
    std::vector<std::string> applications;
    std::optional<std::string> downloads;
    // Where the desktop starts programs by itself: autostart folders (".desktop" entries) and
    // systemd unit folders (".service" units), the user's and the system's.
    std::vector<std::string> autostartFolders;
    std::vector<std::string> unitFolders;

    // Launch, autostart and unit folders, then application folders, then Downloads when present.
    std::vector<std::string> all() const;
    bool empty() const {
        return launchFolders.empty() && autostartFolders.empty() && unitFolders.empty() && applications.empty() &&
               !downloads;
    }
    bool operator==(const Roots&) const = default;
};

struct Subject {
    enum class Kind { launchItem, download, application, desktopLaunchItem };
    Kind kind = Kind::download;
    // The property list, the download, the bundle, or the autostart entry or unit.
    std::string path;
    // The folder of a launch item or a desktop launch item; empty otherwise.
    std::string folder;

    static Subject launchItem(std::string plist, std::string folder) {
        return {Kind::launchItem, std::move(plist), std::move(folder)};
    }
    static Subject desktopLaunchItem(std::string file, std::string folder) {
        return {Kind::desktopLaunchItem, std::move(file), std::move(folder)};
    }
    static Subject download(std::string path) { return {Kind::download, std::move(path), {}}; }
    static Subject application(std::string path) { return {Kind::application, std::move(path), {}}; }

    // The case name followed by the payload ("application/Applications/A.app"): the order in
    // which a batch is checked.
    std::string text() const;
    bool operator==(const Subject&) const = default;
    bool operator<(const Subject& other) const;
};

// Extensions of downloads still in progress, lower-cased.
const std::set<std::string>& partialExtensions();

// The existing folders (not links) among the home's and the system's launch folders, autostart
// folders and systemd unit folders, the application folders, and Downloads when
// `fullDiskAccess` is true.
Roots roots(const std::string& home, bool fullDiskAccess);

// The subjects a batch of changed paths names under the roots in force.
std::set<Subject> subjects(const std::vector<std::string>& paths, const Roots& roots);

}  // namespace sorvanto::ProtectionMonitorEvents
