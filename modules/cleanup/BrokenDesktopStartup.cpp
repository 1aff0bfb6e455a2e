#include "modules/cleanup/BrokenDesktopStartup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "cleaning/CleanupPreflight.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/CommandRunner.h"

namespace sorvanto::BrokenDesktopStartup {

namespace {

using BrokenStartupItems::Missing;
using BrokenStartupItems::Present;
using BrokenStartupItems::ProgramStatus;
using BrokenStartupItems::Unverifiable;

constexpr const char* kSystemctl = "/usr/bin/systemctl";

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::vector<std::string> splitPath(const std::string& text) {
    std::vector<std::string> folders;
    std::istringstream split(text);
    std::string folder;
    while (std::getline(split, folder, ':')) {
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
    }
    return folders;
}

// A name for an entry without one: its file name without ".desktop".
std::string fileStem(const std::string& path) {
    std::string file = platform::PathText::lastComponent(path);
    const auto dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// The unit's program and its status, or nothing when the unit starts no program of its own.
struct UnitProgram {
    std::string program;
    ProgramStatus status;
};

std::optional<UnitProgram> unitProgram(const std::string& unitFile, const std::string& home) {
    const auto keys = platform::KeyFile::readGroup(unitFile, "Service");
    if (!keys) return std::nullopt;
    const auto exec = keys->find("ExecStart");
    if (exec == keys->end()) return std::nullopt;
    const auto program = commandProgram(exec->second);
    if (!program) return UnitProgram{"", Unverifiable{}};
    // Without a path the manager looks in its own fixed folders, whatever the session's PATH is.
    std::vector<std::string> fixed;
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        fixed.push_back(platform::SystemPaths::current().resolve(folder));
    }
    return UnitProgram{*program, programStatus(*program, home, fixed)};
}

// The links in the unit folder's "<target>.wants" and "<target>.requires" folders that enable
// the unit (named after it and leading to its file).
std::vector<std::string> enablingLinks(const std::string& folder, const std::string& unitFile) {
    std::vector<std::string> links;
    const std::string name = platform::PathText::lastComponent(unitFile);
    for (const auto& child : FileWalker::children(folder)) {
        if (!endsWith(child, ".wants") && !endsWith(child, ".requires")) continue;
        const auto folderStatus = CleanupSupport::linkStatus(child);
        if (!folderStatus || !S_ISDIR(folderStatus->st_mode)) continue;
        const std::string link = child + "/" + name;
        const auto status = CleanupSupport::linkStatus(link);
        if (!status || !S_ISLNK(status->st_mode)) continue;
        char target[4096];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(length));
        const std::string absolute = text.front() == '/' ? text : child + "/" + text;
        if (SafetyGuard::normalize(absolute) == SafetyGuard::normalize(unitFile) ||
            platform::PathText::lastComponent(text) == name) {
            links.push_back(link);
        }
    }
    return links;
}

// Removes the link `path` itself, through its folder's descriptor, only while it is a link.
void unlinkLink(const std::string& path) {
    const std::string folder = platform::PathText::deletingLastComponent(path);
    const std::string name = platform::PathText::lastComponent(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        ::unlinkat(fd, name.c_str(), 0);
    }
    ::close(fd);
}

}  // namespace

