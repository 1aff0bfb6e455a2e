/*
 * Deletes the contents of Trash folders for good. With Full Disk Access, the runtime's root
 * folders are taken one by one, and their entries are checked before each tree is removed; without
 * it, the file manager is asked instead, if nothing has to be kept. Counts, freed bytes, failures
 * and log lines gather in one Outcome passed down by reference. The time of the last scan of each
 * home is shared through a map behind a mutex, and a scan must be recorded there before the
 * collaborator's function runs for later arrivals to be kept.
 */
#include "modules/cleanup/TrashEmptier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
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
#include "platform/MountedVolumes.h"
#include "platform/Trash.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::TrashEmptier {

namespace {

// One of these bits in an entry's file flags is enough for remove to keep the entry as locked.
constexpr std::uint32_t kLockMask = 0xE0006;
// Levels count from 0 at the entry given to remove, so a folder at level 99 is still entered and
// one at level 100 is refused.
constexpr int kMaxDepth = 99;

std::string describe(Failure::Kind kind, int error) {
    switch (kind) {
        case Failure::Kind::system:
            return std::strerror(error);
        case Failure::Kind::needsFullDiskAccess:
            return tr("Allow Full Disk Access so Sorvanto can empty the Trash.");
        case Failure::Kind::finderCannotKeepIgnoredItems:
            return tr(
                "The file manager cannot keep Ignore List items. Allow Full Disk Access so Sorvanto can empty the "
                "Trash "
                "itself.");
        case Failure::Kind::finderFailed:
            return tr("The file manager could not empty the Trash.");
        case Failure::Kind::unverifiedFolder:
            return tr("This Trash folder could not be verified, so it was left alone.");
        case Failure::Kind::locked:
            return tr("A locked item was kept.");
        case Failure::Kind::changed:
            return tr("The item changed while it was being deleted, so it was kept.");
        case Failure::Kind::otherVolume:
            return tr("A disk mounted inside the Trash was left alone.");
        case Failure::Kind::tooDeep:
            return tr("The folder is nested too deeply to delete safely.");
        case Failure::Kind::addedAfterScan:
            return tr("This item was put in the Trash after the scan, so it was kept.");
    }
    return {};
}

// Byte counts stop at the largest size instead of wrapping.
void addBytes(std::int64_t& total, std::int64_t bytes) {
    if (__builtin_add_overflow(total, bytes, &total)) total = std::numeric_limits<std::int64_t>::max();
}

// Both members can be set at once: a folder that had to stay may still have lost files, whose
// bytes count.
struct Removal {
    std::int64_t bytes = 0;
    std::optional<Failure> failure;
};

// Entry names in the order read; nothing on a read error.
std::optional<std::vector<std::string>> entryNames(int folder) {
    // closedir also closes the descriptor behind the stream, so the stream gets a duplicate and
    // the caller's folder stays open. The duplicate shares its read position with the original,
    // hence the rewind below.
    const int copy = dup(folder);
    if (copy < 0) return std::nullopt;
    DIR* stream = fdopendir(copy);
    if (!stream) {
        close(copy);
        return std::nullopt;
    }
    rewinddir(stream);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno tells them apart. It is
    // cleared before each call because the work in the loop may set it.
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
    // Uses an explicit stack in place of recursion. A file is deleted at once and its outcome goes
    // to finish; a folder is pushed, and its outcome waits until its names are used up. levels and
    // stack grow and shrink together, so the top descriptor belongs to the last level, or is the
    // given folder when levels is empty.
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
        addBytes(total.bytes, removal.bytes);
        // The first failure is the one reported, as a single one is enough to keep the folder.
        if (removal.failure && !total.failure) total.failure = std::move(removal.failure);
    };
    auto visit = [&](const std::string& entry, int entryDepth) {
        const int parent = stack.top();
        struct stat status {};
        if (fstatat(parent, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that is already gone is what was wanted, so it counts as removed with no
            // bytes freed.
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
            // Another folder could take this name between the status call and the open. Device and
            // inode of the opened folder must match those examined before, or nothing in it is
            // touched.
            if (!opened || opened->device != status.st_dev || opened->inode != status.st_ino) {
                return finish({0, Failure(Failure::Kind::changed)});
            }
            // A bind mount of a folder of the same file system has its device but not its mount.
            if (opened->mountRoot || !FolderStack::sameMount(*opened, volume)) {
                return finish({0, Failure(Failure::Kind::otherVolume)});
            }
            auto names = FolderStack::entryNames(child.get());
            if (!names) return finish({0, Failure(Failure::Kind::system, errno)});
            // The folder's own outcome is not known yet, so finish is not called here; the loop
            // below calls it after the last entry.
            stack.push(std::move(child), *opened, entry);
            levels.push_back(Level{std::move(*names), 0, entryDepth, {}});
            return;
        }
        if (unlinkat(parent, entry.c_str(), 0) != 0) {
            if (errno == ENOENT) return finish({});
            return finish({0, Failure(Failure::Kind::system, errno)});
        }
        // st_blocks counts units of 512 bytes, so 8 blocks give 4096 bytes. A link count above 1,
        // read before the unlink, means another name still holds the data and nothing is freed.
        finish({status.st_nlink > 1 ? 0 : static_cast<std::int64_t>(status.st_blocks) * 512, std::nullopt});
    };

    visit(name, depth);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.names.size()) {
            // visit may push onto levels and move its elements, so the name is copied and level is
            // not used after the call.
            const std::string entry = level.names[level.next++];
            visit(entry, level.depth + 1);
            continue;
        }
        // The level comes off first so that finish credits the parent. The stack then climbs to
        // the parent folder, since the emptied folder's name has to be removed from there.
        Removal total = std::move(level.total);
        levels.pop_back();
        const auto popped = stack.pop();
        if (popped.climb == FolderStack::Stack::Climb::lost) {
            // The folder above is no longer the one entered: nothing more can be reached as it was.
            for (const auto& above : levels) addBytes(total.bytes, above.total.bytes);
            return {total.bytes, Failure(Failure::Kind::changed)};
        }
        // A failure below leaves something in the folder, so its removal is not tried, and finish
        // passes the failure up to each ancestor.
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

// Works in steps that can each stop it: the path must be a Trash folder reached without links, it
// is opened part by part, and the opened folder must belong to the current user. After that, a
// failure on one entry does not stop the rest.
void emptyFolder(const std::string& path, const IgnoreList& ignoreList, const std::string& home, bool dryRun,
                 const std::optional<Date>& shownAt, Outcome& outcome) {
    const std::string resolved = SafetyGuard::resolveFully(path);
    // A difference between the two paths means that a link lies on the way. A refused path is
    // reported if something is there; a Trash that does not exist is no failure.
    if (resolved != SafetyGuard::normalize(path) || !isTrashFolder(resolved)) {
        if (CleanupSupport::linkStatus(path)) {
            fail(outcome, path, describe(Failure::Kind::unverifiedFolder, 0));
        }
        return;
    }
    // Every component is opened without following a link: a folder on the way that is a link
    // fails the open instead of leading elsewhere. The Trash directory above files/ stays open
    // for the records of what is deleted.
    int trashFolder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int folder = -1;
    std::size_t start = 1;
    // For "/home/u/.local/share/Trash/files" the walk moves trashFolder down to "Trash" and puts
    // "files" in folder. If an open fails before the last part, trashFolder becomes -1 as well, so
    // nothing is closed twice.
    while (trashFolder >= 0 && start < resolved.size()) {
        const auto slash = resolved.find('/', start);
        const std::string component =
            resolved.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? resolved.size() : slash + 1;
        if (component.empty()) continue;
        const int next = openat(trashFolder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, and the message after the loop needs the error of the open.
        const int error = errno;
        if (start >= resolved.size()) {
            folder = next;  // files/ itself; its parent stays open
        } else {
            close(trashFolder);
            trashFolder = next;
        }
        errno = error;
        if (next < 0) break;
    }
    if (folder < 0) {
        if (errno != ENOENT) fail(outcome, path, describe(Failure::Kind::system, errno));
        if (trashFolder >= 0) close(trashFolder);
        return;
    }
    std::vector<std::string> removed;
    // Each exit from here on must call this, as nothing else closes the two descriptors. In a dry
    // run removed stays empty, so the records stay too.
    const auto finish = [&] {
        close(folder);
        // The records of the entries that are gone go with them.
        if (!removed.empty()) platform::Trash::forget(trashFolder, removed);
        close(trashFolder);
    };
    struct stat status {};
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        fail(outcome, path, describe(Failure::Kind::unverifiedFolder, 0));
        finish();
        return;
    }
    const auto names = entryNames(folder);
    if (!names) {
        fail(outcome, path, describe(Failure::Kind::system, errno));
        finish();
        return;
    }
    for (const auto& name : *names) {
        if (concurrency::isCancelled()) break;
        // The repaired name serves the checks and the log. The file system calls take the raw
        // name, since an entry whose name is not valid UTF-8 would not be found under the repaired
        // one.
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
        // Compares the change time, which a move into the Trash updates on common Linux file
        // systems while the modification time stays old. After a scan at 10:00:00, an entry
        // changed at 10:00:05 is kept and one changed at 09:59:50 goes on to deletion.
        if (shownAt) {
            struct stat entryStatus {};
            if (fstatat(folder, name.c_str(), &entryStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
                std::chrono::system_clock::time_point(std::chrono::seconds(entryStatus.st_ctim.tv_sec) +
                                                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                          std::chrono::nanoseconds(entryStatus.st_ctim.tv_nsec))) >
                    *shownAt) {
                ++outcome.keptItems;
                outcome.log.push_back("Kept (added after the scan) " + entry);
                continue;
            }
        }
        // Placed after the ignore and time checks, so a dry run names the entries a real run would
        // try. It adds no freed bytes.
        if (dryRun) {
            ++outcome.removedItems;
            outcome.log.push_back("[dry run] Would delete " + entry);
            continue;
        }
        const auto removal = remove(name, folder, status.st_dev, 0);
        // Added before the failure is looked at, as a tree deleted only in part has still freed
        // space.
        addBytes(outcome.freedBytes, removal.bytes);
        if (!removal.failure) {
            ++outcome.removedItems;
            outcome.log.push_back("Deleted " + entry);
            removed.push_back(name);
        } else {
            fail(outcome, entry, removal.failure->errorDescription());
            outcome.log.push_back("Failed " + entry + ": " + removal.failure->errorDescription());
        }
    }
    finish();
}

// Guards the map returned by scans(), which does not lock by itself, so take this before calling
// it.
std::mutex scanMutex;
std::map<std::string, Date>& scans() {
    static std::map<std::string, Date> map;
    return map;
}

}  // namespace

