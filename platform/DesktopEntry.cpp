/*
 * Finds desktop entry files, parses them into Entry values and answers what an entry starts and
 * which icon file it shows. installedApplications walks the applications folders in precedence
 * order through collect, which hands each file's text to parse, and keeps the first entry seen for
 * each id. The remaining functions work on the strings of an entry: execArguments splits Exec into
 * words, findProgram looks a program up in a search path, programs joins the two, and iconFile
 * looks in the icon folders. Unreadable or malformed input gives an empty optional or is skipped,
 * so one bad file does not stop a listing. Nothing is cached between calls; the environment is
 * read again each time.
 */
#include "platform/DesktopEntry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/Descriptor.h"
#include "platform/BaseFolders.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::DesktopEntry {

namespace {

// 262144 bytes. A file of exactly this size is still read; one byte more and readSmall gives
// nothing rather than a truncated text.
constexpr std::size_t kEntryLimit = std::size_t{256} * 1024;
// Deep enough for the vendor subfolders entries use; a loop of links cannot recurse further.
constexpr int kFolderDepth = 8;

// A string value with its escapes (\s, \n, \t, \r, \\) undone.
std::string unescaped(const std::string& value) {
    std::string result;
    for (std::size_t at = 0; at < value.size(); ++at) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[at] != '\\' || at + 1 == value.size()) {
            result += value[at];
            continue;
        }
        // Both characters are consumed at once, so two backslashes followed by n give a backslash
        // and the letter n, not a line break. An unknown escape loses its backslash and keeps the
        // character.
        const char next = value[++at];
        result += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return result;
}

// Strips spaces and tabs only, at both ends; the carriage return of a CRLF file is taken off by
// parse beforehand.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}

// Exactly the lowercase word counts: "True", "1" and a missing key are all false.
bool isTrue(const std::map<std::string, std::string>& values, const char* key) {
    const auto found = values.find(key);
    return found != values.end() && found->second == "true";
}

// The keys Name[...] is looked up under for a locale, best first (the desktop-entry standard's order).
std::vector<std::string> localeKeys(const std::string& locale) {
    // Example: "sr_RS.UTF-8@latin" splits into language sr, country RS and modifier latin, and
    // gives sr_RS@latin, sr_RS, sr@latin, sr.
    std::string lang = locale;
    std::string modifier;
    if (const auto at = lang.find('@'); at != std::string::npos) {
        modifier = lang.substr(at + 1);
        // The modifier has to be cut off before the encoding: erasing from the dot first would
        // take the "@" part along with it.
        lang.erase(at);
    }
    if (const auto dot = lang.find('.'); dot != std::string::npos) lang.erase(dot);
    std::string country;
    if (const auto underscore = lang.find('_'); underscore != std::string::npos) {
        country = lang.substr(underscore + 1);
        lang.erase(underscore);
    }
    // These locales ask for no translation; with no keys, parse keeps the plain Name.
    if (lang.empty() || lang == "C" || lang == "POSIX") return {};
    std::vector<std::string> keys;
    if (!country.empty() && !modifier.empty()) keys.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty()) keys.push_back(lang + "_" + country);
    if (!modifier.empty()) keys.push_back(lang + "@" + modifier);
    keys.push_back(lang);
    return keys;
}

// Reads a whole regular file of at most kEntryLimit bytes, or nothing. O_NONBLOCK keeps the open
// from hanging on a FIFO that has no writer; the type is then checked on the open descriptor, so
// it is the type of the very file being read.
std::optional<std::string> readSmall(int dirfd, const char* name) {
    // Entries may be links (Flatpak exports its applications' entries as links); what they
    // reach must be a regular file.
    Descriptor fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kEntryLimit)) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size from fstat was only a snapshot; a file that grows while it is read is still
        // held to the limit.
        if (bytes.size() > kEntryLimit) return std::nullopt;
    }
    return bytes;
}