Runtime Runtime::live() {
    Runtime runtime;
    runtime.unitIsActive = [](const std::string& unit) -> std::optional<bool> {
        if (::access(kSystemctl, X_OK) != 0) return std::nullopt;
        const auto result = CommandRunner::run(kSystemctl, {"--user", "is-active", "--", unit}, 5);
        const std::string state = trimmed(result.output);
        if (state == "active" || state == "activating" || state == "reloading" || state == "deactivating") return true;
        if (state == "inactive" || state == "failed") return false;
        return std::nullopt;
    };
    runtime.reloadUserManager = [] {
        if (::access(kSystemctl, X_OK) == 0) (void)CommandRunner::run(kSystemctl, {"--user", "daemon-reload"}, 10);
    };
    runtime.searchPath = [](const std::string& home) {
        const auto paths = platform::SystemPaths::current();
        std::vector<std::string> folders;
        if (paths.root == "/" && CleanupSupport::isOwnHome(home)) {
            const char* path = std::getenv("PATH");
            folders = splitPath(path ? path : "");
        }
        if (folders.empty()) {
            for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games"}) {
                folders.push_back(paths.resolve(folder));
            }
        }
        folders.push_back(home + "/.local/bin");
        return folders;
    };
    runtime.trash = [](const std::string& path, const std::string& home) {
        CleanupPerformer::remove(path, DeletionMode::trash, home);
    };
    return runtime;
}

std::optional<std::string> commandProgram(const std::string& line) {
    const auto words = platform::KeyFile::unitCommand(line);
    return words ? platform::KeyFile::programOf(*words) : std::nullopt;
}

ProgramStatus programStatus(const std::string& program, const std::string& home,
                            const std::vector<std::string>& searchPath) {
    if (program.empty()) return Unverifiable{};
    if (program.front() == '/') {
        if (program.find("/../") != std::string::npos) return Unverifiable{};
        std::string path = program;
        const auto paths = platform::SystemPaths::current();
        // A system path of a Mac- or Linux-shaped tree lies under its root; the home is itself.
        if (paths.root != "/" && !startsWith(program, home + "/")) {
            try {
                path = paths.resolve(program);
            } catch (const std::exception&) {
                return Unverifiable{};
            }
        }
        if (exists(path)) return Present{};
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) return Missing{program};  // a link that leads nowhere
        if (errno == ENOENT || errno == ENOTDIR) return Missing{program};
        return Unverifiable{};
    }
    if (program.find('/') != std::string::npos || searchPath.empty()) return Unverifiable{};
    for (const auto& folder : searchPath) {
        if (exists(folder + "/" + program)) return Present{};
    }
    return Missing{program};
}

