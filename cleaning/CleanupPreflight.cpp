/*
 * Records the state of an item's paths before a removal and compares the file system with that
 * record right before each path is touched. Capturing resolves a path, puts it to the safety
 * guard, reads its identity and searches it for locks and foreign devices; revalidating repeats
 * those steps with the settings stored in the entry, so a plan must be captured first and asked
 * with the same path spelling. Any deviation leaves as an exception, mostly a Failure whose kind
 * and payload say what was refused. The atomic mover gets the same checks through callbacks that
 * share one copy of the plan.
 */
#include "cleaning/CleanupPreflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "platform/LocalizedText.h"
#include "model/AppLookup.h"
#include "model/FolderStack.h"
#include "model/SafetyGuard.h"
#include "platform/FileFlags.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::CleanupPreflight {

namespace {

namespace PathText = platform::PathText;

// O_NOFOLLOW and O_DIRECTORY make the open fail when the name has become a link or a file since
// its status was read; the empty descriptor then ends as unreadable in `enter`.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The flags of an entry; an entry whose flags cannot be read cannot be checked.
std::uint32_t flagsOf(const std::string& path, const std::string& subject) {
    const auto flags = FileFlags::read(path);
    if (!flags) throw Failure::unreadable(subject);
    return *flags;
}

// Walks the tree below `path` (the root included) physically, each entry reached through its
// folder's descriptor and read with one status call: an entry that cannot be read or lies on
// another device than `device` is unreadable, a locked entry is locked. Stops at the first
// offending entry.
void checkTree(const std::string& path, dev_t device) {
    // One listed folder and the position in its names. Its descriptor lies in `stack`, so both
    // must grow and shrink together; `path` serves only to build entry paths and messages.
    struct Folder {
        std::string path;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    // Checks one entry; true when it is a folder to enter.
    auto check = [device](int parent, const char* name, const std::string& entryPath) {
        concurrency::checkCancellation();
        const auto status = FileFlags::status(parent, name);
        // A different device means something is mounted inside the tree, and a recursive removal
        // would run into that other file system.
        if (!status || status->device != device) throw Failure::unreadable(entryPath);
        if (status->flags & kItemLockMask) throw Failure::locked(entryPath);
        return *status;
    };
    // Opens and lists a folder whose status was `status`; unreadable when it cannot be listed or
    // is no longer that folder.
    std::vector<Folder> folders;
    FolderStack::Stack stack(-1);
    auto enter = [&](platform::Descriptor fd, const FileFlags::Status& status, std::string folderPath,
                     std::string name) {
        // The status came from a name and the descriptor from a later open, so device and inode
        // are compared to prove that both mean the same folder before its names are believed.
        const auto opened = fd ? FolderStack::statusOf(fd.get()) : std::nullopt;
        if (!opened || opened->device != status.device || opened->inode != status.inode) {
            throw Failure::unreadable(folderPath);
        }
        auto names = FolderStack::entryNames(fd.get());
        if (!names) throw Failure::unreadable(folderPath);
        folders.push_back(Folder{std::move(folderPath), std::move(*names), 0});
        stack.push(std::move(fd),
                   FolderStack::NodeStatus{.mode = status.mode, .device = status.device, .inode = status.inode},
                   std::move(name));
    };

    const auto root = check(AT_FDCWD, path.c_str(), path);
    // Anything but a folder is finished here, as its own device and flags have just been checked.
    if (!S_ISDIR(root.mode)) return;
    enter(platform::Descriptor(::open(path.c_str(), kFolderFlags)), root, path, std::string());
    while (!folders.empty()) {
        // This reference is good for one round only: `enter` appends to `folders`, which may move
        // the elements, so nothing may use it after that call.
        Folder& folder = folders.back();
        if (folder.next == folder.names.size()) {
            folders.pop_back();
            // Losing the way back up matters only while a parent still has names to check. After
            // the root itself is popped nothing is left to reach, so the result is ignored.
            if (stack.pop().climb == FolderStack::Stack::Climb::lost && !folders.empty())
                throw Failure::unreadable(path);
            continue;
        }
        // The index advances before the entry is checked, so on return from a subfolder the parent
        // goes on with its next name.
        std::string name = std::move(folder.names[folder.next++]);
        std::string entryPath = PathText::appendingComponent(folder.path, name);
        const int parent = stack.top();
        if (parent < 0) throw Failure::unreadable(entryPath);
        const auto status = check(parent, name.c_str(), entryPath);
        if (S_ISDIR(status.mode)) {
            platform::Descriptor fd(::openat(parent, name.c_str(), kFolderFlags));
            enter(std::move(fd), status, std::move(entryPath), std::move(name));
        }
    }
}

// True when the entry is the root of a mount: removing it would empty the volume mounted there.
// Another device than its folder's shows a separate file system; the kernel's mount-root
// attribute shows a bind mount of a folder of the same file system as well.
bool isMountRoot(const std::string& path, const struct stat& info, const struct stat& parentInfo) {
    if (info.st_dev != parentInfo.st_dev) return true;
    struct statx details {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &details) != 0)
        throw Failure::unreadable(path);
    // The mask tells whether the attribute is reported at all. Where it is not, a clear bit proves
    // nothing and the device comparison above decides alone.
    return (details.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (details.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Checks the entry, then its parent, then the mount state, and only then walks the tree, so the
// cheap refusals come before the long one. An entry that does not exist is refused as unreadable,
// so callers establish its presence first.
void checkUnlocked(const std::string& path, bool descendants) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw Failure::unreadable(path);
    if (flagsOf(path, path) & kItemLockMask) throw Failure::locked(path);

    const std::string parent = PathText::deletingLastComponent(path);
    struct stat parentInfo {};
    if (::lstat(parent.c_str(), &parentInfo) != 0) throw Failure::unreadable(parent);
    // An immutable folder does not let its entries be removed, hence the look at the parent. The
    // restricted flag is tolerated here: 0x80000 & 0x20002 is 0, while 0x80000 & 0xA0002 is not.
    if (flagsOf(parent, parent) & kParentLockMask) throw Failure::locked(parent);
    if (isMountRoot(path, info, parentInfo)) throw Failure::unreadable(path);

    if (descendants && S_ISDIR(info.st_mode)) checkTree(path, info.st_dev);
}

// The bundle identifiers of an item's own records: those the scan saw running, and those of its
// application.
std::set<std::string> recordedBundleIDs(const CleanItem& item) {
    std::set<std::string> ids = item.runningApplicationBundleIDs;
    if (item.application) {
        if (!item.application->bundleID.empty()) ids.insert(item.application->bundleID);
        for (const auto& id : item.application->relatedBundleIDs) {
            if (!id.empty()) ids.insert(id);
        }
    }
    return ids;
}

}  // namespace

// ---- Failure ----

Failure Failure::changed(const std::string& path) {
    return Failure(Kind::changed, path,
                   localizedText("The file location changed. Scan again before cleaning: %@", {path}));
}

Failure Failure::locked(const std::string& path) {
    return Failure(Kind::locked, path,
                   localizedText("Locked (file manager › Properties) or system-protected, so it was kept: %@", {path}));
}

Failure Failure::unreadable(const std::string& subject) {
    return Failure(Kind::unreadable, subject,
                   localizedText("The selected files could not be checked safely: %@", {subject}));
}

Failure Failure::activeApplication(const std::string& name) {
    return Failure(Kind::activeApplication, name,
                   localizedText("Quit %@ before cleaning its files, then try again.", {name}));
}

// The payload stays empty, so two failures of this kind always compare equal.
Failure Failure::activeGradle() {
    return Failure(Kind::activeGradle, {},
                   tr("Stop Gradle builds and daemons before cleaning their caches, then try again."));
}

Failure Failure::activeXcodeBuild() {
    return Failure(Kind::activeXcodeBuild, {},
                   tr("Wait for Xcode to finish building before cleaning its build data, then try again."));
}

// ---- Identity ----

std::string Identity::shellValue() const {
    // Only the nanoseconds are padded: device 2049, inode 131, a regular file born at 1700000000 s
    // and 5 ns gives "2049:131:32768:B1700000000.000000005". The guard compares this text, so any
    // change of format must be made on both sides.
    return fmt::format("{}:{}:{}:{}{}.{:09}", device, inode, kind, born ? 'B' : 'C', seconds, nanoseconds);
}

// ---- capture and revalidate ----

namespace detail {

std::optional<Identity> identityAt(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME,
                &info) != 0) {
        // Only these two errors prove that nothing is there. Any other, such as EACCES, must
        // throw, or an unreadable path would pass as absent.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw Failure::unreadable(path);
    }
    // The birth time is not demanded, because some file systems do not record one; the change time
    // has to be present as its substitute.
    const unsigned needed = STATX_TYPE | STATX_INO | STATX_CTIME;
    if ((info.stx_mask & needed) != needed) throw Failure::unreadable(path);
    Identity identity;
    identity.device = static_cast<std::uint64_t>(::makedev(info.stx_dev_major, info.stx_dev_minor));
    identity.inode = info.stx_ino;
    // Masking drops the permission bits: mode 0100644 becomes 0100000, which is 32768.
    identity.kind = static_cast<std::uint16_t>(info.stx_mode & S_IFMT);
    // A birth time of 0 reads as unknown, as the guard's stat prints it.
    identity.born = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    const auto& time = identity.born ? info.stx_btime : info.stx_ctime;
    identity.seconds = time.tv_sec;
    identity.nanoseconds = time.tv_nsec;
    return identity;
}

bool isGradle(const CleanItem& item, const PerformOptions& options) {
    if (item.tags.count("cache-policy:gradle")) return true;
    // The closing slash keeps siblings such as ".gradle/caches-old" from matching. The comparison
    // is textual, on the path as the item carries it.
    const std::string prefix = options.home + "/.gradle/caches/";
    return std::any_of(item.paths.begin(), item.paths.end(),
                       [&](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; });
}

}  // namespace detail

