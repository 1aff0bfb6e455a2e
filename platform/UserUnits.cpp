/*
 * Lists the systemd user services and timers that links in `.wants` and `.requires` folders
 * enable, finds the program each one starts, removes or restores such links, and queries
 * systemctl. A listing goes from link to resolved unit file, then to the service's ExecStart,
 * whose words have their % specifiers expanded before the program is looked for on disk. Vendor,
 * administrator and program folders are resolved through SystemPaths, so they follow a test or
 * demo root. The code keeps no state between calls, and the live manager answers only for the
 * account's own unit folder.
 */
#include "platform/UserUnits.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/BaseFolders.h"
#include "platform/KeyFile.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::UserUnits {

namespace {

// An absolute path, so the session's PATH has no say in which tool runs.
constexpr const char* kSystemctl = "/usr/bin/systemctl";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Describes the entry itself and not what a link leads to, which is what lets callers tell a link
// from a file or folder.
std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// The entries of a folder (a link at the folder itself followed), in listing order; empty when
// it cannot be read.
std::vector<std::string> children(const std::string& folder) {
    std::vector<std::string> found;
    // The stream closes on every way out, also when adding to the list throws.
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), ::closedir);
    if (!stream) return found;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        found.push_back(PathText::appendingComponent(folder, name));
    }
    return found;
}

// Only a real folder counts: a link named "x.wants" is not entered, even when it leads to a
// folder.
bool isWantsFolder(const std::string& path) {
    if (!endsWith(path, ".wants") && !endsWith(path, ".requires")) return false;
    const auto status = linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

// With slashes refused, a name appended to a folder stays an entry directly in it. Other unit
// types, such as sockets, are left out.
bool isUnitName(const std::string& name) {
    return name.find('/') == std::string::npos && name.front() != '.' &&
           (endsWith(name, ".service") || endsWith(name, ".timer"));
}

std::string resolved(const std::string& path) { return PathText::resolvingSymlinks(PathText::standardizing(path)); }

// The user's folder is searched before the vendor ones, so a user's file hides a vendor file of
// the same name. A link to a regular file counts, since `stat` follows it.
std::optional<std::string> serviceFile(const std::string& folder, const std::string& name) {
    std::vector<std::string> places = {folder};
    for (auto& vendor : vendorFolders()) places.push_back(std::move(vendor));
    for (const auto& place : places) {
        std::string path = place;
        path.append("/").append(name);
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return path;
    }
    return std::nullopt;
}

// The program a service's ExecStart starts, and whether it is missing. A bare name is searched
// in the manager's own fixed folders, whatever the session's PATH is.
void readProgram(Unit& unit, const std::string& serviceFile, const std::string& home) {
    const auto words = execStart(serviceFile, home);
    const auto program = words ? KeyFile::programOf(*words) : std::nullopt;
    // A command that cannot be read leaves `unit` untouched, so it is not reported as a missing
    // program.
    if (!program || program->empty()) return;
    unit.program = *program;
    const auto paths = SystemPaths::current();
    std::vector<std::string> candidates;
    if (program->front() == '/') {
        // From here on the program is recorded even where no verdict is reached: each early return
        // leaves `programMissing` as it was.
        if (program->find("/../") != std::string::npos) return;
        // A system path of a test or demo tree lies under its root; a path in that tree is itself.
        if (paths.root == "/" || program->rfind(paths.root + "/", 0) == 0) {
            candidates.push_back(*program);
        } else {
            try {
                candidates.push_back(paths.resolve(*program));
            } catch (const std::exception&) {
                return;
            }
        }
    } else if (program->find('/') == std::string::npos) {
        for (const auto& folder : programFolders()) candidates.push_back(folder + "/" + *program);
    } else {
        // A relative path with a slash, such as "bin/tool", gives no folder to search from, so
        // nothing is said about it.
        return;
    }
    bool found = false;
    for (const auto& candidate : candidates) {
        struct stat status {};
        // One hit among the candidates is enough. A link whose target is gone does not count,
        // because `stat` follows it.
        if (::stat(candidate.c_str(), &status) == 0) found = true;
    }
    unit.programMissing = !found;
}

// The unit name's unescaping: "-" is "/", "\xNN" the byte NN.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '-') {
            out += '/';
        } else if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 3]))) {
            // The digit checks above keep `stoi` from throwing. Adding 3, with the loop's own
            // step, passes the four characters of the escape: "my\x2dapp-data" gives
            // "my-app/data".
            out += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
            at += 3;
        } else {
            out += text[at];
        }
    }
    return out;
}

struct UnitName {
    std::string full;      // %n
    std::string stem;      // %N: without the type suffix
    std::string prefix;    // %p: before "@"
    std::string instance;  // %i: between "@" and the suffix
};

