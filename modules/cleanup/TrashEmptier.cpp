#include "modules/cleanup/TrashEmptier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "model/FileWalker.h"
#include "model/FolderStack.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "permissions/AutomationAccess.h"
#include "permissions/Permissions.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Descriptor.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::TrashEmptier {

namespace {

constexpr std::uint32_t kLockMask = 0xE0006;
constexpr int kMaxDepth = 99;
// The freedesktop records of our own Trash moves (see cleaning/FileRemoval.h); they belong to
// the Trash folder itself, not to its contents.
constexpr const char* kRecordFolder = ".trashinfo";

std::string describe(Failure::Kind kind, int error) {
    switch (kind) {
        case Failure::Kind::system: return std::strerror(error);
        case Failure::Kind::needsFullDiskAccess: return tr("Allow Full Disk Access so Sorvanto can empty the Trash.");
        case Failure::Kind::finderCannotKeepIgnoredItems:
            return tr("Finder cannot keep Ignore List items. Allow Full Disk Access so Sorvanto can empty the Trash "
                      "itself.");
        case Failure::Kind::finderFailed: return tr("Finder could not empty the Trash.");
        case Failure::Kind::unverifiedFolder: return tr("This Trash folder could not be verified, so it was left alone.");
        case Failure::Kind::locked: return tr("A locked item was kept.");
        case Failure::Kind::changed: return tr("The item changed while it was being deleted, so it was kept.");
        case Failure::Kind::otherVolume: return tr("A disk mounted inside the Trash was left alone.");
        case Failure::Kind::tooDeep: return tr("The folder is nested too deeply to delete safely.");
        case Failure::Kind::addedAfterScan: return tr("This item was put in the Trash after the scan, so it was kept.");
    }
    return {};
}

struct Removal {
    std::int64_t bytes = 0;
    std::optional<Failure> failure;
};

// Entry names in the order read; nothing on a read error.
std::optional<std::vector<std::string>> entryNames(int folder) {
    const int copy = dup(folder);
    if (copy < 0) return std::nullopt;
    DIR* stream = fdopendir(copy);
    if (!stream) {
        close(copy);
        return std::nullopt;
    }
    rewinddir(stream);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        std::string name(entry->d_name, strnlen(entry->d_name, 1024));
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    const int error = errno;
    closedir(stream);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return names;
}

// Removes the entry `name` of `folder` with everything below it, depth first. Folders are entered
// through descriptors with a bounded number open at any depth (model/FolderStack.h), never
// through a link, and never into another file system or mount. A failure below a folder keeps
// the folder and its ancestors; its siblings are still removed.
Removal remove(const std::string& name, int folder, dev_t device, int depth) {
    const auto base = FolderStack::statusOf(folder);
    if (!base) return {0, Failure(Failure::Kind::system, errno)};
    FolderStack::NodeStatus volume = *base;
    volume.device = device;

    struct Level {
        std::vector<std::string> names;
        std::size_t next = 0;
        int depth = 0;
        Removal total;
    };
    std::vector<Level> levels;
    FolderStack::Stack stack(folder);
    Removal result;
    // Adds the outcome of one entry to the folder holding it.
    auto finish = [&](Removal removal) {
        if (levels.empty()) {
            result = std::move(removal);
            return;
        }
        Removal& total = levels.back().total;
        total.bytes += removal.bytes;
        if (removal.failure && !total.failure) total.failure = std::move(removal.failure);
    };
    auto visit = [&](const std::string& entry, int entryDepth) {
        const int parent = stack.top();
        struct stat status {};
        if (fstatat(parent, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return finish({});
            return finish({0, Failure(Failure::Kind::system, errno)});
        }
        if (FileFlags::read(parent, entry).value_or(0) & kLockMask) return finish({0, Failure(Failure::Kind::locked)});
        if (S_ISDIR(status.st_mode)) {
            if (status.st_dev != device) return finish({0, Failure(Failure::Kind::otherVolume)});
            if (entryDepth > kMaxDepth) return finish({0, Failure(Failure::Kind::tooDeep)});
            platform::Descriptor child(openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) return finish({0, Failure(Failure::Kind::system, errno)});
            const auto opened = FolderStack::statusOf(child.get());
            if (!opened || opened->device != status.st_dev || opened->inode != status.st_ino) {
                return finish({0, Failure(Failure::Kind::changed)});
            }
            // A bind mount of a folder of the same file system has its device but not its mount.
            if (opened->mountRoot || !FolderStack::sameMount(*opened, volume)) {
                return finish({0, Failure(Failure::Kind::otherVolume)});
            }
            auto names = FolderStack::entryNames(child.get());
            if (!names) return finish({0, Failure(Failure::Kind::system, errno)});
            stack.push(std::move(child), *opened, entry);
            levels.push_back(Level{std::move(*names), 0, entryDepth, {}});
            return;
        }
        if (unlinkat(parent, entry.c_str(), 0) != 0) {
            if (errno == ENOENT) return finish({});
            return finish({0, Failure(Failure::Kind::system, errno)});
        }
        finish({status.st_nlink > 1 ? 0 : static_cast<std::int64_t>(status.st_blocks) * 512, std::nullopt});
    };

    visit(name, depth);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string entry = level.names[level.next++];
            visit(entry, level.depth + 1);
            continue;
        }
        Removal total = std::move(level.total);
        levels.pop_back();
        const auto popped = stack.pop();
        if (popped.climb == FolderStack::Stack::Climb::lost) {
            // The folder above is no longer the one entered: nothing more can be reached as it was.
            for (const auto& above : levels) total.bytes += above.total.bytes;
            return {total.bytes, Failure(Failure::Kind::changed)};
        }
        if (!total.failure && unlinkat(stack.top(), popped.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            total.failure = Failure(Failure::Kind::system, errno);
        }
        finish(std::move(total));
    }
    return result;
}

void fail(Outcome& outcome, const std::string& path, const std::string& reason) {
    outcome.failures.push_back(CleanFailure{path, reason});
}

void emptyFolder(const std::string& path, const IgnoreList& ignoreList, const std::string& home, bool dryRun,
                 const std::optional<Date>& shownAt, Outcome& outcome) {
    const std::string resolved = SafetyGuard::resolveFully(path);
    if (resolved != SafetyGuard::normalize(path) || !isTrashFolder(resolved)) {
        if (CleanupSupport::linkStatus(path)) {
            fail(outcome, path, describe(Failure::Kind::unverifiedFolder, 0));
        }
        return;
    }
    // Every component is opened without following a link: a folder on the way that is a link
    // fails the open instead of leading elsewhere.
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    while (folder >= 0 && start < resolved.size()) {
        const auto slash = resolved.find('/', start);
        const std::string component = resolved.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? resolved.size() : slash + 1;
        if (component.empty()) continue;
        const int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(folder);
        folder = next;
        errno = error;
    }
    if (folder < 0) {
        if (errno != ENOENT) fail(outcome, path, describe(Failure::Kind::system, errno));
        return;
    }
    struct stat status {};
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        fail(outcome, path, describe(Failure::Kind::unverifiedFolder, 0));
        close(folder);
        return;
    }
    const auto names = entryNames(folder);
    if (!names) {
        fail(outcome, path, describe(Failure::Kind::system, errno));
        close(folder);
        return;
    }
    for (const auto& name : *names) {
        if (concurrency::isCancelled()) break;
        if (name == kRecordFolder) continue;
        const std::string entry = resolved + "/" + repairUtf8(name);
        try {
            SafetyGuard::check(entry, resolved, ignoreList, home);
        } catch (const SafetyGuard::Violation& violation) {
            if (violation.kind() == SafetyGuard::Violation::Kind::ignored) {
                ++outcome.keptItems;
                outcome.log.push_back("Kept (Ignore List) " + entry);
            } else {
                fail(outcome, entry, violation.localizedDescription());
            }
            continue;
        }
        if (shownAt) {
            struct stat entryStatus {};
            if (fstatat(folder, name.c_str(), &entryStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
                std::chrono::system_clock::time_point(std::chrono::seconds(entryStatus.st_ctim.tv_sec) +
                                                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                             std::chrono::nanoseconds(entryStatus.st_ctim.tv_nsec))) > *shownAt) {
                ++outcome.keptItems;
                outcome.log.push_back("Kept (added after the scan) " + entry);
                continue;
            }
        }
        if (dryRun) {
            ++outcome.removedItems;
            outcome.log.push_back("[dry run] Would delete " + entry);
            continue;
        }
        const auto removal = remove(name, folder, status.st_dev, 0);
        outcome.freedBytes += removal.bytes;
        if (!removal.failure) {
            ++outcome.removedItems;
            outcome.log.push_back("Deleted " + entry);
        } else {
            fail(outcome, entry, removal.failure->errorDescription());
            outcome.log.push_back("Failed " + entry + ": " + removal.failure->errorDescription());
        }
    }
    close(folder);
    // A record of an entry that is gone describes nothing: drop it.
    const std::string records = resolved + "/" + kRecordFolder;
    if (!dryRun && FileWalker::isDirectory(records)) {
        for (const auto& record : FileWalker::children(records)) {
            std::string entryName = CleanupSupport::lastComponent(record);
            const std::string suffix = ".trashinfo";
            if (entryName.size() <= suffix.size() || entryName.compare(entryName.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            entryName.erase(entryName.size() - suffix.size());
            if (!CleanupSupport::linkStatus(resolved + "/" + entryName)) unlink(record.c_str());
        }
    }
}

std::mutex scanMutex;
std::map<std::string, Date>& scans() {
    static std::map<std::string, Date> map;
    return map;
}

}  // namespace

Failure::Failure(Kind kind, int error) : std::runtime_error(describe(kind, error)), kind(kind), error(error) {}

Roots Roots::live(const std::string& home) {
    Roots roots;
    roots.paths.push_back(home + "/.Trash");
    if (!CleanupSupport::isOwnHome(home)) return roots;
    const std::string volumes = platform::SystemPaths::current().resolve("/Volumes");
    struct stat rootStatus {};
    const bool haveRoot = stat(platform::SystemPaths::current().root.c_str(), &rootStatus) == 0;
    for (const auto& volume : FileWalker::children(volumes)) {
        struct stat volumeStatus {};
        // The start-up volume seen through /Volumes is the root file system itself.
        if (haveRoot && stat(volume.c_str(), &volumeStatus) == 0 && volumeStatus.st_dev == rootStatus.st_dev &&
            volumeStatus.st_ino == rootStatus.st_ino) {
            continue;
        }
        const std::string candidate = volume + "/.Trashes/" + std::to_string(getuid());
        if (ProtectedLocations::blocksAccess(candidate)) continue;
        const auto status = CleanupSupport::linkStatus(candidate);
        if (status && S_ISDIR(status->st_mode)) roots.paths.push_back(candidate);
    }
    return roots;
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.hasFullDiskAccess = [] { return Permissions::hasFullDiskAccess(); };
    runtime.finderAutomationGranted = [] { return AutomationAccess::isGranted(AutomationAccess::status("com.apple.finder")); };
    // There is no scriptable file manager here: asking it fails.
    runtime.askFinderToEmptyTrash = [] { return false; };
    runtime.roots = Roots::live;
    return runtime;
}

bool isTrashFolder(const std::string& path) {
    const std::string last = CleanupSupport::lastComponent(path);
    if (last == ".Trash") return true;
    if (last != std::to_string(getuid())) return false;
    const auto slash = path.rfind('/');
    return slash != std::string::npos && slash > 0 && CleanupSupport::lastComponent(path.substr(0, slash)) == ".Trashes";
}

Outcome empty(const PerformOptions& options, const std::optional<Date>& shownAt, const Runtime& runtime) {
    Outcome outcome;
    if (runtime.hasFullDiskAccess()) {
        outcome.method = Outcome::Method::deleted;
        for (const auto& root : runtime.roots(options.home).paths) {
            if (concurrency::isCancelled()) break;
            emptyFolder(root, options.ignoreList, options.home, options.dryRun, shownAt, outcome);
        }
        return outcome;
    }
    std::optional<Failure::Kind> failure;
    if (!CleanupSupport::isOwnHome(options.home) || !runtime.finderAutomationGranted()) {
        failure = Failure::Kind::needsFullDiskAccess;
    } else if (!options.ignoreList.paths.empty()) {
        failure = Failure::Kind::finderCannotKeepIgnoredItems;
    } else if (shownAt) {
        // The file manager empties the whole Trash, whatever came in after the scan.
        failure = Failure::Kind::needsFullDiskAccess;
    }
    if (failure) {
        fail(outcome, "~/.Trash", describe(*failure, 0));
        return outcome;
    }
    outcome.method = Outcome::Method::finder;
    if (options.dryRun) {
        outcome.log.push_back("[dry run] Would empty the Trash with Finder");
    } else if (runtime.askFinderToEmptyTrash()) {
        outcome.log.push_back("Emptied the Trash with Finder");
    } else {
        fail(outcome, "~/.Trash", describe(Failure::Kind::finderFailed, 0));
    }
    return outcome;
}

void rememberScan(const std::string& home, Date shownAt) {
    std::lock_guard lock(scanMutex);
    scans()[home] = shownAt;
}

std::optional<Date> lastScan(const std::string& home) {
    std::lock_guard lock(scanMutex);
    const auto found = scans().find(home);
    if (found == scans().end()) return std::nullopt;
    return found->second;
}

std::function<Outcome(const std::string&, const IgnoreList&, bool)> collaborator() {
    return [](const std::string& home, const IgnoreList& ignoreList, bool dryRun) {
        PerformOptions options;
        options.home = home;
        options.ignoreList = ignoreList;
        options.dryRun = dryRun;
        return empty(options, lastScan(home));
    };
}

}  // namespace sorvanto::TrashEmptier