std::vector<std::string> splitPath(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // The comparison includes the end so that a trailing colon yields its empty last part: "/a:"
    // gives "/a" and "". An empty list gives one empty part, which findProgram skips.
    while (begin <= list.size()) {
        const std::size_t end = std::min(list.find(':', begin), list.size());
        parts.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// realpath needs every component of the path to exist, so this also tells a missing file from a
// present one.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

// Every .desktop file below `folder`, with the id its place gives it.
void collect(const std::string& folder, const std::string& prefix, int depth, const std::string& locale,
             std::vector<Entry>& found) {
    if (depth > kFolderDepth) return;
    Descriptor dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) return;
    // The stream takes over the descriptor it is given and closes it in closedir. A duplicate is
    // handed over because dirfd is still needed below for fstatat and readSmall.
    DIR* stream = ::fdopendir(::dup(dirfd.get()));
    if (!stream) return;
    std::vector<std::string> names;
    while (const dirent* child = ::readdir(stream)) {
        const std::string name = child->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    // readdir gives no fixed order. Sorting makes the result repeatable, which matters when two
    // files share an id: for a/b.desktop and a-b.desktop, both "a-b", the subfolder "a" sorts
    // first and its entry is the one installedApplications keeps.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat status {};
        // Subfolders may be links (a packaging layout); the entry files themselves are not followed.
        if (::fstatat(dirfd.get(), name.c_str(), &status, 0) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            // The folder becomes part of the id: kde/foo.desktop below the top folder gets the id
            // "kde-foo".
            collect(folder + "/" + name, prefix + name + "-", depth + 1, locale, found);
            continue;
        }
        // Eight is the length of ".desktop"; a file with just that name would have an empty id.
        if (!name.ends_with(".desktop") || name.size() == 8) continue;
        const auto text = readSmall(dirfd.get(), name.c_str());
        if (!text) continue;
        auto entry = parse(*text, locale);
        if (!entry) continue;
        entry->id = prefix + name.substr(0, name.size() - 8);
        entry->path = folder + "/" + name;
        found.push_back(std::move(*entry));
    }
}

}  // namespace

// Fills an Entry from the file's text; id and path are left to the caller, as the text does not
// hold them. Lines outside the first [Desktop Entry] group, comments and lines without "=" are
// passed over, and a text without that group gives nothing.
std::optional<Entry> parse(const std::string& text, const std::string& locale) {
    Entry entry;
    bool seen = false;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Without this a CRLF file would fail to match the group header, and "true" would not
        // compare equal in isTrue.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string bare = trimmed(line);
        if (bare.empty() || bare.front() == '#') continue;
        if (bare.front() == '[' && bare.back() == ']') {
            // Only the first [Desktop Entry] group counts; a repeated one is not read again.
            inGroup = bare == "[Desktop Entry]" && !seen;
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        // The first of two equal keys wins.
        if (key.empty() || entry.values.count(key)) continue;
        // Trimming comes before unescaping so that a leading or trailing space written as \s
        // survives.
        entry.values.emplace(key, unescaped(trimmed(line.substr(equals + 1))));
    }
    if (!seen) return std::nullopt;
    const auto value = [&](const std::string& key) {
        const auto found = entry.values.find(key);
        return found == entry.values.end() ? std::string() : found->second;
    };
    entry.type = value("Type");
    entry.name = value("Name");
    // The keys come best first, so the first translation present replaces the plain Name.
    for (const auto& key : localeKeys(locale)) {
        if (const auto found = entry.values.find("Name[" + key + "]"); found != entry.values.end()) {
            entry.name = found->second;
            break;
        }
    }
    entry.icon = value("Icon");
    entry.exec = value("Exec");
    // A TryExec key with an empty value still sets the optional, whereas an empty X-Flatpak below
    // leaves flatpakID unset.
    if (entry.values.count("TryExec")) entry.tryExec = value("TryExec");
    entry.noDisplay = isTrue(entry.values, "NoDisplay");
    entry.hidden = isTrue(entry.values, "Hidden");
    if (!value("X-Flatpak").empty()) entry.flatpakID = value("X-Flatpak");
    return entry;
}

