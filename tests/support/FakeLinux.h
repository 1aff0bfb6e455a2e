#pragma once
// Builders of a Linux-shaped system and home under a temporary folder, for tests: the XDG base
// folders, desktop entries, autostart entries, systemd user units, a crontab, browser profiles
// where the browsers keep them here, an AppImage's mount, Flatpak's installations, instances and
// per-application data, and a dpkg database. Like FakeMac, every builder returns the full path it
// made and throws std::runtime_error (with the system's reason) when it cannot make it.
//
// Nothing here changes the process's environment by itself: environment() lists the variables a
// runtime under test would see in such a session, and ScopedEnvironment sets them for a test.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Trash.h"
#include "platform/UserHome.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

// Sets environment variables for its lifetime and puts back what was there (or unsets what was
// not). A value of nullopt unsets the variable. A HOME given a value is also the application's
// home (platform/UserHome.h) for that time, as the application's start makes the session's home
// its own.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values);
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::optional<platform::CurrentUserHomeScope> home_;
};

// The [Desktop Entry] group of a .desktop file.
struct DesktopEntrySpec {
    std::string id;  // the file is <id>.desktop
    std::string name;
    std::string exec;                                        // Exec, left out when empty
    std::optional<std::string> tryExec;                      // TryExec
    std::string icon;                                        // Icon, left out when empty
    std::string type = "Application";                        // Type
    bool noDisplay = false;                                  // NoDisplay=true
    bool hidden = false;                                     // Hidden=true
    std::vector<std::pair<std::string, std::string>> extra;  // further keys, in order
    std::optional<std::string> contents;                     // written byte for byte instead
};

// A systemd user unit.
struct UserUnitSpec {
    std::string name;  // "sync.service"
    std::string description;
    std::string execStart;  // [Service] ExecStart, left out when empty
    std::vector<std::string> wantedBy = {"default.target"};
    bool enabled = true;                  // a link in <target>.wants for each target
    std::optional<std::string> contents;  // written byte for byte instead
};

// What FakeLinux::appImage made.
struct AppImageMount {
    std::string image;          // the .AppImage file (ELF with the type-2 magic), executable
    std::string mountPoint;     // <root>/tmp/.mount_<name><suffix>
    std::string executable;     // the program inside the mount: usr/bin/<command>
    std::string mountInfoLine;  // its line in mountinfo (a FUSE mount named after the image)
};

// A Flatpak application.
struct FlatpakAppSpec {
    std::string id;  // "org.example.Editor"
    std::string name;
    std::string command;  // the program in /app/bin that `flatpak run` starts
    std::string icon;     // defaults to the id
    std::string runtime = "org.freedesktop.Platform/x86_64/23.08";
    std::string arch = "x86_64";
    std::string branch = "stable";
    std::string commit = std::string(64, 'a');
    bool user = false;  // the per-user installation instead of the system one
};

// What FakeLinux::flatpakApp made.
struct FlatpakApp {
    std::string installation;   // <root>/var/lib/flatpak or <data home>/flatpak
    std::string deploy;         // <installation>/app/<id>/<arch>/<branch>/<commit>
    std::string metadata;       // <deploy>/metadata
    std::string program;        // <deploy>/files/bin/<command>
    std::string exportedEntry;  // <installation>/exports/share/applications/<id>.desktop (a link)
};

// One package of the dpkg database.
struct DebFile {
    std::string path;  // absolute on the fake system: "/usr/bin/editor"
    std::string contents;
    mode_t mode = 0644;
    bool recordDigest = true;  // listed in <package>.md5sums with the digest of `contents`
};
struct DebPackageSpec {
    std::string name;
    std::string version = "1.0-1";
    std::string architecture = "amd64";
    std::string status = "install ok installed";
    std::vector<DebFile> files;
    // Digests recorded in place of the files' own (path -> md5 text), for changed files.
    std::map<std::string, std::string> recordedDigests;
    // The status paragraph's Installed-Size in KiB (none when 0).
    std::int64_t installedKiB = 0;
    // The name of its info files, when not the package's ("libthing1:amd64" for multi-arch).
    std::string infoName;
};

