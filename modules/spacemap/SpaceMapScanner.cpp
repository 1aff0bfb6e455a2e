#include "modules/spacemap/SpaceMapScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/ScanAccessError.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/MountedVolumes.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::SpaceMap {

namespace {

constexpr std::uint32_t kLockedMask = 0xA0002;
constexpr std::uint64_t kProgressStride = 4096;

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What a walk needs of an entry's status.
struct Seen {
    bool isRegularFile = false;
    std::int64_t allocatedSize = 0;
    dev_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
};

// What every walk of one scan shares: the root's device, hard links already counted, progress.
struct Shared {
    const WalkSetup& setup;
    dev_t rootDevice = 0;
    std::mutex linkMutex;
    std::set<std::pair<dev_t, std::uint64_t>> links;
    std::atomic<std::uint64_t> entries{0};
    std::atomic<std::int64_t> bytes{0};

    // The synced roots, taken once: every entry is compared with them.
    std::vector<std::string> syncedRoots;
    // The folders never entered on the start-up volume, taken once.
    std::set<std::string> excluded;

    explicit Shared(const WalkSetup& s)
        : setup(s),
          syncedRoots(s.cloud.syncedRoots()),
          excluded(s.startupVolume ? excludedRootPaths() : std::set<std::string>{}) {}

    bool inSyncedRoot(const std::string& path) const {
        for (const auto& root : syncedRoots) {
            if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
                (path.size() == root.size() || path[root.size()] == '/')) {
                return true;
            }
        }
        return false;
    }

    std::uint32_t flagsOf(const std::string& path, bool isFolder, std::int64_t size) const {
        return setup.flags ? setup.flags(path, isFolder, size) : 0;
    }

    CloudStatus cloudOf(const std::string& path, std::uint32_t flags) const {
        if (flags & CloudLocations::kDatalessFlag) return CloudStatus::evicted;
        return inSyncedRoot(path) ? CloudStatus::local : CloudStatus::none;
    }

    // Adds a walk's counts of its last 4,096 entries and reports progress. Each walk counts on
    // its own and comes here only every 4,096 entries, so the walks do not contend for these.
    void report(std::uint64_t count, std::int64_t counted, const std::string& path) {
        entries.fetch_add(count, std::memory_order_relaxed);
        const double done = static_cast<double>(bytes.fetch_add(counted, std::memory_order_relaxed) + counted);
        if (setup.progress) {
            setup.progress(ProgressUpdate{std::min(done / std::max(1.0, setup.expectedBytes), 0.98), path});
        }
    }

    // The bytes a file adds: its allocated bytes the first time its (device, inode) is met.
    std::int64_t countOnce(const Seen& seen) {
        if (!seen.isRegularFile || seen.linkCount < 2) return seen.allocatedSize;
        std::lock_guard lock(linkMutex);
        return links.emplace(seen.device, seen.inode).second ? seen.allocatedSize : 0;
    }
};

// The handling of a non-folder entry inside `parent`; returns the bytes it added.
std::int64_t addFile(Shared& shared, SpaceTreeBuilder& tree, std::uint32_t parent, const std::string& path,
                     const Seen& seen) {
    if (!shared.setup.ignoreList.paths.empty() && shared.setup.ignoreList.contains(path)) {
        ++tree[parent].sparedCount;
        return 0;
    }
    const std::int64_t bytes = shared.countOnce(seen);
    const std::uint32_t flags = shared.flagsOf(path, false, bytes);
    const CloudStatus cloud = shared.cloudOf(path, flags);
    const bool locked = (flags & kLockedMask) != 0;
    tree[parent].size += bytes;
    tree[parent].itemCount += 1;
    if (locked) ++tree[parent].sparedCount;
    if (bytes < kLargeFileBytes) {
        tree[parent].smallFilesSize += bytes;
    } else {
        const auto node = tree.add(parent, lastComponent(path), false);
        tree[node].size = bytes;
        tree[node].cloud = cloud;
        tree[node].sparedCount = locked ? 1 : 0;
    }
    if (cloud == CloudStatus::evicted) ++tree[parent].cloudOnlyCount;
    if (cloud == CloudStatus::local) ++tree[parent].cloudLocalCount;
    return bytes;
}