// The excluding tags win over the admitting ones: an item tagged both "cache" and
// "cache-policy:telegram" yields false. An item with an application is turned down before its tags
// are looked at.
bool removesWhileAppRuns(const CleanItem& item) {
    if (!std::holds_alternative<ItemActions::Remove>(item.action)) return false;
    if (item.application) return false;
    const auto& tags = item.tags;
    if (!tags.count("cache") && !tags.count("logs") && !tags.count("cache-policy:derivedData")) return false;
    return !tags.count("cache-policy:telegram") && !tags.count("cache-policy:appStore-download");
}

namespace {

// Scanners never list through a link, so a folder at or below the item's allowed root that is a
// link now became one after the scan.
void requireRootUnlinked(const std::string& path, const std::optional<std::string>& allowedRoot) {
    if (!allowedRoot) return;
    try {
        // Expects the path as the item spells it. In the canonical form the links in the folders
        // above are already resolved, so a swapped folder would no longer show.
        SafetyGuard::requireNoLinksBelowRoot(path, *allowedRoot);
    } catch (const SafetyGuard::Violation&) {
        throw Failure::changed(path);
    }
}

}  // namespace

Plan capture(const CleanItem& item, const PerformOptions& options, bool resolveLeaf) {
    Plan plan;
    for (const auto& path : item.paths) {
        concurrency::checkCancellation();
        const std::string canonical = resolveLeaf ? SafetyGuard::resolveFully(path) : SafetyGuard::normalize(path);

        std::optional<std::string> allowedRoot = item.allowedRoot;
        // A path that belongs to one of the item's resources is held to that resource's own root
        // instead of the item's; the first resource with exactly this path counts.
        const auto resource = std::find_if(item.resources.begin(), item.resources.end(),
                                           [&](const AppResource& r) { return r.path == path; });
        if (resource != item.resources.end()) allowedRoot = resource->allowedRoot;

        SafetyGuard::check(canonical, allowedRoot, options.ignoreList, options.home);
        requireRootUnlinked(path, allowedRoot);
        const auto identity = detail::identityAt(canonical);
        // A capture always inspects the whole tree below a folder.
        if (identity) checkUnlocked(canonical, true);
        // An absent path gets an entry too, without identity, so that revalidation can tell "still
        // absent" from "appeared since".
        plan.entries.push_back(Entry{path, canonical, allowedRoot, identity, resolveLeaf});
    }

    std::set<std::string> ids = recordedBundleIDs(item);
    // With such an item only browsers still block the removal, so the other recorded identifiers
    // are dropped before they are turned into application paths.
    if (removesWhileAppRuns(item))
        std::erase_if(ids, [](const std::string& id) { return !CleaningAppsGate::isBrowser(id); });

    std::set<std::string> applications;
    for (const auto& path : item.paths) {
        // A bundle that is itself to be removed must not be running either, whatever identifiers
        // were recorded.
        if (path.ends_with(".app")) applications.insert(path);
    }
    if (item.application) applications.insert(item.application->path);
    for (const auto& id : ids) {
        if (auto app = AppLookup::app(id)) applications.insert(app->path);
    }
    // Two spellings of one bundle may resolve to the same path; the set merges them and supplies
    // the ascending order.
    std::set<std::string> resolved;
    for (const auto& path : applications) resolved.insert(SafetyGuard::resolveFully(path));
    plan.applicationPaths.assign(resolved.begin(), resolved.end());

    plan.checksGradle = detail::isGradle(item, options);
    return plan;
}