// Reads a single entry by path. Its id stays as parse leaves it, since the id depends on which
// applications folder the file is counted from.
std::optional<Entry> read(const std::string& path, const std::string& locale) {
    const auto text = readSmall(AT_FDCWD, path.c_str());
    if (!text) return std::nullopt;
    auto entry = parse(*text, locale);
    if (entry) entry->path = path;
    return entry;
}

// The first variable that is set and not empty decides: with LC_ALL="" and LANG=de_DE.UTF-8 the
// result is de_DE.UTF-8.
std::string currentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

// The session's own data folder comes first, so that its entries take precedence in
// installedApplications. Folders are compared as text, so two spellings of one folder both stay.
std::vector<std::string> applicationsFolders() {
    std::vector<std::string> folders = {BaseFolders::ofSession().data + "/applications"};
    for (const auto& dir : BaseFolders::systemData()) folders.push_back(dir + "/applications");
    // The same folder twice adds nothing the first did not.
    std::vector<std::string> unique;
    for (const auto& folder : folders) {
        if (std::find(unique.begin(), unique.end(), folder) == unique.end()) unique.push_back(folder);
    }
    return unique;
}

std::vector<Entry> installedApplications(const std::vector<std::string>& folders) {
    const std::string locale = currentLocale();
    std::set<std::string> taken;
    std::vector<Entry> applications;
    for (const auto& folder : folders) {
        std::vector<Entry> found;
        collect(folder, "", 0, locale, found);
        for (auto& entry : found) {
            // The id is taken before the entry is judged. A Hidden entry, or one of another type,
            // in an earlier folder therefore masks the same id in later folders; swapping these
            // two checks would bring the masked application back. NoDisplay entries stay in the
            // result for the caller to judge.
            if (!taken.insert(entry.id).second) continue;
            if (entry.hidden || entry.type != "Application") continue;
            applications.push_back(std::move(entry));
        }
    }
    return applications;
}

std::vector<Entry> installedApplications() { return installedApplications(applicationsFolders()); }

// Splits an already unescaped Exec value into words at spaces, without expanding field codes.
// Example: sh -c "a b" %U gives sh, -c and a b. Any breach of the quoting rules, or an unknown %
// code, rejects the whole value instead of guessing at a command.
std::optional<std::vector<std::string>> execArguments(const std::string& exec) {
    // No argument of a program can hold a NUL byte; whatever follows one would be lost.
    if (exec.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < exec.size()) {
        while (at < exec.size() && exec[at] == ' ') ++at;
        if (at == exec.size()) break;
        std::string word;
        bool quoted = false;
        bool fieldOnly = false;  // the word was one field code and nothing else
        if (exec[at] == '"') {
            quoted = true;
            ++at;
            for (;;) {
                if (at == exec.size()) return std::nullopt;
                const char c = exec[at++];
                if (c == '"') break;
                if (c == '\\') {
                    if (at == exec.size()) return std::nullopt;
                    const char next = exec[at++];
                    // Only these four characters may be escaped inside quotes. This is a second
                    // layer after the one parse undoes, so a file writes two backslashes before a
                    // $ for one to arrive here.
                    if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                    word += next;
                    continue;
                }
                word += c;
            }
            // A closing quote must end the word; text glued to it, as in "a"b, is refused.
            if (at < exec.size() && exec[at] != ' ') return std::nullopt;
        } else {
            const std::size_t start = at;
            while (at < exec.size() && exec[at] != ' ') {
                const char c = exec[at];
                if (c == '"') return std::nullopt;
                if (c != '%') {
                    word += c;
                    ++at;
                    continue;
                }
                // A single % at the very end names no code.
                if (at + 1 == exec.size()) return std::nullopt;
                const char code = exec[at + 1];
                at += 2;
                if (code == '%') {
                    word += '%';
                } else if (std::string_view("fFuUick").find(code) != std::string_view::npos ||
                           std::string_view("dDnNvm").find(code) != std::string_view::npos) {
                    // A field code stands alone as a word; it expands to nothing here.
                    if (at - start == 2 && (at == exec.size() || exec[at] == ' ')) fieldOnly = true;
                } else {
                    return std::nullopt;
                }
            }
        }
        // A bare field code leaves no argument at all, while a quoted empty string is a real,
        // empty argument and is kept. A code inside a longer word just vanishes: --file=%f becomes
        // --file=.
        if (fieldOnly && !quoted) continue;
        arguments.push_back(std::move(word));
    }
    return arguments;
}