// The handling of a folder met inside `parent`: nothing (ignored or excluded), or its node and
// whether to enter it.
struct FolderStep {
    std::optional<std::uint32_t> node;
    bool enter = false;
};

FolderStep addFolder(Shared& shared, SpaceTreeBuilder& tree, std::uint32_t parent, const std::string& path,
                     const Seen& seen) {
    const auto& setup = shared.setup;
    if (!setup.ignoreList.paths.empty() && setup.ignoreList.contains(path)) {
        ++tree[parent].sparedCount;
        return {};
    }
    if (shared.excluded.count(path)) return {};
    const auto node = tree.add(parent, lastComponent(path), true);
    const CloudStatus cloud = shared.cloudOf(path, shared.flagsOf(path, true, 0));
    tree[node].cloud = cloud;
    if (seen.device != shared.rootDevice) {
        tree[node].isMountPoint = true;
        tree[node].sparedCount += 1;
        return {node, false};
    }
    if (!setup.access.folders.empty() && setup.access.blockedFolder(path)) {
        tree[node].requiresPermission = true;
        tree[node].sparedCount += 1;
        return {node, false};
    }
    return {node, cloud != CloudStatus::evicted};
}

// An open folder descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A folder to be entered: its node, and what it was when its parent listed it (an opened
// folder is read only if it is still that one).
struct Pending {
    std::uint32_t node = 0;
    dev_t device = 0;
    std::uint64_t inode = 0;
};

// A folder that a walk of its own takes: its node in the main tree, its path, and the tree that
// walk builds (its root standing for the folder).
struct Job {
    std::uint32_t node = 0;
    std::string path;
    Pending seen;
    std::optional<SpaceTreeBuilder> tree;
};

// The walk of one folder's tree. Each folder is opened relative to its parent's descriptor,
// listed with getdents64 into one buffer, and its entries examined with fstatat relative to it;
// its sub-folders are entered once its listing is done, in listing order. The walk's path text,
// buffer and per-depth lists are reused, so an entry costs no allocation beyond its record and
// name in the tree.
class FolderWalk {
public:
    FolderWalk(Shared& shared, const AccessPolicy& policy, const FileWalker::CancelTest& isCancelled,
               SpaceTreeBuilder& tree)
        : shared_(shared), policy_(policy), isCancelled_(isCancelled), tree_(tree), buffer_(kListingBytes) {}

    // Walks the folder at `path` whose node is `node`: every folder below is entered and
    // folded into its parent, and the folder's own counts are left for the caller to fold.
    // With `handOver`, the folder's sub-folders are listed there instead of entered, not folded.
    void run(std::uint32_t node, const std::string& path, const Pending& seen, std::vector<Job>* handOver = nullptr) {
        // Entries are the folder's path, "/" and their name: a folder's own trailing "/" is dropped
        // (the whole of "/" included).
        path_ = path;
        if (!path_.empty() && path_.back() == '/') path_.pop_back();
        handOver_ = handOver;
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!isFolder(fd.get(), seen)) {
            markUnreadable(node);
        } else {
            ancestors_.push_back({seen.device, seen.inode});
            folder(fd, node, 0);
            ancestors_.pop_back();
        }
        shared_.report(seen_, counted_, path);
        seen_ = 0;
        counted_ = 0;
    }