// A Linux-shaped tree: a system root with /usr (bin, share/applications, lib/systemd/user),
// /etc/xdg/autostart, /var/lib (dpkg, flatpak), /var/spool/cron/crontabs, /run/user/<uid>, /tmp
// and /proc/self, and a home at /home/<user> with the XDG base folders at their default places,
// ~/.local/bin, Desktop, Documents, Downloads and the freedesktop Trash.
class FakeLinux {
public:
    struct Options {
        std::string user = "tester";
        // Firefox's profiles in the configuration folder (config home/mozilla/firefox), where
        // Firefox makes them in a home without ~/.mozilla, instead of ~/.mozilla/firefox.
        bool firefoxInConfigFolder = false;
    };

    FakeLinux();
    explicit FakeLinux(Options options);

    // The system root: "/" of the fake system.
    const std::string& root() const { return folder_.path(); }
    const std::string& home() const { return home_; }
    const std::string& user() const { return user_; }

    // A system path under the root: system("/usr/share").
    std::string system(std::string_view absolute) const;
    // A path in the home folder: inHome(".config/autostart").
    std::string inHome(std::string_view relative) const;
    platform::Trash::Location trash() const;

    // ---- The XDG base folders (their default places; environment() names them) ----
    std::string configHome() const;  // ~/.config
    std::string dataHome() const;    // ~/.local/share
    std::string stateHome() const;   // ~/.local/state
    std::string cacheHome() const;   // ~/.cache
    std::string runtimeDir() const;  // <root>/run/user/<uid>, mode 0700
    // The system data and configuration folders, in search order.
    // The user's and the system's Flatpak exports, <root>/usr/local/share, <root>/usr/share.
    std::vector<std::string> dataDirs() const;
    std::vector<std::string> configDirs() const;  // <root>/etc/xdg
    // The folders of PATH, in search order: ~/.local/bin, <root>/usr/local/bin, <root>/usr/bin, <root>/bin.
    std::vector<std::string> binDirs() const;
    std::string searchPath() const;  // binDirs() joined with ':'
    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR,
    // XDG_DATA_DIRS, XDG_CONFIG_DIRS and PATH of a session in this tree.
    std::map<std::string, std::string> environment() const;

    // ---- Generic builders (full paths; parents are created) ----
    std::string folder(const std::string& path, mode_t mode = 0755) const;
    std::string file(const std::string& path, std::string_view contents = {}, mode_t mode = 0644) const;
    std::string fileOfSize(const std::string& path, std::size_t bytes) const;
    std::string symlink(const std::string& target, const std::string& path) const;
    void setTimes(const std::string& path, std::int64_t modified, std::optional<std::int64_t> accessed = {}) const;
    // An executable shell script (0755) that exits at once unless `script` says otherwise.
    std::string program(const std::string& path, std::string_view script = "#!/bin/sh\nexit 0\n") const;

    // ---- Desktop entries ----
    static std::string desktopEntryText(const DesktopEntrySpec& spec);
    // <folder>/<id>.desktop.
    std::string desktopEntryIn(const std::string& folder, const DesktopEntrySpec& spec) const;
    std::string userApplicationsFolder() const;                          // <data home>/applications
    std::string systemApplicationsFolder() const;                        // <root>/usr/share/applications
    std::string desktopEntry(const DesktopEntrySpec& spec) const;        // in the user's folder
    std::string systemDesktopEntry(const DesktopEntrySpec& spec) const;  // in the system folder
    std::string autostartFolder() const;                                 // <config home>/autostart
    std::string systemAutostartFolder() const;                           // <root>/etc/xdg/autostart
    std::string autostartEntry(const DesktopEntrySpec& spec) const;
    std::string systemAutostartEntry(const DesktopEntrySpec& spec) const;

    // ---- systemd user units ----
    std::string userUnitsFolder() const;    // <config home>/systemd/user
    std::string vendorUnitsFolder() const;  // <root>/usr/lib/systemd/user
    static std::string userUnitText(const UserUnitSpec& spec);
    // The unit in the user's folder; when enabled, <target>.wants/<name> links to it.
    std::string userUnit(const UserUnitSpec& spec) const;
    // The unit in the vendor folder; when enabled, the links are in the user's folder (as
    // `systemctl --user enable` makes them).
    std::string vendorUserUnit(const UserUnitSpec& spec) const;

