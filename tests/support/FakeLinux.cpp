/*
 * Builds a Linux-shaped directory tree on disk and fills it on request with the files that desktop
 * entries, systemd units, cron, browsers, AppImages, Flatpak and dpkg leave behind. system() and
 * inHome() turn paths into places inside the tree, and the other path helpers build on them. The
 * files are the shared state: the const methods change nothing in the object, and some read or
 * extend what earlier calls wrote, such as profiles.ini, mountinfo and dpkg's status.
 * ScopedEnvironment sets process variables, for example those from environment(), and puts the old
 * values back when it ends.
 */
#include "tests/support/FakeLinux.h"

#include "tests/support/TreeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sorvanto::testsupport {

using TreeFiles::fail;
using TreeFiles::makeFolders;
using TreeFiles::parentOf;
using TreeFiles::writeAll;

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Creates missing parent folders, then replaces the file or, with append, adds to its end.
// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a write
// does not end up in the link's target.
std::string writeFile(const std::string& path, std::string_view contents, mode_t mode, bool append = false) {
    makeFolders(parentOf(path), 0755);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) fail("cannot create file", path);
    writeAll(fd, contents.data(), contents.size(), path);
    // The mode given to open is cut by the umask and ignored for a file that already exists, so it
    // is set again here. Appending leaves the mode of an existing file alone.
    if (!append) ::fchmod(fd, mode);
    ::close(fd);
    return path;
}

// A missing file and an empty one both give an empty string; firefoxProfileIn therefore asks
// exists() first.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Gives 32 lower-case digits for the 16 bytes of an MD5, the high half of each byte first, which
// is the form md5sums files use.
std::string md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("cannot compute an md5 digest");
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