private:
    static constexpr std::size_t kListingBytes = std::size_t{256} * 1024;
    // Deeper than this, a folder's descriptor is closed once it is listed and its sub-folders
    // are opened by path, so a deep tree never runs out of descriptors.
    static constexpr int kHeldDepth = 48;

    static bool isFolder(int fd, const Pending& seen) {
        if (fd < 0) return false;
        struct stat status {};
        return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == seen.device &&
               static_cast<std::uint64_t>(status.st_ino) == seen.inode;
    }

    void markUnreadable(std::uint32_t node) {
        auto& n = tree_[node];
        if (!n.isUnreadable) {
            n.isUnreadable = true;
            n.sparedCount += 1;
        }
    }

    bool cancelled() {
        if (stopped_) return true;
        if (++polls_ % 256 == 0 && isCancelled_ && isCancelled_()) stopped_ = true;
        return stopped_;
    }

    std::vector<Pending>& pendingAt(int depth) {
        if (static_cast<std::size_t>(depth) >= pending_.size()) pending_.resize(static_cast<std::size_t>(depth) + 1);
        return pending_[static_cast<std::size_t>(depth)];
    }

    // Lists the open folder `fd` (node `node`), then enters its sub-folders.
    void folder(Descriptor& fd, std::uint32_t node, int depth) {
        const std::size_t base = path_.size();
        pendingAt(depth).clear();
        bool listed = false;
        while (!listed && !cancelled()) {
            const long count = ::syscall(SYS_getdents64, fd.get(), buffer_.data(), buffer_.size());
            if (count <= 0) break;
            for (long at = 0; at < count;) {
                const auto* record = reinterpret_cast<const struct linux_dirent64*>(buffer_.data() + at);
                at += record->d_reclen;
                const char* name = record->d_name;
                if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                    continue;
                }
                if (cancelled()) {
                    listed = true;
                    break;
                }
                entry(fd.get(), node, depth, name, base);
            }
        }
        path_.resize(base);
        if (depth >= kHeldDepth) fd.reset();

        // Entered by index: deeper folders use the lists of deeper depths.
        for (std::size_t i = 0; i < pendingAt(depth).size(); ++i) {
            const Pending sub = pendingAt(depth)[i];
            path_.resize(base);
            path_.push_back('/');
            path_.append(tree_.name(sub.node));
            if (handOver_) {
                handOver_->push_back(Job{sub.node, path_, sub, std::nullopt});
                continue;
            }
            if (!cancelled()) {
                const char* name = path_.c_str() + base + 1;
                Descriptor child(fd.get() >= 0
                                     ? ::openat(fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                     : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!isFolder(child.get(), sub)) {
                    markUnreadable(sub.node);
                } else {
                    ancestors_.push_back({sub.device, sub.inode});
                    folder(child, sub.node, depth + 1);
                    ancestors_.pop_back();
                }
            }
            tree_.rollUp(sub.node);
        }
        path_.resize(base);
    }

    // One entry of the folder `fd` (node `parent`), whose path is the walk's path up to `base`.
    void entry(int fd, std::uint32_t parent, int depth, const char* name, std::size_t base) {
        struct stat status {};
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
        path_.resize(base);
        path_.push_back('/');
        path_.append(name);
        if (++seen_ % kProgressStride == 0) {
            shared_.report(seen_, counted_, path_);
            seen_ = 0;
            counted_ = 0;
        }
        const Seen seen{S_ISREG(status.st_mode), static_cast<std::int64_t>(status.st_blocks) * 512, status.st_dev,
                        static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_nlink)};
        // A folder that is one of its own ancestors (a bind mount of a folder above) is a cycle:
        // counted as an entry, never entered.
        const bool cycle = S_ISDIR(status.st_mode) &&
                           std::find(ancestors_.begin(), ancestors_.end(), std::make_pair(seen.device, seen.inode)) !=
                               ancestors_.end();
        if (!S_ISDIR(status.st_mode) || cycle) {
            counted_ += addFile(shared_, tree_, parent, path_, seen);
            return;
        }
        if (policy_.blocksListing && policy_.blocksListing(path_)) return;
        const auto step = addFolder(shared_, tree_, parent, path_, seen);
        if (!step.node) return;
        if (step.enter) {
            pendingAt(depth).push_back(Pending{*step.node, seen.device, seen.inode});
        } else {
            tree_.rollUp(*step.node);
        }
    }

    struct linux_dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };

    Shared& shared_;
    const AccessPolicy& policy_;
    const FileWalker::CancelTest& isCancelled_;
    SpaceTreeBuilder& tree_;
    std::vector<char> buffer_;
    std::string path_;
    std::vector<std::vector<Pending>> pending_;
    std::vector<std::pair<dev_t, std::uint64_t>> ancestors_;
    std::vector<Job>* handOver_ = nullptr;
    std::uint64_t seen_ = 0;
    std::int64_t counted_ = 0;
    std::uint64_t polls_ = 0;
    bool stopped_ = false;
};

}  // namespace

