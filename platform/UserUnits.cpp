#include "platform/UserUnits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "platform/BaseFolders.h"
#include "platform/KeyFile.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"
#include "platform/CommandRunner.h"

namespace sorvanto::UserUnits {

namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool isUnitName(const std::string& name) {
    return name.find('/') == std::string::npos && name.front() != '.' &&
           (endsWith(name, ".service") || endsWith(name, ".timer"));
}

// Where the manager looks for units besides the user's folder, under the system tree.
std::vector<std::string> vendorFolders() {
    const auto paths = platform::SystemPaths::current();
    std::vector<std::string> folders;
    for (const char* folder : {"/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}) {
        folders.push_back(paths.resolve(folder));
    }
    return folders;
}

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
void readProgram(Unit& unit, const std::string& serviceFile) {
    const auto keys = platform::KeyFile::readGroup(serviceFile, "Service");
    if (!keys) return;
    const auto exec = keys->find("ExecStart");
    if (exec == keys->end()) return;
    const auto words = platform::KeyFile::unitCommand(exec->second);
    const auto program = words ? platform::KeyFile::programOf(*words) : std::nullopt;
    if (!program || program->empty()) return;
    unit.program = *program;
    const auto paths = platform::SystemPaths::current();
    std::vector<std::string> candidates;
    if (program->front() == '/') {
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
        for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            candidates.push_back(paths.resolve(folder) + "/" + *program);
        }
    } else {
        return;
    }
    bool found = false;
    for (const auto& candidate : candidates) {
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0) found = true;
    }
    unit.programMissing = !found;
}

}  // namespace

std::string folderOf(const std::string& home) { return platform::BaseFolders::of(home).config + "/systemd/user"; }

std::vector<Link> links(const std::string& folder, const std::string& name) {
    std::vector<Link> found;
    for (const auto& child : FileWalker::children(folder)) {
        if (!endsWith(child, ".wants") && !endsWith(child, ".requires")) continue;
        const auto folderStatus = linkStatus(child);
        if (!folderStatus || !S_ISDIR(folderStatus->st_mode)) continue;
        std::string path = child;
        path.append("/").append(name);
        const auto status = linkStatus(path);
        if (!status || !S_ISLNK(status->st_mode)) continue;
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        found.push_back(Link{path, std::string(target, static_cast<std::size_t>(length))});
    }
    return found;
}

std::vector<Unit> enabled(const std::string& folder) {
    std::map<std::string, Unit> units;
    for (const auto& child : FileWalker::children(folder)) {
        if (!endsWith(child, ".wants") && !endsWith(child, ".requires")) continue;
        const auto folderStatus = linkStatus(child);
        if (!folderStatus || !S_ISDIR(folderStatus->st_mode)) continue;
        for (const auto& entry : FileWalker::children(child)) {
            const std::string name = platform::PathText::lastComponent(entry);
            if (name.empty() || !isUnitName(name) || units.count(name) != 0) continue;
            const auto found = links(folder, name);
            if (found.empty()) continue;
            const std::string& target = found.front().target;
            std::string absolute = target;
            if (target.front() != '/') absolute = std::string(child).append("/").append(target);
            const std::string file = SafetyGuard::resolveFully(absolute);
            struct stat status {};
            if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            if (platform::PathText::lastComponent(file) != name) continue;
            Unit unit;
            unit.name = name;
            unit.file = file;
            unit.own = platform::PathText::deletingLastComponent(file) == SafetyGuard::resolveFully(folder);
            unit.links = found;
            unit.description = name;
            if (const auto keys = platform::KeyFile::readGroup(file, "Unit")) {
                if (const auto text = keys->find("Description"); text != keys->end() && !text->second.empty()) {
                    unit.description = text->second;
                }
            }
            if (endsWith(name, ".service")) {
                readProgram(unit, file);
            } else {
                std::string service = name.substr(0, name.size() - 6) + ".service";
                if (const auto keys = platform::KeyFile::readGroup(file, "Timer")) {
                    if (const auto other = keys->find("Unit"); other != keys->end() && isUnitName(other->second)) {
                        service = other->second;
                    }
                }
                if (const auto path = serviceFile(folder, service)) readProgram(unit, *path);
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
    const std::string parent = platform::PathText::deletingLastComponent(link.path);
    const std::string leaf = platform::PathText::lastComponent(parent);
    if (platform::PathText::deletingLastComponent(parent) != folder ||
        (!endsWith(leaf, ".wants") && !endsWith(leaf, ".requires"))) {
        return false;
    }
    const int base = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base < 0) return false;
    if (::mkdirat(base, leaf.c_str(), 0755) != 0 && errno != EEXIST) {
        ::close(base);
        return false;
    }
    const int fd = ::openat(base, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(base);
    if (fd < 0) return false;
    const std::string name = platform::PathText::lastComponent(link.path);
    const bool made = ::symlinkat(link.target.c_str(), fd, name.c_str()) == 0;
    ::close(fd);
    return made;
}

Manager Manager::live() {
    Manager manager;
    // The tool acts on the unit folder of the environment it inherits: only that folder is its.
    const auto ownFolder = [](const std::string& folder) {
        const auto account = platform::accountHome();
        const auto current = platform::currentUserHome();
        if (!account || !current || SafetyGuard::resolveFully(*account) != SafetyGuard::resolveFully(*current)) {
            return false;
        }
        return SafetyGuard::resolveFully(folder) == SafetyGuard::resolveFully(folderOf(*account));
    };
    manager.systemctl = [ownFolder](const std::vector<std::string>& arguments, const std::string& folder) {
        if (!ownFolder(folder) || ::access(kSystemctl, X_OK) != 0) return false;
        std::vector<std::string> full = {"--user"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return CommandRunner::run(kSystemctl, full, 20).status == 0;
    };
    manager.isActive = [ownFolder](const std::string& unit, const std::string& folder) -> std::optional<bool> {
        if (!ownFolder(folder) || ::access(kSystemctl, X_OK) != 0) return std::nullopt;
        auto state = CommandRunner::run(kSystemctl, {"--user", "is-active", "--", unit}, 5).output;
        while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
        if (state == "active" || state == "activating" || state == "reloading" || state == "deactivating") return true;
        if (state == "inactive" || state == "failed") return false;
        return std::nullopt;
    };
    return manager;
}

}  // namespace sorvanto::UserUnits
