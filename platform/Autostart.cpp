/*
 * Reads, writes and switches what a session starts at login, which is either an entry file or a
 * login script. For entries, read parses a file into raw lines and a map of values, and
 * setSwitchedOff rebuilds the file from those lines, so comments and unrelated keys survive. For
 * scripts, the position of their folder in scriptFolders decides between changing execute bits and
 * renaming. Both script switches open the folder first and reach the script by name inside it.
 * Nothing is remembered between calls, so the caller keeps the mode switchScriptOff returns for
 * switchScriptOn.
 */
#include "platform/Autostart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/BaseFolders.h"
#include "platform/Descriptor.h"
#include "platform/DesktopEntry.h"
#include "platform/ErrorText.h"
#include "platform/KeyFile.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"

namespace sorvanto::platform::Autostart {

namespace {

constexpr std::size_t kEntryLimit = 65536;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives full paths in the order readdir yields them, unsorted. A folder that cannot be opened
// looks the same as an empty one, so list tests access before calling this.
std::vector<std::string> children(const std::string& folder) {
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), ::closedir);
    if (!stream) return found;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        found.push_back(PathText::appendingComponent(folder, name));
    }
    return found;
}

// The file's bytes when it is a regular file of at most kEntryLimit bytes. A link is read through,
// as the session reads it: the path is first taken without opening what it names (a link to a
// device or a pipe is never opened), then the regular file found there is opened for reading.
std::optional<std::string> readSmall(const std::string& path) {
    // O_PATH yields a descriptor that only locates the file: fstat works on it, but no device or
    // pipe is opened.
    const Descriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (!located || ::fstat(located.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kEntryLimit))
        return std::nullopt;
    // Going through the descriptor's /proc entry reaches the inode just checked, even if the path
    // has been given to another file since.
    const std::string reopened = "/proc/self/fd/" + std::to_string(located.get());
    const Descriptor file(::open(reopened.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
        return std::nullopt;
    std::string bytes;
    char buffer[8192];
    ssize_t got = 0;
    // The limit is tested again here because the file may grow after its size was taken.
    while ((got = ::read(file.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kEntryLimit) return std::nullopt;
    }
    if (got < 0) return std::nullopt;
    return bytes;
}

// A desktop-entry string value with its escapes (\s, \n, \t, \r, \\) undone.
std::string unescaped(const std::string& value) {
    std::string result;
    for (std::size_t at = 0; at < value.size(); ++at) {
        // A backslash that ends the value has nothing to escape and is kept. A backslash before an
        // unlisted character is dropped, so "\x" gives "x".
        if (value[at] != '\\' || at + 1 == value.size()) {
            result += value[at];
            continue;
        }
        const char next = value[++at];
        result += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return result;
}

// A path as one quoted argument of an Exec line, written as a desktop-entry string value. A "%"
// stays as it is: inside quotes the session reads it as written.
std::string execQuoted(const std::string& path) {
    std::string argument = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
        argument += c;
    }
    argument += '"';
    // The second layer doubles each backslash, which unescaped later halves again. For /opt/a$b
    // the argument is "/opt/a\$b" and the stored value "/opt/a\\$b"; a backslash in the path
    // itself ends up as four.
    std::string value;
    for (char c : argument) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

}  // namespace

std::optional<std::string> entryFileText(const std::string& file) { return readSmall(file); }

std::string userFolder(const std::string& home) { return BaseFolders::of(home).autostart(); }

std::string systemFolder() { return SystemPaths::current().resolve("/etc/xdg/autostart"); }

std::vector<std::string> scriptFolders(const std::string& home) {
    const std::string config = BaseFolders::of(home).config;
    // The order is a contract: scripts, scriptMode and both switch functions take index 1 as the
    // sourced folder.
    return {config + "/autostart-scripts", config + "/plasma-workspace/env", config + "/plasma-workspace/shutdown"};
}

std::string Entry::value(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// A missing key reads as "" and matches neither test, so an entry with neither key counts as
// switched on. The comparison is exact: "True" does not count.
bool Entry::switchedOff() const { return value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false"; }

// A program named with a slash is returned as written, without checking that it exists; only a
// bare name is looked up.
std::string Entry::program(const std::string& searchPath) const {
    const std::string exec = value("Exec");
    const auto words = DesktopEntry::execArguments(exec);
    const auto named = words ? KeyFile::programOf(*words) : std::nullopt;
    if (!named || named->empty()) return "";
    if (named->find('/') != std::string::npos) return *named;
    return DesktopEntry::findProgram(*named, searchPath).value_or(*named);
}

std::optional<Entry> read(const std::string& file) {
    const auto bytes = readSmall(file);
    if (!bytes) return std::nullopt;
    Entry entry;
    entry.file = file;
    std::string group;
    std::size_t start = 0;
    // The loop also runs once with start at the end of the text. After a final newline that pass
    // yields an empty line, which the test below drops: "a\n" gives one line, "a\n\nb" three.
    while (start <= bytes->size()) {
        const std::size_t end = std::min(bytes->find('\n', start), bytes->size());
        std::string line = bytes->substr(start, end - start);
        // The carriage return is gone from the stored lines too, so a file written back by
        // setSwitchedOff has plain newlines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (end < bytes->size() || !line.empty()) entry.lines.push_back(line);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
        } else if (group == "Desktop Entry" && !line.empty() && line.front() != '#') {
            if (const auto equals = line.find('='); equals != std::string::npos) {
                std::string key = line.substr(0, equals);
                while (!key.empty() && key.back() == ' ') key.pop_back();
                std::string value = line.substr(equals + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // emplace does not overwrite, so the first of several equal keys wins.
                entry.values.emplace(key, unescaped(value));
            }
        }
        start = end + 1;
    }
    // Checked after the whole file is parsed, since Type may stand anywhere in the group; a file
    // without it is refused as well.
    if (entry.value("Type") != "Application") return std::nullopt;
    return entry;
}

std::optional<std::vector<Entry>> list(const std::string& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::vector<Entry>{};
    // lstat does not follow links, so a folder that is itself a link gives nothing rather than an
    // empty list.
    if (!S_ISDIR(status.st_mode) || ::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    std::vector<Entry> entries;
    for (const auto& file : children(folder)) {
        const std::string name = PathText::lastComponent(file);
        // ".desktop" is eight characters long, so a file with only that as its name is skipped.
        if (name.size() <= 8 || !endsWith(name, ".desktop")) continue;
        if (auto entry = read(file)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// The whole file is rebuilt from entry.lines, so the entry should be freshly read. A matching
// Hidden line is replaced in place when switching off and dropped when switching on; further ones
// are dropped too. Without one, the new line goes at the end of the group: with "[Desktop Entry]",
// "Exec=a", "[Desktop Action x]", it lands just before the last header.
void setSwitchedOff(const Entry& entry, bool off) {
    std::string text;
    bool inGroup = false;
    bool written = false;
    for (const auto& line : entry.lines) {
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            if (inGroup && !written) {
                text += off ? "Hidden=true\n" : "";
                written = true;
            }
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && (startsWith(line, "Hidden=") || startsWith(line, "Hidden ="))) {
            if (!written && off) text += "Hidden=true\n";
            written = true;
            continue;
        }
        text += line + "\n";
    }
    // Covers a group that runs to the end of the file, where no following header triggers the
    // insertion above.
    if (inGroup && !written && off) text += "Hidden=true\n";
    AtomicFile::write(entry.file, text, 0644);
}

bool create(const std::string& file, const std::string& text) {
    ::mkdir(PathText::deletingLastComponent(file).c_str(), 0700);
    // O_EXCL makes the test for an existing file and the creation one step, and it also refuses a
    // link at that name. The mkdir result is not needed: if the folder is still missing, this open
    // fails.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool complete = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return complete;
}

std::string entryText(const std::string& name, const std::string& program) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + execQuoted(program) + "\n";
}

std::vector<std::string> scripts(const std::string& home) {
    std::vector<std::string> found;
    const auto folders = scriptFolders(home);
    for (std::size_t at = 0; at < folders.size(); ++at) {
        // The session sources the "*.sh" files of its environment folder and runs the
        // executable files of the others.
        const bool sourced = at == 1;
        for (const auto& file : children(folders[at])) {
            struct stat status {};
            if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            // One execute bit out of three is enough: 0744 is listed, 0644 is not.
            if (sourced ? !endsWith(file, ".sh") : (status.st_mode & 0111) == 0) continue;
            found.push_back(file);
        }
    }
    return found;
}

}  // namespace sorvanto::platform::Autostart

namespace sorvanto::platform::Autostart {

namespace {

// With this suffix the name no longer ends in ".sh", so scripts stops listing the file as well.
constexpr const char* kSwitchedOffSuffix = ".disabled";

// Which script folder of the home `script` lies directly in: 0 login, 1 environment, 2 shutdown.
std::optional<std::size_t> folderOf(const std::string& home, const std::string& script) {
    // The comparison is textual: the path must be spelled as scriptFolders builds it, and a script
    // in a subfolder matches nothing. The file need not exist.
    const std::string folder = PathText::deletingLastComponent(script);
    const std::string name = PathText::lastComponent(script);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto folders = scriptFolders(home);
    for (std::size_t at = 0; at < folders.size(); ++at) {
        if (folders[at] == folder) return at;
    }
    return std::nullopt;
}

[[noreturn]] void refuse(const std::string& script, const std::string& reason) {
    throw ScriptSwitchError(PathText::lastComponent(script) + ": " + reason);
}

[[noreturn]] void refuseErrno(const std::string& script, int error) { refuse(script, errorText(error)); }

// The folder of a script, opened without following a link in its last component.
Descriptor openFolder(const std::string& script) {
    // Later opens and renames go through this descriptor, so they stay in the same folder even if
    // its path is changed meanwhile.
    Descriptor folder(
        ::open(PathText::deletingLastComponent(script).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) refuseErrno(script, errno);
    return folder;
}

// The script itself, a regular file opened in its folder without following a link.
Descriptor openScript(int folder, const std::string& name, const std::string& script, struct stat& status) {
    // O_NONBLOCK keeps the open from waiting on a pipe, which the regular-file test then refuses.
    // With O_NOFOLLOW a link fails with ELOOP, reported as EINVAL.
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) refuseErrno(script, errno == ELOOP ? EINVAL : errno);
    if (::fstat(file.get(), &status) != 0) refuseErrno(script, errno);
    if (!S_ISREG(status.st_mode)) refuse(script, tr("it is not a regular file."));
    return file;
}

// The kernel refuses an existing target with EEXIST in the same step as the rename, leaving no gap
// between a check and the move. Callers read errno right after a false result.
bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
    return ::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

bool isScript(const std::string& home, const std::string& script) { return folderOf(home, script).has_value(); }

// Uses the same 07777 mask as switchScriptOff, so the result can be passed there as expectedMode.
std::optional<unsigned> scriptMode(const std::string& home, const std::string& script) {
    const auto folder = folderOf(home, script);
    if (!folder || *folder == 1) return std::nullopt;
    struct stat status {};
    if (::lstat(script.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<unsigned>(status.st_mode & 07777);
}

unsigned switchScriptOff(const std::string& home, const std::string& script, std::optional<unsigned> expectedMode) {
    const auto which = folderOf(home, script);
    if (!which) refuse(script, tr("it is not in a folder of login scripts."));
    const std::string name = PathText::lastComponent(script);
    const Descriptor folder = openFolder(script);
    struct stat status {};
    const Descriptor file = openScript(folder.get(), name, script, status);
    const auto mode = static_cast<unsigned>(status.st_mode & 07777);
    if (*which == 1) {
        // Sourced while its name ends in ".sh": another name keeps it out of the session.
        if (!renameNoReplace(folder.get(), name, name + kSwitchedOffSuffix)) {
            if (errno == EEXIST) {
                std::string text = tr("a file named %1 is already in its folder.");
                // Translations must keep "%1": replace throws std::out_of_range when find does not
                // find it.
                text.replace(text.find("%1"), 2, name + kSwitchedOffSuffix);
                refuse(script, text);
            }
            refuseErrno(script, errno);
        }
        struct stat moved {};
        // The rename went by name while status describes the opened file; equal device and inode
        // numbers show that both were the same file. On a mismatch the rename is not undone.
        if (::fstatat(folder.get(), (name + kSwitchedOffSuffix).c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
            moved.st_dev != status.st_dev || moved.st_ino != status.st_ino) {
            refuse(script, tr("it was renamed, but the renamed file is not the script any more."));
        }
        return mode;
    }
    if (expectedMode && *expectedMode != mode) refuse(script, tr("it changed since the scan. Scan again."));
    if ((mode & 0111) == 0) refuse(script, tr("it is already not executable, so it does not run."));
    // Clears all three execute bits and leaves the rest: 0755 becomes 0644, 0700 becomes 0600.
    // Working on the descriptor changes the file that was checked, whatever now has its name.
    if (::fchmod(file.get(), static_cast<mode_t>(mode & ~0111u)) != 0) refuseErrno(script, errno);
    struct stat after {};
    // Read back because a file system may accept the change without keeping it.
    if (::fstat(file.get(), &after) != 0 || (after.st_mode & 0111) != 0) {
        refuse(script, tr("its execute permission could not be taken away."));
    }
    return mode;
}

// The path is the script's original one for every folder; the suffix of a renamed script is added
// here.
void switchScriptOn(const std::string& home, const std::string& script, std::optional<unsigned> mode) {
    const auto which = folderOf(home, script);
    if (!which) refuse(script, tr("it is not in a folder of login scripts."));
    const std::string name = PathText::lastComponent(script);
    const Descriptor folder = openFolder(script);
    struct stat status {};
    if (*which == 1) {
        const std::string off = name + kSwitchedOffSuffix;
        // Opened only for its checks: this throws when the switched-off file is missing, a link or
        // not regular.
        openScript(folder.get(), off, script, status);
        if (!renameNoReplace(folder.get(), off, name)) {
            if (errno == EEXIST) refuse(script, tr("another file with its name is already in its folder."));
            refuseErrno(script, errno);
        }
        return;
    }
    const Descriptor file = openScript(folder.get(), name, script, status);
    if ((status.st_mode & 0111) != 0) refuse(script, tr("it is already executable."));
    // Without a saved mode, those who may read the script may run it again.
    const unsigned current = status.st_mode & 07777;
    // Shifting the read bits right by two puts them on the execute bits: 0644 gives 0755, 0640
    // gives 0750, 0600 gives 0700.
    const unsigned wanted = mode ? (*mode & 07777) : (current | ((current & 0444) >> 2));
    if ((wanted & 0111) == 0) refuse(script, tr("its saved mode would not let it run."));
    if (::fchmod(file.get(), static_cast<mode_t>(wanted)) != 0) refuseErrno(script, errno);
    struct stat after {};
    // All permission bits are compared, not just the execute ones, since the kernel can drop the
    // set-group-ID bit without an error.
    if (::fstat(file.get(), &after) != 0 || (after.st_mode & 07777) != wanted) {
        refuse(script, tr("its execute permission could not be given back."));
    }
}

}  // namespace sorvanto::platform::Autostart