void Plan::revalidate(const std::string& path, const PerformOptions& options, bool inspectDescendants) const {
    concurrency::checkCancellation();
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& candidate) { return candidate.path == path; });
    if (entry == entries.end()) throw Failure::changed(path);

    // Must resolve the way capture did, or an item that is a link would compare its target with
    // itself and be refused as changed.
    const std::string canonical = entry->resolveLeaf ? SafetyGuard::resolveFully(path) : SafetyGuard::normalize(path);
    SafetyGuard::check(canonical, entry->allowedRoot, options.ignoreList, options.home);
    requireRootUnlinked(path, entry->allowedRoot);
    if (canonical != entry->canonicalPath) throw Failure::changed(path);

    const auto current = detail::identityAt(canonical);
    // Absent then and now passes; present then and absent now is a change. The line after this
    // block refuses the reverse case, something new where nothing was, together with a differing
    // identity.
    if (!current) {
        if (!entry->identity) return;  // still absent: nothing to remove
        throw Failure::changed(path);
    }
    if (!entry->identity || *current != *entry->identity) throw Failure::changed(path);
    // A matching identity says little about a folder's contents: files added inside leave its
    // inode and birth time alone. Locks and mounts are therefore looked for afresh, below the
    // folder only when asked.
    checkUnlocked(canonical, inspectDescendants);
}

PrivilegedAtomicMover::Preflight Plan::atomicMoverPreflight() const {
    PrivilegedAtomicMover::Preflight preflight;
    preflight.applicationPaths = applicationPaths;
    // The callbacks may outlive this plan, so they share ownership of an immutable copy instead of
    // capturing `this`.
    auto plan = std::make_shared<const Plan>(*this);
    preflight.revalidate = [plan](const std::string& path, const PerformOptions& options, bool inspectDescendants) {
        plan->revalidate(path, options, inspectDescendants);
    };
    preflight.guardedCommand = [plan](const std::vector<std::string>& command, const std::string& path) {
        return plan->guardedCommand(command, path);
    };
    return preflight;
}

}  // namespace sorvanto::CleanupPreflight