// The escapes mountinfo uses for blanks and backslashes in its fields.
std::string mountInfoEscaped(const std::string& field) {
    // Blanks separate the fields of a mountinfo line, so a raw one would shift all that follow.
    // The backslash is escaped too, so that a reader can undo the change: "My App" becomes
    // "My\040App".
    std::string out;
    for (char c : field) {
        switch (c) {
            case ' ':
                out += "\\040";
                break;
            case '\t':
                out += "\\011";
                break;
            case '\n':
                out += "\\012";
                break;
            case '\\':
                out += "\\134";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The separator depends on the output so far being non-empty, so empty parts at the front leave no
// trace: "" and "a" give "a".
std::string join(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A stable eight-letter salt for a Firefox profile's folder name.
std::string profileSalt(const std::string& name) {
    const std::string digest = md5Hex(name);
    std::string salt;
    // Takes the character codes of the hex digits, not their values: '0' is 48, 48 % 26 is 22,
    // which gives 'w'. The same name gives the same salt, so a profile's folder can be foretold.
    for (std::size_t i = 0; i < 8; ++i) salt += static_cast<char>('a' + (digest[i] % 26));
    return salt;
}

}  // namespace

// ---- ScopedEnvironment ----

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    // Each old value is copied before the variable changes, because the pointer from getenv may
    // not outlive the setenv. An empty optional in saved_ means the variable was not set at all.
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Runs after the loop, when HOME already has its new value. A map that leaves HOME out, or
    // asks for it to be unset, does not touch home_.
    if (const auto home = values.find("HOME"); home != values.end() && home->second) home_.emplace(*home->second);
}

// Wraps plain values in optionals and hands over to the constructor above, so this form can set
// variables but not unset them.
ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::string>& values)
    : ScopedEnvironment([&] {
          std::map<std::string, std::optional<std::string>> optional;
          for (const auto& [name, value] : values) optional.emplace(name, value);
          return optional;
      }()) {}

ScopedEnvironment::~ScopedEnvironment() {
    // A variable that did not exist before is removed again rather than left as an empty string,
    // which programs can tell apart.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// ---- FakeLinux ----

FakeLinux::FakeLinux() : FakeLinux(Options{}) {}

FakeLinux::FakeLinux(Options options)
    : folder_("fakelinux"), user_(std::move(options.user)), firefoxInConfigFolder_(options.firefoxInConfigFolder) {
    // Must come before the folders below, since inHome(), the XDG paths and trash() all start from
    // home_.
    home_ = folder_.path() + "/home/" + user_;
    for (const char* path :
         {"/usr/bin", "/usr/local/bin", "/usr/local/share", "/usr/share/applications", "/usr/share/icons",
          "/usr/lib/systemd/user", "/bin", "/etc/xdg/autostart", "/var/lib/dpkg/info", "/var/lib/flatpak",
          "/var/spool/cron/crontabs", "/opt", "/proc/self"}) {
        folder(system(path));
    }
    // The usual mode of /tmp: anyone may write, and the sticky bit keeps users from deleting each
    // other's files.
    folder(system("/tmp"), 01777);
    // The XDG base directory rules want the runtime folder open to its owner alone.
    folder(runtimeDir(), 0700);
    file(dpkgDatabase() + "/status");
    for (const auto& path : {configHome(), dataHome(), stateHome(), cacheHome()}) folder(path, 0700);
    for (const char* path : {".local/bin", "Desktop", "Documents", "Downloads"}) folder(inHome(path));
    // The Trash folder itself is not created by name here, only the two folders in it, so its own
    // mode is set separately afterwards.
    folder(trash().files(), 0700);
    folder(trash().info(), 0700);
    ::chmod(trash().folder.c_str(), 0700);
    // Each line starts with a mount id and the id of its parent: 25 and 26 both sit on the root
    // mount 22. file() replaces the contents, so this has to happen before appImage() appends its
    // lines.
    file(mountInfo(),
         "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
         "25 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
         "26 22 0:24 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k,mode=755\n");
}

std::string FakeLinux::system(std::string_view absolute) const {
    // The path is simply put behind the root, so a relative one such as "usr/bin" would run into
    // the root's own last name. "/" gives the root without a trailing slash.
    if (absolute.empty() || absolute.front() != '/') throw std::invalid_argument("a system path is absolute");
    if (absolute == "/") return root();
    return root() + std::string(absolute);
}

std::string FakeLinux::inHome(std::string_view relative) const {
    if (relative.empty()) return home_;
    return home_ + "/" + std::string(relative);
}

platform::Trash::Location FakeLinux::trash() const { return platform::Trash::homeTrash(home_); }

std::string FakeLinux::configHome() const { return inHome(".config"); }
std::string FakeLinux::dataHome() const { return inHome(".local/share"); }
std::string FakeLinux::stateHome() const { return inHome(".local/state"); }
std::string FakeLinux::cacheHome() const { return inHome(".cache"); }
// Uses the uid of the running process, as the real folder does: uid 1000 gives /run/user/1000
// inside the tree.
std::string FakeLinux::runtimeDir() const { return system("/run/user/" + std::to_string(::getuid())); }

// The order is the search order once joined into XDG_DATA_DIRS, so a user's Flatpak exports win
// over system-wide ones. The data home is not listed, because it has its own variable and is
// searched first.
std::vector<std::string> FakeLinux::dataDirs() const {
    return {dataHome() + "/flatpak/exports/share", system("/var/lib/flatpak/exports/share"), system("/usr/local/share"),
            system("/usr/share")};
}
std::vector<std::string> FakeLinux::configDirs() const { return {system("/etc/xdg")}; }
// Also the order of PATH: a program in ~/.local/bin hides one of the same name in /usr/bin.
std::vector<std::string> FakeLinux::binDirs() const {
    return {inHome(".local/bin"), system("/usr/local/bin"), system("/usr/bin"), system("/bin")};
}
std::string FakeLinux::searchPath() const { return join(binDirs(), ':'); }

// Fits the plain-string constructor of ScopedEnvironment. PATH holds folders of the tree and
// nothing else, so a bare program name is looked up inside it.
std::map<std::string, std::string> FakeLinux::environment() const {
    return {{"HOME", home_},
            {"XDG_CONFIG_HOME", configHome()},
            {"XDG_DATA_HOME", dataHome()},
            {"XDG_STATE_HOME", stateHome()},
            {"XDG_CACHE_HOME", cacheHome()},
            {"XDG_RUNTIME_DIR", runtimeDir()},
            {"XDG_DATA_DIRS", join(dataDirs(), ':')},
            {"XDG_CONFIG_DIRS", join(configDirs(), ':')},
            {"PATH", searchPath()}};
}

std::string FakeLinux::folder(const std::string& path, mode_t mode) const {
    makeFolders(path, mode);
    return path;
}

std::string FakeLinux::file(const std::string& path, std::string_view contents, mode_t mode) const {
    return writeFile(path, contents, mode);
}

// Filled with the same letter throughout, so two files of equal size are also equal in content.
// Use file() where they must differ.
std::string FakeLinux::fileOfSize(const std::string& path, std::size_t bytes) const {
    return writeFile(path, std::string(bytes, 'x'), 0644);
}

// The target is stored as given and need not exist, which the browser lock links rely on. An
// existing path is not replaced; the call then ends in fail().
std::string FakeLinux::symlink(const std::string& target, const std::string& path) const {
    makeFolders(parentOf(path), 0755);
    if (::symlink(target.c_str(), path.c_str()) != 0) fail("cannot create link", path);
    return path;
}

// utimensat takes the access time first and the modification time second. Without an access time
// both get the modified value, and for a symbolic link the times of the link itself change, not
// those of its target.
void FakeLinux::setTimes(const std::string& path, std::int64_t modified, std::optional<std::int64_t> accessed) const {
    timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(accessed.value_or(modified));
    times[1].tv_sec = static_cast<time_t>(modified);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot set times of", path);
}

std::string FakeLinux::program(const std::string& path, std::string_view script) const {
    return writeFile(path, script, 0755);
}

// ---- Desktop entries ----

std::string FakeLinux::desktopEntryText(const DesktopEntrySpec& spec) {
    // Given contents replace the whole text and the other fields are ignored, though
    // desktopEntryIn still needs the id for the file name.
    if (spec.contents) return *spec.contents;
    std::string text = "[Desktop Entry]\nType=" + spec.type + "\nName=" + spec.name + "\n";
    if (!spec.exec.empty()) text += "Exec=" + spec.exec + "\n";
    if (spec.tryExec) text += "TryExec=" + *spec.tryExec + "\n";
    if (!spec.icon.empty()) text += "Icon=" + spec.icon + "\n";
    if (spec.noDisplay) text += "NoDisplay=true\n";
    if (spec.hidden) text += "Hidden=true\n";
    // Extra pairs are written as given, without escaping, and stay in the [Desktop Entry] group
    // because no other group has been opened.
    for (const auto& [key, value] : spec.extra) text += key + "=" + value + "\n";
    return text;
}

std::string FakeLinux::desktopEntryIn(const std::string& folder, const DesktopEntrySpec& spec) const {
    if (spec.id.empty()) throw std::invalid_argument("a desktop entry has an id");
    return writeFile(folder + "/" + spec.id + ".desktop", desktopEntryText(spec), 0644);
}

std::string FakeLinux::userApplicationsFolder() const { return dataHome() + "/applications"; }
std::string FakeLinux::systemApplicationsFolder() const { return system("/usr/share/applications"); }
std::string FakeLinux::desktopEntry(const DesktopEntrySpec& spec) const {
    return desktopEntryIn(userApplicationsFolder(), spec);
}
std::string FakeLinux::systemDesktopEntry(const DesktopEntrySpec& spec) const {
    return desktopEntryIn(systemApplicationsFolder(), spec);
}
// Under the XDG autostart rules a file here takes the place of one with the same name in the
// system folder.
std::string FakeLinux::autostartFolder() const { return configHome() + "/autostart"; }
std::string FakeLinux::systemAutostartFolder() const { return system("/etc/xdg/autostart"); }
std::string FakeLinux::autostartEntry(const DesktopEntrySpec& spec) const {
    return desktopEntryIn(autostartFolder(), spec);
}
std::string FakeLinux::systemAutostartEntry(const DesktopEntrySpec& spec) const {
    return desktopEntryIn(systemAutostartFolder(), spec);
}

// ---- systemd user units ----

std::string FakeLinux::userUnitsFolder() const { return configHome() + "/systemd/user"; }
std::string FakeLinux::vendorUnitsFolder() const { return system("/usr/lib/systemd/user"); }

std::string FakeLinux::userUnitText(const UserUnitSpec& spec) {
    if (spec.contents) return *spec.contents;
    std::string text = "[Unit]\nDescription=" + spec.description + "\n\n[Service]\n";
    if (!spec.execStart.empty()) text += "ExecStart=" + spec.execStart + "\n";
    // Without wantedBy the unit gets no [Install] section, and systemd then has nothing to enable
    // it by.
    if (!spec.wantedBy.empty()) text += "\n[Install]\nWantedBy=" + join(spec.wantedBy, ' ') + "\n";
    return text;
}

namespace {
// Writes the unit and, when it is enabled, the links that systemctl --user enable would make:
// sync.service wanted by default.target gets default.target.wants/sync.service. The links go to
// the user's folder for vendor units too. They follow wantedBy even when the text comes from
// contents, and an empty wantedBy leaves an enabled unit without links.
std::string unitIn(const FakeLinux& tree, const std::string& folder, const UserUnitSpec& spec) {
    if (spec.name.empty()) throw std::invalid_argument("a unit has a name");
    std::string path = tree.file(folder + "/" + spec.name, FakeLinux::userUnitText(spec));
    if (spec.enabled) {
        for (const auto& target : spec.wantedBy) {
            tree.symlink(path, tree.userUnitsFolder() + "/" + target + ".wants/" + spec.name);
        }
    }
    return path;
}
}  // namespace

std::string FakeLinux::userUnit(const UserUnitSpec& spec) const { return unitIn(*this, userUnitsFolder(), spec); }
std::string FakeLinux::vendorUserUnit(const UserUnitSpec& spec) const {
    return unitIn(*this, vendorUnitsFolder(), spec);
}

// ---- cron ----

std::string FakeLinux::crontabFolder() const { return system("/var/spool/cron/crontabs"); }
std::string FakeLinux::crontab(std::string_view table) const {
    // The file is named after the user and replaced on each call, so a table must be passed
    // complete.
    return writeFile(crontabFolder() + "/" + user_, table, 0600);
}

// ---- Browser profiles ----

const std::vector<std::string>& FakeLinux::firefoxProfileFiles() {
    // Paths relative to the profile folder; those with a slash get their subfolder when the file
    // is written.
    static const std::vector<std::string> files{
        "cookies.sqlite", "places.sqlite",      "formhistory.sqlite", "logins.json",
        "key4.db",        "prefs.js",           "downloads.json",     "sessionstore-backups/recovery.jsonlz4",
        "times.json",     "cache2/entries/0A1B"};
    return files;
}

const std::vector<std::string>& FakeLinux::chromiumProfileFiles() {
    // "Preferences" has to stay in this list, because chromiumProfileIn recognises profile folders
    // by that file when it writes Local State.
    static const std::vector<std::string> files{"Cookies",    "Network/Cookies", "History",
                                                "Login Data", "Web Data",        "Preferences",
                                                "Bookmarks",  "Favicons",        "Sessions/Session_13370000000000000"};
    return files;
}

std::string FakeLinux::firefoxFolder() const {
    return firefoxInConfigFolder_ ? configHome() + "/mozilla/firefox" : inHome(".mozilla/firefox");
}

std::string FakeLinux::firefoxProfile(const std::string& name, bool isDefault) const {
    return firefoxProfileIn(firefoxFolder(), name, isDefault);
}

std::string FakeLinux::firefoxProfileIn(const std::string& base, const std::string& name, bool isDefault) const {
    // profiles.ini stores this path relative to its own folder, which is what IsRelative=1 says.
    const std::string relative = profileSalt(name) + "." + name;
    std::string profile = folder(base + "/" + relative, 0700);
    for (const auto& child : firefoxProfileFiles()) {
        // These two files get contents that can be parsed. The others hold the profile name and
        // their own path as plain text, so they differ between profiles but are not real
        // databases.
        if (child == "prefs.js") {
            file(profile + "/" + child, "user_pref(\"browser.startup.page\", 3);\n", 0600);
        } else if (child == "downloads.json") {
            file(profile + "/" + child, "{\"list\":[]}", 0600);
        } else {
            file(profile + "/" + child, name + " " + child, 0600);
        }
    }

    const std::string ini = base + "/profiles.ini";
    // Earlier profiles are kept by reading the file back, adding a section and writing it all
    // again. The number of sections present is the next index: none gives Profile0, two give
    // Profile2.
    std::string text = exists(ini) ? readFile(ini) : "[General]\nStartWithLastProfile=1\nVersion=2\n";
    std::size_t count = 0;
    for (std::size_t at = text.find("[Profile"); at != std::string::npos; at = text.find("[Profile", at + 1)) ++count;
    text += "\n[Profile" + std::to_string(count) + "]\nName=" + name + "\nIsRelative=1\nPath=" + relative + "\n";
    if (isDefault) text += "Default=1\n";
    file(ini, text);
    // installs.ini is written whole, so it names the profile that was last added as default.
    if (isDefault) file(base + "/installs.ini", "[3B6073811A6ABF12]\nDefault=" + relative + "\nLocked=1\n");
    return profile;
}

std::string FakeLinux::chromiumProfile(const std::string& browserFolder, const std::string& profile) const {
    return chromiumProfileIn(configHome() + "/" + browserFolder, profile);
}

std::string FakeLinux::chromiumProfileIn(const std::string& userDataFolder, const std::string& profile) const {
    const std::string userData = folder(userDataFolder, 0700);
    std::string path = folder(userData + "/" + profile, 0700);
    for (const auto& child : chromiumProfileFiles()) {
        file(path + "/" + child, child == "Preferences" ? std::string("{}") : profile + " " + child, 0600);
    }

    // Local State names every profile folder that has Preferences.
    std::string cache;
    // The whole folder is scanned, not just the new profile, because Local State is rewritten from
    // scratch and would otherwise lose the profiles of earlier calls. Their order is whatever
    // readdir gives.
    if (DIR* dir = ::opendir(userData.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            // Plain files such as Local State drop out here too, since no path can continue below
            // a file.
            if (child == "." || child == ".." || !exists(userData + "/" + child + "/Preferences")) continue;
            if (!cache.empty()) cache += ",";
            cache += "\"" + child + "\":{\"name\":\"" + child + "\"}";
        }
        ::closedir(dir);
    }
    // last_used names the profile of the latest call.
    file(userData + "/Local State", "{\"profile\":{\"info_cache\":{" + cache + "},\"last_used\":\"" + profile + "\"}}",
         0600);
    return path;
}

std::string FakeLinux::firefoxLockFiles(const std::string& profile, pid_t pid, const std::string& address) const {
    file(profile + "/.parentlock", {}, 0644);
    // The link's target is information, not a path: the address, then ":+" and the pid, read with
    // readlink. A second call for the same profile ends in fail(), as the link is already there.
    return symlink(address + ":+" + std::to_string(pid), profile + "/lock");
}

std::string FakeLinux::chromiumSingletonLock(const std::string& userDataFolder, const std::string& host,
                                             pid_t pid) const {
    // The host may itself hold dashes: "my-pc" and 1234 give "my-pc-1234", so the pid is what
    // follows the last one.
    return symlink(host + "-" + std::to_string(pid), userDataFolder + "/SingletonLock");
}

// ---- AppImage ----

AppImageMount FakeLinux::appImage(const std::string& name, const std::string& command,
                                  const std::optional<std::string>& inFolder, const std::string& suffix) const {
    // Makes three things that belong together: the image file, a folder with what the mounted
    // image would show, and the mountinfo line that ties the two. Nothing is really mounted.
    AppImageMount made;
    const std::string imageName = name + "-x86_64.AppImage";
    made.image = folder(inFolder.value_or(inHome("Applications"))) + "/" + imageName;
    // An ELF header's first bytes, then the type-2 magic "AI\x02" at offset 8.
    std::string header(
        "\x7f"
        "ELF\x02\x01\x01\x00"
        "AI\x02",
        11);
    // The length 11 is passed above because the bytes include a zero, where a plain C string would
    // end. "\x7f" stands in a literal of its own, or the E of ELF would be read as another hex
    // digit.
    header.resize(64, '\0');
    writeFile(made.image, header + "squashfs image follows", 0755);

    // The suffix keeps two mounts of images with the same name apart.
    made.mountPoint = folder(system("/tmp/.mount_" + name + suffix), 0755);
    made.executable = program(made.mountPoint + "/usr/bin/" + command);
    // AppRun finds the program from its own location, so it works from inside the tree as well.
    program(made.mountPoint + "/AppRun", "#!/bin/sh\nexec \"$(dirname \"$0\")/usr/bin/" + command + "\" \"$@\"\n");
    desktopEntryIn(made.mountPoint, DesktopEntrySpec{.id = command, .name = name, .exec = command, .icon = command});
    file(made.mountPoint + "/.DirIcon", "icon");

    // Mount 91 has mount 26 as its parent. After the " - " come the type, the source and the
    // options. Type and source carry the image's file name without its folder, so the line alone
    // does not tell where the image lies.
    made.mountInfoLine = "91 26 0:61 / " + mountInfoEscaped(made.mountPoint) +
                         " ro,nosuid,nodev,relatime shared:301 - fuse." + mountInfoEscaped(imageName) + " " +
                         mountInfoEscaped(imageName) + " ro,user_id=" + std::to_string(::getuid()) +
                         ",group_id=" + std::to_string(::getgid()) + "\n";
    // Appends, so the base mounts and the lines of earlier images stay.
    writeFile(mountInfo(), made.mountInfoLine, 0644, true);
    return made;
}

std::string FakeLinux::mountInfo() const { return system("/proc/self/mountinfo"); }

// ---- Flatpak ----

std::string FakeLinux::flatpakInstallation(bool user) const {
    return user ? dataHome() + "/flatpak" : system("/var/lib/flatpak");
}

FlatpakApp FakeLinux::flatpakApp(const FlatpakAppSpec& spec) const {
    if (spec.id.empty() || spec.command.empty())
        throw std::invalid_argument("a Flatpak application has an id and a command");
    FlatpakApp made;
    made.installation = flatpakInstallation(spec.user);
    const std::string appFolder = made.installation + "/app/" + spec.id;
    made.deploy = folder(appFolder + "/" + spec.arch + "/" + spec.branch + "/" + spec.commit);
    // Together the two links make current/active lead to the deployed commit: current gives
    // arch/branch, and active there gives the commit. Both links must be new, so a second call for
    // the same id in the same installation ends in fail().
    symlink(spec.commit, appFolder + "/" + spec.arch + "/" + spec.branch + "/active");
    symlink(spec.arch + "/" + spec.branch, appFolder + "/current");
    made.metadata =
        file(made.deploy + "/metadata", "[Application]\nname=" + spec.id + "\nruntime=" + spec.runtime +
                                            "\ncommand=" + spec.command + "\n\n[Context]\nshared=network;ipc;\n");
    made.program = program(made.deploy + "/files/bin/" + spec.command);
    const std::string icon = spec.icon.empty() ? spec.id : spec.icon;
    // Exec names /usr/bin/flatpak as a real system would, without the root of the tree in front.
    const std::string exported =
        desktopEntryIn(made.deploy + "/export/share/applications",
                       DesktopEntrySpec{.id = spec.id,
                                        .name = spec.name,
                                        .exec = "/usr/bin/flatpak run --branch=" + spec.branch +
                                                " --arch=" + spec.arch + " --command=" + spec.command + " " + spec.id,
                                        .icon = icon,
                                        .extra = {{"X-Flatpak", spec.id}}});
    // A relative target counts from the folder of the link. Three steps up from
    // exports/share/applications is the installation, and the path goes down from there through
    // current and active to the entry in the deploy folder.
    made.exportedEntry =
        symlink("../../../app/" + spec.id + "/current/active/export/share/applications/" + baseName(exported),
                made.installation + "/exports/share/applications/" + baseName(exported));
    return made;
}

std::string FakeLinux::flatpakAppData(const std::string& id) const {
    std::string data = folder(inHome(".var/app/" + id), 0755);
    for (const char* child : {"config", "data", "cache"}) folder(data + "/" + child, 0755);
    return data;
}

std::string FakeLinux::flatpakInstance(const FlatpakAppSpec& spec, pid_t pid, const std::string& instance) const {
    std::string instanceFolder = folder(runtimeDir() + "/.flatpak/" + instance, 0755);
    // Built from the same fields and layout as in flatpakApp but not created here, so app-path
    // leads to existing files only when flatpakApp was called with a matching spec.
    const std::string deploy =
        flatpakInstallation(spec.user) + "/app/" + spec.id + "/" + spec.arch + "/" + spec.branch + "/" + spec.commit;
    file(instanceFolder + "/info", "[Application]\nname=" + spec.id + "\nruntime=runtime/" + spec.runtime +
                                       "\n\n[Instance]\ninstance-id=" + instance + "\napp-path=" + deploy +
                                       "/files\napp-commit=" + spec.commit + "\nbranch=" + spec.branch +
                                       "\narch=" + spec.arch + "\nflatpak-version=1.14.4\n");
    file(instanceFolder + "/pid", std::to_string(pid));
    // The same pid stands here and in the pid file, so readers of either find the same process.
    file(instanceFolder + "/bwrapinfo.json", "{\n    \"child-pid\": " + std::to_string(pid) + "\n}\n");
    return instanceFolder;
}

// ---- dpkg ----

std::string FakeLinux::dpkgDatabase() const { return system("/var/lib/dpkg"); }

std::string FakeLinux::debPackage(const DebPackageSpec& spec) const {
    if (spec.name.empty()) throw std::invalid_argument("a package has a name");
    // File lists made by dpkg start with "/." for the root folder.
    std::vector<std::string> listed{"/."};
    std::string digests;
    for (const auto& entry : spec.files) {
        if (entry.path.empty() || entry.path.front() != '/') throw std::invalid_argument("package paths are absolute");
        // Each parent folder is listed once, before what it holds.
        for (auto slash = entry.path.find('/', 1); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            // For /usr/bin/tool this adds /usr and /usr/bin; a folder already listed for an
            // earlier file is skipped.
            const std::string parent = entry.path.substr(0, slash);
            if (std::find(listed.begin(), listed.end(), parent) == listed.end()) listed.push_back(parent);
        }
        listed.push_back(entry.path);
        // The file is written inside the tree, while the list keeps the path as an installed
        // system would see it.
        writeFile(system(entry.path), entry.contents, entry.mode);
        // A file without a recorded digest is still written and listed; it is only left out of
        // md5sums.
        if (!entry.recordDigest) continue;
        const auto recorded = spec.recordedDigests.find(entry.path);
        // A digest from recordedDigests wins over the real one, which makes the file look changed
        // since installation. Each line has the digest, two spaces and the path without its
        // leading slash.
        digests += (recorded != spec.recordedDigests.end() ? recorded->second : md5Hex(entry.contents)) + "  " +
                   entry.path.substr(1) + "\n";
    }
    // infoName lets the file names differ from the package name, as dpkg does with name:amd64 for
    // some multi-arch packages.
    const std::string info = dpkgDatabase() + "/info/" + (spec.infoName.empty() ? spec.name : spec.infoName);
    file(info + ".md5sums", digests);
    // Appended, so packages add up over calls. The empty line at the end closes the stanza;
    // without it the next package would run into this one.
    writeFile(dpkgDatabase() + "/status",
              "Package: " + spec.name + "\nStatus: " + spec.status + "\nPriority: optional\nSection: misc\n" +
                  (spec.installedKiB > 0 ? "Installed-Size: " + std::to_string(spec.installedKiB) + "\n" : "") +
                  "Maintainer: Test Packager <packager@example.org>\nArchitecture: " + spec.architecture +
                  "\nVersion: " + spec.version + "\nDescription: " + spec.name + " for tests\n\n",
              0644, true);
    return file(info + ".list", join(listed, '\n') + "\n");
}

}  // namespace sorvanto::testsupport