std::vector<CleanItem> autostartEntries(const ScanContext& context, const platform::BaseFolders& folders,
                                        const Runtime& runtime) {
    const std::string folder = folders.config + "/autostart";
    const auto searchPath = runtime.searchPath ? runtime.searchPath(context.home) : std::vector<std::string>{};
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(folder)) {
        if (concurrency::isCancelled()) break;
        if (!endsWith(path, ".desktop") || context.ignoreList.contains(path)) continue;
        const auto status = CleanupSupport::linkStatus(path);
        if (!status || !S_ISREG(status->st_mode)) continue;
        const auto entry = platform::DesktopEntry::read(path, platform::DesktopEntry::currentLocale());
        // A hidden entry is one the user switched off: it starts nothing.
        if (!entry || entry->hidden || (!entry->type.empty() && entry->type != "Application")) continue;
        std::optional<std::string> program;
        if (entry->tryExec && !entry->tryExec->empty()) {
            program = entry->tryExec;
        } else if (const auto arguments = platform::DesktopEntry::execArguments(entry->exec)) {
            program = platform::KeyFile::programOf(*arguments);
        }
        if (!program) continue;
        const auto judged = programStatus(*program, context.home, searchPath);
        if (!std::holds_alternative<Missing>(judged)) continue;
        CleanItem item;
        item.id = "broken-autostart:" + path;
        item.name = entry->name.empty() ? fileStem(path) : entry->name;
        item.detail = tr("Missing: ") + CleanupSupport::displayPath(*program, context.home);
        item.paths = {path};
        item.size = static_cast<std::int64_t>(status->st_blocks) * 512;
        item.date = CleanupSupport::wholeSeconds(status->st_mtime);
        item.icon = ItemIcons::Symbol{"power"};
        item.action = ItemActions::Remove{DeletionMode::trash};
        item.selectedByDefault = true;
        item.allowedRoot = folder;
        item.tags = {"brokenStartupItem", "loginItem"};
        item.selectionReason = tr("Selected because the app this login item opens is no longer on your computer.");
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<CleanItem> userUnits(const ScanContext& context, const platform::BaseFolders& folders,
                                 const Runtime& runtime) {
    const std::string folder = folders.config + "/systemd/user";
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(folder)) {
        if (concurrency::isCancelled()) break;
        if (!endsWith(path, ".service") || context.ignoreList.contains(path)) continue;
        // A link here points at a unit the user does not own; only the user's own files go.
        const auto status = CleanupSupport::linkStatus(path);
        if (!status || !S_ISREG(status->st_mode)) continue;
        const auto program = unitProgram(path, context.home);
        if (!program || !std::holds_alternative<Missing>(program->status)) continue;
        const std::string unit = platform::PathText::lastComponent(path);
        const auto active = runtime.unitIsActive ? runtime.unitIsActive(unit) : std::nullopt;
        if (active.value_or(false)) continue;
        CleanItem item;
        item.id = "broken-unit:" + path;
        item.name = unit;
        if (const auto keys = platform::KeyFile::readGroup(path, "Unit")) {
            if (const auto description = keys->find("Description");
                description != keys->end() && !description->second.empty()) {
                item.name = description->second;
            }
        }
        item.detail = tr("Missing: ") + CleanupSupport::displayPath(program->program, context.home);
        item.paths = {path};
        const std::string timer = path.substr(0, path.size() - 8) + ".timer";
        if (const auto timerStatus = CleanupSupport::linkStatus(timer); timerStatus && S_ISREG(timerStatus->st_mode)) {
            item.paths.push_back(timer);  // it would only start the missing program
        }
        for (const auto& file : item.paths) {
            if (const auto fileStatus = CleanupSupport::linkStatus(file)) {
                item.size += static_cast<std::int64_t>(fileStatus->st_blocks) * 512;
            }
        }
        item.date = CleanupSupport::wholeSeconds(status->st_mtime);
        item.icon = ItemIcons::File{path};
        item.action = ItemActions::Custom{"removeBrokenUserUnit"};
        item.selectedByDefault = true;
        item.allowedRoot = folder;
        item.tags = {"brokenStartupItem", "launchAgent"};
        item.selectionReason =
            tr("Selected because its program is gone and the job is not running. The file is moved to the Trash.");
        items.push_back(std::move(item));
    }
    return items;
}

std::int64_t removeUserUnit(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    if (item.paths.empty() || item.paths.size() > 2 || !item.allowedRoot || !endsWith(item.paths.front(), ".service")) {
        throw BrokenStartupItems::ActionError::invalidItem();
    }
    const std::string& path = item.paths.front();
    if (platform::PathText::deletingLastComponent(path) != *item.allowedRoot) {
        throw BrokenStartupItems::ActionError::invalidItem();
    }
    const auto plan = CleanupPreflight::capture(item, options, false);
    const std::string unit = platform::PathText::lastComponent(path);
    const auto program = unitProgram(path, options.home);
    if (!program) throw BrokenStartupItems::ActionError::invalidItem();
    if (!std::holds_alternative<Missing>(program->status)) throw BrokenStartupItems::ActionError::notBroken(item.name);
    if (runtime.unitIsActive && runtime.unitIsActive(unit).value_or(false)) {
        throw BrokenStartupItems::ActionError::notBroken(item.name);
    }
    if (options.dryRun) return 0;
    for (const auto& file : item.paths) plan.revalidate(file, options, false);
    for (const auto& link : enablingLinks(*item.allowedRoot, path)) unlinkLink(link);
    for (const auto& file : item.paths) {
        if (CleanupSupport::linkStatus(file)) runtime.trash(file, options.home);
    }
    if (runtime.reloadUserManager) runtime.reloadUserManager();
    return 0;
}

}  // namespace sorvanto::BrokenDesktopStartup