// "/u/backup@home-ann.timer" gives full "backup@home-ann.timer", stem "backup@home-ann", prefix
// "backup" and instance "home-ann". The suffix starts at the last dot, so "org.mail.service" has
// the stem "org.mail"; the instance starts at the first "@" and is empty without one.
UnitName parseName(const std::string& file) {
    UnitName name;
    name.full = PathText::lastComponent(file);
    const auto dot = name.full.rfind('.');
    name.stem = dot == std::string::npos ? name.full : name.full.substr(0, dot);
    const auto at = name.stem.find('@');
    name.prefix = at == std::string::npos ? name.stem : name.stem.substr(0, at);
    if (at != std::string::npos) name.instance = name.stem.substr(at + 1);
    return name;
}

std::string hostName() {
    char buffer[256] = {};
    // The zeroed last byte is never offered to the call, so the text is terminated even when a
    // long name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

}  // namespace

std::string folderOf(const std::string& home) { return folderIn(BaseFolders::of(home)); }

std::string folderIn(const BaseFolders& folders) { return folders.config + "/systemd/user"; }

std::vector<std::string> vendorFolders() {
    const auto paths = SystemPaths::current();
    std::vector<std::string> folders;
    // The order matters: `serviceFile` takes the first match, so /etc wins over /usr/local/lib,
    // and that over /usr/lib.
    for (const char* folder : {"/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}) {
        folders.push_back(paths.resolve(folder));
    }
    return folders;
}

std::vector<std::string> administratorFolders() {
    const auto paths = SystemPaths::current();
    return {paths.resolve("/etc/systemd/system"), paths.resolve("/etc/systemd/user")};
}

std::vector<std::string> programFolders() {
    const auto paths = SystemPaths::current();
    std::vector<std::string> folders;
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        folders.push_back(paths.resolve(folder));
    }
    return folders;
}

// Collects the links called `name` from all wants and requires folders below `folder`, one per
// folder at most. A regular file of that name is not a link and is passed over.
std::vector<Link> links(const std::string& folder, const std::string& name) {
    std::vector<Link> found;
    for (const auto& child : children(folder)) {
        if (!isWantsFolder(child)) continue;
        std::string path = child;
        path.append("/").append(name);
        const auto status = linkStatus(path);
        if (!status || !S_ISLNK(status->st_mode)) continue;
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        // An empty target is dropped, so callers can look at the first character of `target`.
        // `readlink` adds no ending null, which is why the string below is built from the length.
        if (length <= 0) continue;
        found.push_back(Link{path, std::string(target, static_cast<std::size_t>(length))});
    }
    return found;
}

std::vector<Link> enablingLinks(const std::string& folder, const std::string& unitFile) {
    const std::string name = PathText::lastComponent(unitFile);
    std::vector<Link> found;
    for (auto& link : links(folder, name)) {
        const std::string parent = PathText::deletingLastComponent(link.path);
        // A relative target is read from the folder that holds the link, not from the working
        // directory.
        const std::string absolute = link.target.front() == '/' ? link.target : parent + "/" + link.target;
        // The second test also takes a link to a file of the same name elsewhere, such as a
        // vendor's copy. What remains out is a link whose target has another name and is not this
        // file.
        if (PathText::standardizing(absolute) == PathText::standardizing(unitFile) ||
            PathText::lastComponent(link.target) == name) {
            found.push_back(std::move(link));
        }
    }
    return found;
}

std::vector<Unit> enabled(const std::string& folder, const std::string& home) {
    // Keyed by name, so a unit linked from several folders is listed once and the result is sorted
    // by name, whatever order the folders were read in.
    std::map<std::string, Unit> units;
    for (const auto& child : children(folder)) {
        if (!isWantsFolder(child)) continue;
        for (const auto& entry : children(child)) {
            const std::string name = PathText::lastComponent(entry);
            if (name.empty() || !isUnitName(name) || units.count(name) != 0) continue;
            // Gathers the links from all the folders at once, so the unit carries every one of
            // them although it is handled only the first time it is listed.
            const auto found = links(folder, name);
            if (found.empty()) continue;
            const std::string& target = found.front().target;
            std::string absolute = target;
            if (target.front() != '/') absolute = std::string(child).append("/").append(target);
            const std::string file = resolved(absolute);
            struct stat status {};
            // A link whose target is gone fails here, and so does a unit linked to /dev/null,
            // which is a device and not a regular file.
            if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            if (PathText::lastComponent(file) != name) continue;
            Unit unit;
            unit.name = name;
            unit.file = file;
            // True only for a file directly in the user's folder, false for a vendor unit the user
            // enabled. Both sides are resolved, so a unit folder reached through a link still
            // matches.
            unit.own = PathText::deletingLastComponent(file) == resolved(folder);
            unit.links = found;
            unit.description = name;
            if (const auto keys = KeyFile::readGroup(file, "Unit")) {
                if (const auto text = keys->find("Description"); text != keys->end() && !text->second.empty()) {
                    unit.description = text->second;
                }
            }
            if (endsWith(name, ".service")) {
                readProgram(unit, file, home);
            } else {
                // ".timer" has 6 characters: "backup.timer" is cut to "backup" and becomes
                // "backup.service". A Unit key in the Timer group replaces this default.
                std::string service = name.substr(0, name.size() - 6) + ".service";
                if (const auto keys = KeyFile::readGroup(file, "Timer")) {
                    if (const auto other = keys->find("Unit"); other != keys->end() && isUnitName(other->second)) {
                        service = other->second;
                    }
                }
                // The service's path is passed on, not the timer's, so specifiers such as %n
                // expand to the service's name. With no service file found, the timer is still
                // listed, without a program.
                if (const auto path = serviceFile(folder, service)) readProgram(unit, *path, home);
            }
            units.emplace(name, std::move(unit));
        }
    }
    std::vector<Unit> result;
    result.reserve(units.size());
    for (auto& [name, unit] : units) result.push_back(std::move(unit));
    return result;
}