Failure::Failure(Kind kind, int error) : std::runtime_error(describe(kind, error)), kind(kind), error(error) {}

Roots Roots::live(const std::string& home) {
    Roots roots;
    roots.paths.push_back(platform::Trash::homeTrash(home).files());
    // Other volumes are considered just for the user's own home; another home gets its home Trash
    // alone.
    if (!CleanupSupport::isOwnHome(home)) return roots;
    for (const auto& volume : platform::MountedVolumes::list()) {
        // The start-up volume is the home Trash's.
        if (volume.isRootFileSystem) continue;
        for (const auto& trash : platform::Trash::volumeTrashes(volume.path)) {
            const std::string candidate = trash.files();
            if (ProtectedLocations::blocksAccess(candidate)) continue;
            const auto status = CleanupSupport::linkStatus(candidate);
            if (status && S_ISDIR(status->st_mode)) roots.paths.push_back(candidate);
        }
    }
    return roots;
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.hasFullDiskAccess = [] { return Permissions::hasFullDiskAccess(); };
    runtime.finderAutomationGranted = [] {
        return AutomationAccess::isGranted(AutomationAccess::status("com.apple.finder"));
    };
    // There is no scriptable file manager here: asking it fails.
    runtime.askFinderToEmptyTrash = [] { return false; };
    runtime.roots = Roots::live;
    return runtime;
}

bool isTrashFolder(const std::string& path) { return platform::Trash::isFilesFolder(path); }

// Deleting entry by entry lets ignored and later ones be kept. The file manager empties everything
// at once, so that way is refused when the ignore list has paths or a scan time is given, and the
// refusal is recorded as a failure.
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
        outcome.log.push_back("[dry run] Would empty the Trash with the file manager");
    } else if (runtime.askFinderToEmptyTrash()) {
        outcome.log.push_back("Emptied the Trash with the file manager");
    } else {
        fail(outcome, "~/.Trash", describe(Failure::Kind::finderFailed, 0));
    }
    return outcome;
}

void rememberScan(const std::string& home, Date shownAt) {
    std::lock_guard lock(scanMutex);
    scans()[home] = shownAt;
}

// No value means that no scan was recorded for this home, and emptyFolder then applies no time
// limit.
std::optional<Date> lastScan(const std::string& home) {
    std::lock_guard lock(scanMutex);
    const auto found = scans().find(home);
    if (found == scans().end()) return std::nullopt;
    return found->second;
}

// The scan time is looked up when the function is called, not when it is made, so a scan recorded
// in between counts.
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