std::set<std::string> excludedRootPaths() { return platform::MountedVolumes::kernelAndRuntimeMountPoints(); }

SpaceTree walk(const WalkSetup& setup, const std::string& rootName) {
    Shared shared(setup);
    const auto policy = AccessPolicy::current();
    SpaceTreeBuilder root(setup.path, rootName);
    const FileWalker::CancelTest isCancelled =
        setup.isCancelled ? setup.isCancelled : FileWalker::CancelTest(FileWalker::currentTaskIsCancelled);
    const int width = std::max(1, setup.width);

    // The walked folder's own entries: files go into the root, folders get their node in it and
    // are walked below.
    std::vector<Job> jobs;
    bool rootSeen = false;
    std::uint64_t topSeen = 0;
    std::int64_t topCounted = 0;
    FileWalker::walk(
        setup.path, false, isCancelled,
        [&](const FileWalker::Entry& entry) {
            if (entry.level == 0) {
                shared.rootDevice = entry.device;
                rootSeen = true;
                return FileWalker::Decision::proceed;
            }
            const Seen seen{entry.isRegularFile, entry.allocatedSize, entry.device, entry.inode, entry.linkCount};
            topCounted += entry.isDirectory ? 0 : addFile(shared, root, 0, entry.path, seen);
            if (++topSeen % kProgressStride == 0) {
                shared.report(topSeen, topCounted, entry.path);
                topSeen = 0;
                topCounted = 0;
            }
            if (!entry.isDirectory) return FileWalker::Decision::proceed;
            const auto step = addFolder(shared, root, 0, entry.path, seen);
            if (step.node && step.enter) {
                jobs.push_back(
                    Job{*step.node, entry.path, Pending{*step.node, entry.device, entry.inode}, std::nullopt});
            } else if (step.node) {
                root.rollUp(*step.node);
            }
            return FileWalker::Decision::skipDescendants;
        },
        [&](const std::string& path) {
            if (path == setup.path) {
                root[0].isUnreadable = true;
                root[0].sparedCount += 1;
            }
        });
    if (!rootSeen) return std::move(root).finish();
    shared.report(topSeen, topCounted, setup.path);

    // Too few folders to keep every walk busy (a volume whose space sits in one or two folders):
    // the folders one level down are walked on their own instead, each top folder's own entries
    // counted here first.
    std::vector<std::uint32_t> split;
    if (jobs.size() < 2 * static_cast<std::size_t>(width) && width > 1) {
        std::vector<Job> deeper;
        for (auto& job : jobs) {
            FolderWalk(shared, *policy, isCancelled, root).run(job.node, job.path, job.seen, &deeper);
            split.push_back(job.node);
        }
        jobs = std::move(deeper);
    }

    // Each job's own walk, several at once, claimed one at a time so uneven folders balance.
    for (auto& job : jobs) job.tree.emplace(job.path, root.name(job.node));
    std::vector<std::size_t> indexes(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) indexes[i] = i;
    ParallelWork::map(indexes, width, [&](std::size_t index) {
        auto& job = jobs[index];
        FolderWalk(shared, *policy, isCancelled, *job.tree).run(0, job.path, job.seen);
        job.tree->shrink();
        return 0;
    });

    // The jobs' trees joined under their nodes, then every node above them folded upwards.
    std::size_t nodeCount = root.count();
    std::size_t nameBytes = root.nameBytes();
    for (const auto& job : jobs) {
        nodeCount += job.tree->count();
        nameBytes += job.tree->nameBytes();
    }
    root.reserve(nodeCount, nameBytes);
    for (auto& job : jobs) {
        root.graftInto(job.node, std::move(*job.tree));
        root.rollUp(job.node);
    }
    for (const auto node : split) root.rollUp(node);
    return std::move(root).finish();
}

namespace {

SpaceMapScanner::Runtime liveRuntime() {
    SpaceMapScanner::Runtime runtime;
    runtime.isVolumeRoot = [](const std::string& path) {
        struct stat self {};
        struct stat above {};
        if (::lstat(path.c_str(), &self) != 0 || ::lstat((path + "/..").c_str(), &above) != 0) return false;
        return self.st_dev != above.st_dev || self.st_ino == above.st_ino;
    };
    // Locked is read only where it decides something the map shows (files with their own node):
    // reading the flags opens the file, which for every small file would cost more than the walk.
    runtime.flags = [](const std::string& path, bool isFolder, std::int64_t bytes) -> std::uint32_t {
        if (isFolder || bytes < kLargeFileBytes) return 0;
        return FileFlags::read(path).value_or(0);
    };
    runtime.width = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    return runtime;
}

}  // namespace