bool restoreLink(const std::string& folder, const Link& link) {
    const std::string parent = PathText::deletingLastComponent(link.path);
    const std::string leaf = PathText::lastComponent(parent);
    // The link must lie exactly two levels down, as in folder/default.target.wants/name. The
    // folders are compared as text, so `folder` has to be spelled as it was when the link was
    // read.
    if (PathText::deletingLastComponent(parent) != folder ||
        (!endsWith(leaf, ".wants") && !endsWith(leaf, ".requires"))) {
        return false;
    }
    // The later steps work from this descriptor, so renaming the folder meanwhile or putting a
    // link in its place does not send them elsewhere.
    const int base = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base < 0) return false;
    // The wants folder is often still there, as `removeLink` leaves it in place. If something
    // other than a folder has the name, the `openat` below fails.
    if (::mkdirat(base, leaf.c_str(), 0755) != 0 && errno != EEXIST) {
        ::close(base);
        return false;
    }
    const int fd = ::openat(base, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(base);
    if (fd < 0) return false;
    const std::string name = PathText::lastComponent(link.path);
    // The target is written back just as it was read, relative or absolute. An entry that already
    // has the name is not replaced; the call fails and the result is false.
    const bool made = ::symlinkat(link.target.c_str(), fd, name.c_str()) == 0;
    ::close(fd);
    return made;
}

void removeLink(const std::string& path) {
    const std::string folder = PathText::deletingLastComponent(path);
    const std::string name = PathText::lastComponent(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    // Looks at the entry itself and unlinks it only when it is a link, so a regular unit file of
    // that name stays. Failures are silent: a caller that must know has to look again.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        ::unlinkat(fd, name.c_str(), 0);
    }
    ::close(fd);
}