    // ---- cron ----
    std::string crontabFolder() const;  // <root>/var/spool/cron/crontabs
    // The user's crontab (mode 0600) with the lines given.
    std::string crontab(std::string_view table) const;

    // ---- Browser profiles ----
    // Files a profile of each kind gets (small placeholder contents; tests write real databases
    // over them where they need them).
    static const std::vector<std::string>& firefoxProfileFiles();
    static const std::vector<std::string>& chromiumProfileFiles();
    std::string firefoxFolder() const;  // ~/.mozilla/firefox, or the config home's mozilla/firefox
    // ~/.mozilla/firefox/<salt>.<name> with its files, listed in profiles.ini (relative path,
    // Default=1 when `isDefault`) and installs.ini. Returns the profile folder.
    std::string firefoxProfile(const std::string& name = "default-esr", bool isDefault = true) const;
    // A Chromium-family user data folder below the config home ("chromium", "google-chrome")
    // with its Local State, and a profile in it ("Default", "Profile 1") with its files.
    // Returns the profile folder; the user data folder is its parent.
    std::string chromiumProfile(const std::string& browserFolder = "chromium",
                                const std::string& profile = "Default") const;
    // The same in any folder (a Flatpak's or snap's): Firefox's profile folder `base` (with its
    // profiles.ini), a Chromium-family user data folder `userData`.
    std::string firefoxProfileIn(const std::string& base, const std::string& name = "default-esr",
                                 bool isDefault = true) const;
    std::string chromiumProfileIn(const std::string& userData, const std::string& profile = "Default") const;
    // The lock files a running browser leaves: Firefox's `lock` link ("<address>:+<pid>") and
    // `.parentlock` in the profile; Chromium's `SingletonLock` link ("<host>-<pid>") in the user
    // data folder. Only the files: holding the fcntl lock needs a process of its own.
    std::string firefoxLockFiles(const std::string& profile, pid_t pid, const std::string& address = "127.0.1.1") const;
    std::string chromiumSingletonLock(const std::string& userDataFolder, const std::string& host, pid_t pid) const;

    // ---- AppImage ----
    // An AppImage named <name>-x86_64.AppImage in `folder` (default ~/Applications), and its
    // mount as the type-2 runtime makes it: <root>/tmp/.mount_<name><suffix> holding AppRun,
    // <command>.desktop, .DirIcon and usr/bin/<command>. The mount's line is added to mountInfo().
    AppImageMount appImage(const std::string& name, const std::string& command,
                           const std::optional<std::string>& folder = std::nullopt,
                           const std::string& suffix = "q7Zk2M") const;
    // <root>/proc/self/mountinfo: the root and /run mounts, then the AppImages' mounts.
    std::string mountInfo() const;

    // ---- Flatpak ----
    std::string flatpakInstallation(bool user) const;
    // The deployed application with its metadata, its program, its desktop entry in the deploy's
    // export folder and the link to it in the installation's exports/share/applications.
    FlatpakApp flatpakApp(const FlatpakAppSpec& spec) const;
    // ~/.var/app/<id> with config, data and cache folders.
    std::string flatpakAppData(const std::string& id) const;
    // A running instance: <runtime dir>/.flatpak/<instance>/info naming the application, with
    // the `pid` file and bwrapinfo.json naming `pid` as the sandbox's child. Returns the folder.
    std::string flatpakInstance(const FlatpakAppSpec& spec, pid_t pid, const std::string& instance = "1234567") const;

    // ---- dpkg ----
    std::string dpkgDatabase() const;  // <root>/var/lib/dpkg
    // The package's files on the fake system, its stanza appended to status, and its .list and
    // .md5sums in info/. Returns the .list path.
    std::string debPackage(const DebPackageSpec& spec) const;

private:
    TemporaryFolder folder_;
    std::string user_;
    std::string home_;
    bool firefoxInConfigFolder_ = false;
};

}  // namespace sorvanto::testsupport