SpaceMapScanner::SpaceMapScanner() : SpaceMapScanner(liveRuntime()) {}

SpaceMapScanner::SpaceMapScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

std::vector<CleanCategory> SpaceMapScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    concurrency::checkCancellation();
    // The startup disk is "/" as the system paths resolve it: the root of a Mac-shaped tree the
    // application is pointed at, with the facts of the volume that holds it.
    const std::string startupDisk = platform::SystemPaths::current().resolve("/");
    const std::string shown = context.target.value_or(startupDisk);
    const bool startup = shown == startupDisk;
    if (context.ignoreList.contains(shown) || !FileWalker::isDirectory(shown)) return {};

    const ScanAccess access = runtime_.access ? runtime_.access() : ScanAccess::unrestricted();
    if (!startup && access.blockedFolder(shown)) {
        std::string named = shown;
        if (!context.home.empty() && (named == context.home || named.rfind(context.home + "/", 0) == 0)) {
            named = "~" + named.substr(context.home.size());
        }
        throw ScanAccessError::unreadableLocation(named);
    }
    const bool detectSynced = !context.home.empty() && !access.blockedFolder(context.home + "/Desktop") &&
                              !access.blockedFolder(context.home + "/Documents");
    const CloudLocations cloud = runtime_.cloud ? runtime_.cloud(context.home, detectSynced) : CloudLocations{};
    const auto volume = runtime_.volume ? runtime_.volume(shown) : std::nullopt;
    double expected = 1;
    if (volume && volume->total - volume->available >= 0) {
        expected = std::max(1.0, static_cast<double>(volume->total - volume->available));
    }

    const bool isVolumeRoot = runtime_.isVolumeRoot ? runtime_.isVolumeRoot(shown) : false;
    std::string rootName;
    if (startup || isVolumeRoot) {
        rootName = volume && !volume->name.empty() ? volume->name : shown;
    } else {
        rootName = std::string(lastComponent(shown));
        if (rootName.empty()) rootName = shown;
    }

    WalkSetup setup;
    setup.path = shown;
    setup.startupVolume = startup;
    setup.ignoreList = context.ignoreList;
    setup.access = access;
    setup.cloud = cloud;
    setup.expectedBytes = expected;
    setup.flags = runtime_.flags;
    setup.width = runtime_.width;
    setup.progress = progress;
    SpaceTree tree = walk(setup, rootName);
    concurrency::checkCancellation();

    auto root = rootNode(std::move(tree));
    if (!root) return {};
    if (startup && volume) {
        const std::int64_t used = std::max<std::int64_t>(0, volume->total - volume->available);
        if (used - root->size > 0) {
            const std::string title = tr("System & Other");
            auto node = std::make_shared<SpaceNode>("synthetic:" + title, title, false, used - root->size);
            node->parent = root;
            root->size += node->size;
            root->children().push_back(std::move(node));
        }
        if (volume->availableForImportantUsage - volume->available > 0) {
            const std::string title = tr("Purgeable Space");
            auto node = std::make_shared<SpaceNode>("synthetic:" + title, title, false,
                                                    volume->availableForImportantUsage - volume->available);
            node->parent = root;
            root->children().push_back(std::move(node));
        }
    }
    if (progress) progress(ProgressUpdate{1.0, std::nullopt});

    CleanCategory category;
    category.id = "spaceMap";
    category.title = root->name;
    category.summary = "";
    category.symbol = "internaldrive.fill";
    category.tree = root;
    CleanGroup group;
    group.id = "spaceMapSelection";
    group.title = tr("Selected Items");
    group.icon = ItemIcons::Symbol{"checkmark.circle"};
    category.groups.push_back(std::move(group));
    return {std::move(category)};
}

}  // namespace sorvanto::SpaceMap