// Gives nothing when any specifier is unknown or has no value, so a caller never gets
// half-expanded text. Substituted values are not expanded again.
std::optional<std::string> expandSpecifiers(const std::string& text, const SpecifierContext& context) {
    // Text without a specifier skips the account, group and folder lookups.
    if (text.find('%') == std::string::npos) return text;
    const auto folders = BaseFolders::of(context.home);
    const UnitName name = parseName(context.unitFile);
    // Either entry may be absent; that matters only if the text uses %u, %s or %g, so it is
    // checked there.
    const struct passwd* account = ::getpwuid(::geteuid());
    const struct group* group = ::getgrgid(::getegid());
    // The part after the last dash: "app-org-mail" gives "mail", and a prefix without a dash is
    // taken whole.
    const auto lastDash = name.prefix.rfind('-');
    const std::string finalPart = lastDash == std::string::npos ? name.prefix : name.prefix.substr(lastDash + 1);
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        // Steps to the letter after the sign; a "%" that ends the text has none, so the whole text
        // is refused.
        if (++at == text.size()) return std::nullopt;
        switch (text[at]) {
            case '%':
                out += '%';
                break;
            case 'h':
                out += context.home;
                break;
            case 'u':
                if (!account) return std::nullopt;
                out += account->pw_name;
                break;
            case 'U':
                out += std::to_string(::geteuid());
                break;
            case 'g':
                if (!group) return std::nullopt;
                out += group->gr_name;
                break;
            case 'G':
                out += std::to_string(::getegid());
                break;
            case 's':
                if (!account || !account->pw_shell || !*account->pw_shell) return std::nullopt;
                out += account->pw_shell;
                break;
            case 't':
                out += BaseFolders::runtimeOf(context.home);
                break;
            case 'S':
                out += folders.state;
                break;
            case 'C':
                out += folders.cache;
                break;
            case 'E':
                out += folders.config;
                break;
            case 'D':
                out += folders.data;
                break;
            case 'L':
                out += folders.state + "/log";
                break;
            case 'T':
                out += "/tmp";
                break;
            case 'V':
                out += "/var/tmp";
                break;
            case 'n':
                out += name.full;
                break;
            case 'N':
                out += name.stem;
                break;
            case 'p':
                out += name.prefix;
                break;
            case 'P':
                out += unescaped(name.prefix);
                break;
            case 'i':
                out += name.instance;
                break;
            case 'I':
                out += unescaped(name.instance);
                break;
            case 'j':
                out += finalPart;
                break;
            case 'J':
                out += unescaped(finalPart);
                break;
            case 'f': {
                // The instance is used when there is one, else the prefix.
                // "backup@home-ann.service" gives "home/ann" and then "/home/ann";
                // "backup@-srv.service" already unescapes to "/srv" and gets no second slash.
                const std::string file = unescaped(name.instance.empty() ? name.prefix : name.instance);
                out += file.front() == '/' ? file : "/" + file;
                break;
            }
            case 'y':
                out += context.unitFile;
                break;
            case 'Y':
                out += PathText::deletingLastComponent(context.unitFile);
                break;
            case 'H':
                out += hostName();
                break;
            case 'l': {
                const std::string host = hostName();
                // "box.lan" gives "box". Without a dot, `find` returns npos and the whole name is
                // kept.
                out += host.substr(0, host.find('.'));
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> execStart(const std::string& serviceFile, const std::string& home) {
    const auto keys = KeyFile::readGroup(serviceFile, "Service");
    if (!keys) return std::nullopt;
    const auto exec = keys->find("ExecStart");
    if (exec == keys->end()) return std::nullopt;
    // The command is split before specifiers are expanded, so a home with a space in its path
    // stays within one word.
    auto words = KeyFile::unitCommand(exec->second);
    if (!words) return std::nullopt;
    const SpecifierContext context{home, serviceFile};
    for (auto& word : *words) {
        auto expanded = expandSpecifiers(word, context);
        // One word that cannot be expanded discards the whole command, since the rest would
        // describe a different one.
        if (!expanded) return std::nullopt;
        word = std::move(*expanded);
    }
    return words;
}

std::optional<CommandRunner::Result> systemctl(const std::vector<std::string>& arguments, double timeout) {
    // Nothing means the tool cannot be run here, which callers can tell apart from a run that
    // failed.
    if (::access(kSystemctl, X_OK) != 0) return std::nullopt;
    std::vector<std::string> full = {"--user"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return CommandRunner::run(kSystemctl, full, timeout);
}

std::optional<bool> isActive(const std::string& unit) {
    // The "--" ends the options, so a unit name that begins with a dash is not read as one.
    const auto result = systemctl({"is-active", "--", unit}, 5);
    if (!result) return std::nullopt;
    // The printed word decides, not the exit status, which is also non-zero for a unit that is
    // merely inactive. Surrounding white space is cut first, so "active\n" compares as "active".
    std::string state = result->output;
    while (!state.empty() &&
           (state.back() == '\n' || state.back() == ' ' || state.back() == '\r' || state.back() == '\t')) {
        state.pop_back();
    }
    const auto first = state.find_first_not_of(" \t\r");
    state = first == std::string::npos ? std::string() : state.substr(first);
    // A unit on its way up or down counts as active. Any word not listed here or below, or no
    // output, gives nothing instead of a guess.
    if (state == "active" || state == "activating" || state == "reloading" || state == "deactivating") return true;
    if (state == "inactive" || state == "failed") return false;
    return std::nullopt;
}

bool isOwnFolder(const std::string& folder) {
    const auto account = accountHome();
    const auto current = currentUserHome();
    // False while the program works on a home other than the account's, as with --home on a test
    // tree. Resolving both sides lets a home reached through a link still match.
    if (!account || !current || resolved(*account) != resolved(*current)) return false;
    return resolved(folder) == resolved(folderOf(*account));
}

Manager Manager::live() {
    Manager manager;
    // The tool acts on the unit folder of the environment it inherits: only that folder is its.
    manager.systemctl = [](const std::vector<std::string>& arguments, const std::string& folder) {
        if (!isOwnFolder(folder)) return false;
        // Qualified because inside this member function the plain name would find the `systemctl`
        // field. A refused folder, an absent tool and a failed run all come back as false.
        const auto result = UserUnits::systemctl(arguments, 20);
        return result && result->status == 0;
    };
    manager.isActive = [](const std::string& unit, const std::string& folder) -> std::optional<bool> {
        // Nothing, not false: the state of a unit in another folder is unknown, which differs from
        // inactive.
        if (!isOwnFolder(folder)) return std::nullopt;
        return UserUnits::isActive(unit);
    };
    return manager;
}

}  // namespace sorvanto::platform::UserUnits