// An absolute path is returned without checking that it exists; programs does that through
// resolved. A relative path with a slash is refused, as it would depend on the working directory.
std::optional<std::string> findProgram(const std::string& program, const std::string& searchPath) {
    if (program.empty() || program.find('\0') != std::string::npos) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return std::nullopt;
        return program;
    }
    for (const auto& folder : splitPath(searchPath)) {
        // Empty and relative folders are skipped, so the working directory is never searched.
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = folder + "/" + program;
        struct stat status {};
        // The type is tested as well because folders usually carry the execute bit too.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string currentSearchPath() {
    const char* path = std::getenv("PATH");
    return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> defaultProgramFolders() {
    return {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games"};
}

std::string userProgramFolder(const std::string& home) { return home + "/.local/bin"; }

// The files an entry refers to, links resolved: the Exec program first, then TryExec. Names that
// lead to no existing file are dropped, and two names for one file give it once.
std::vector<std::string> programs(const Entry& entry, const std::string& searchPath) {
    std::vector<std::string> found;
    const auto add = [&](const std::string& program) {
        const auto path = findProgram(program, searchPath);
        if (!path) return;
        const auto real = resolved(*path);
        if (real && std::find(found.begin(), found.end(), *real) == found.end()) found.push_back(*real);
    };
    if (const auto arguments = execArguments(entry.exec); arguments && !arguments->empty()) {
        // "env VAR=value program ..." starts the program after the assignments.
        std::size_t first = 0;
        const std::string& launcher = (*arguments)[0];
        if (launcher == "env" || launcher.ends_with("/env")) {
            // For "env LANG=C gimp %U" the index moves past LANG=C and stops at gimp; if only
            // assignments follow, nothing is added.
            first = 1;
            while (first < arguments->size() && (*arguments)[first].find('=') != std::string::npos) ++first;
        }
        if (first < arguments->size()) add((*arguments)[first]);
    }
    if (entry.tryExec) add(*entry.tryExec);
    return found;
}

// An absolute Icon value must name a regular file itself; a plain name is searched for in the
// hicolor theme of each icon folder and then in pixmaps.
std::optional<std::string> iconFile(const std::string& icon) {
    const auto regular = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') return regular(icon) ? std::optional<std::string>(icon) : std::nullopt;
    // A theme name is one path component.
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;

    std::vector<std::string> bases;
    if (const auto home = currentUserHome()) bases.push_back(*home + "/.icons");
    bases.push_back(BaseFolders::ofSession().data + "/icons");
    for (const auto& dir : BaseFolders::systemData()) bases.push_back(dir + "/icons");
    // Tried in this order, so 512x512 and scalable serve only when no smaller size is there.
    static const char* const sizes[] = {"256x256", "192x192", "128x128", "96x96", "64x64",   "48x48",
                                        "32x32",   "24x24",   "22x22",   "16x16", "512x512", "scalable"};
    static const char* const extensions[] = {".png", ".svg", ".xpm"};
    // The folder is the outermost loop, so precedence beats size: a 16x16 icon in the user's
    // folder is chosen over a 256x256 one in a system folder.
    for (const auto& base : bases) {
        for (const char* size : sizes) {
            for (const char* extension : extensions) {
                const std::string candidate = base + "/hicolor/" + size + "/apps/" + icon + extension;
                if (regular(candidate)) return candidate;
            }
        }
    }
    for (const char* extension : extensions) {
        const std::string candidate = "/usr/share/pixmaps/" + icon + extension;
        if (regular(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace sorvanto::platform::DesktopEntry
