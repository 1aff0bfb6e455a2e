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
#include "platform/UserUnits.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::BrokenDesktopStartup {

namespace {

using BrokenStartupItems::Missing;
using BrokenStartupItems::Present;
using BrokenStartupItems::ProgramStatus;
using BrokenStartupItems::Unverifiable;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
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
    if (!keys || keys->find("ExecStart") == keys->end()) return std::nullopt;
    const auto words = platform::UserUnits::execStart(unitFile, home);
    const auto program = words ? platform::KeyFile::programOf(*words) : std::nullopt;
    if (!program) return UnitProgram{"", Unverifiable{}};
    // Without a path the manager looks in its own fixed folders, whatever the session's PATH is.
    return UnitProgram{*program, programStatus(*program, home, platform::UserUnits::programFolders())};
}

}  // namespace

Runtime Runtime::live() {
    Runtime runtime;
    runtime.unitIsActive = [](const std::string& unit) { return platform::UserUnits::isActive(unit); };
    runtime.reloadUserManager = [] { (void)platform::UserUnits::systemctl({"daemon-reload"}, 10); };
    runtime.searchPath = [](const std::string& home) {
        const auto paths = platform::SystemPaths::current();
        std::vector<std::string> folders;
        if (paths.root == "/" && CleanupSupport::isOwnHome(home)) {
            const char* path = std::getenv("PATH");
            folders = splitPath(path ? path : "");
        }
        if (folders.empty()) {
            for (const auto& folder : platform::DesktopEntry::defaultProgramFolders()) {
                folders.push_back(paths.resolve(folder));
            }
        }
        folders.push_back(platform::DesktopEntry::userProgramFolder(home));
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
    const std::string folder = folders.autostart();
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
    const std::string folder = platform::UserUnits::folderIn(folders);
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
    for (const auto& link : platform::UserUnits::enablingLinks(*item.allowedRoot, path)) {
        platform::UserUnits::removeLink(link.path);
    }
    for (const auto& file : item.paths) {
        if (CleanupSupport::linkStatus(file)) runtime.trash(file, options.home);
    }
    if (runtime.reloadUserManager) runtime.reloadUserManager();
    return 0;
}

}  // namespace sorvanto::BrokenDesktopStartup
