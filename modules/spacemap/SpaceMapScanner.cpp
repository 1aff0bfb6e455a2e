#include "modules/spacemap/SpaceMapScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/ScanAccessError.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::SpaceMap {

namespace {

constexpr std::uint32_t kLockedMask = 0xA0002;
constexpr std::uint64_t kProgressStride = 4096;

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

    explicit Shared(const WalkSetup& s) : setup(s), syncedRoots(s.cloud.syncedRoots()) {}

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
    std::int64_t countOnce(const FileWalker::Entry& entry) {
        if (!entry.isRegularFile || entry.linkCount < 2) return entry.allocatedSize;
        std::lock_guard lock(linkMutex);
        return links.emplace(entry.device, entry.inode).second ? entry.allocatedSize : 0;
    }
};

// The handling of a non-folder entry inside `parent`; returns the bytes it added.
std::int64_t addFile(Shared& shared, SpaceTreeBuilder& tree, std::uint32_t parent, const FileWalker::Entry& entry) {
    if (!shared.setup.ignoreList.paths.empty() && shared.setup.ignoreList.contains(entry.path)) {
        ++tree[parent].sparedCount;
        return 0;
    }
    const std::int64_t bytes = shared.countOnce(entry);
    const std::uint32_t flags = shared.flagsOf(entry.path, false, bytes);
    const CloudStatus cloud = shared.cloudOf(entry.path, flags);
    const bool locked = (flags & kLockedMask) != 0;
    tree[parent].size += bytes;
    tree[parent].itemCount += 1;
    if (locked) ++tree[parent].sparedCount;
    if (bytes < kLargeFileBytes) {
        tree[parent].smallFilesSize += bytes;
    } else {
        const auto node = tree.add(parent, lastComponent(entry.path), false);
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

FolderStep addFolder(Shared& shared, SpaceTreeBuilder& tree, std::uint32_t parent, const FileWalker::Entry& entry) {
    const auto& setup = shared.setup;
    if (!setup.ignoreList.paths.empty() && setup.ignoreList.contains(entry.path)) {
        ++tree[parent].sparedCount;
        return {};
    }
    if (setup.startupVolume && excludedRootPaths().count(entry.path)) return {};
    const auto node = tree.add(parent, lastComponent(entry.path), true);
    const CloudStatus cloud = shared.cloudOf(entry.path, shared.flagsOf(entry.path, true, 0));
    tree[node].cloud = cloud;
    if (entry.device != shared.rootDevice) {
        tree[node].isMountPoint = true;
        tree[node].sparedCount += 1;
        return {node, false};
    }
    if (!setup.access.folders.empty() && setup.access.blockedFolder(entry.path)) {
        tree[node].requiresPermission = true;
        tree[node].sparedCount += 1;
        return {node, false};
    }
    return {node, cloud != CloudStatus::evicted};
}

// One walk below a folder whose node is the root of `tree`: open folders are kept with their
// depth, and a folder is finished (rolled into its parent) when the walk comes back to its depth.
class SubtreeWalk {
public:
    SubtreeWalk(Shared& shared, SpaceTreeBuilder& tree) : shared_(shared), tree_(tree) { open_.push_back({0, 0}); }

    void run(const std::string& folder, const FileWalker::CancelTest& isCancelled) {
        lastPath_ = folder;
        FileWalker::walk(
            folder, false, isCancelled, [this](const FileWalker::Entry& entry) { return visit(entry); },
            [this](const std::string&) {
                // Told right after the folder's own visit, while its node is the deepest open one.
                auto& node = tree_[open_.back().node];
                if (!node.isUnreadable) {
                    node.isUnreadable = true;
                    node.sparedCount += 1;
                }
            });
        closeTo(1);
        shared_.report(seen_, counted_, lastPath_);
    }

private:
    struct Open {
        std::uint32_t node;
        int level;
    };

    void closeTo(int level) {
        while (open_.size() > 1 && open_.back().level >= level) {
            tree_.rollUp(open_.back().node);
            open_.pop_back();
        }
    }

    FileWalker::Decision visit(const FileWalker::Entry& entry) {
        if (entry.level == 0) return FileWalker::Decision::proceed;
        if (++seen_ % kProgressStride == 0) {
            shared_.report(seen_, counted_, entry.path);
            seen_ = 0;
            counted_ = 0;
        }
        closeTo(entry.level);
        const std::uint32_t parent = open_.back().node;
        if (!entry.isDirectory) {
            counted_ += addFile(shared_, tree_, parent, entry);
            return FileWalker::Decision::proceed;
        }
        const auto step = addFolder(shared_, tree_, parent, entry);
        if (!step.node) return FileWalker::Decision::skipDescendants;
        open_.push_back({*step.node, entry.level});
        return step.enter ? FileWalker::Decision::proceed : FileWalker::Decision::skipDescendants;
    }

    Shared& shared_;
    SpaceTreeBuilder& tree_;
    std::vector<Open> open_;
    std::uint64_t seen_ = 0;
    std::int64_t counted_ = 0;
    std::string lastPath_;
};

// A direct child of the walked folder, in listing order: a file counted into the root at once,
// or a folder with the tree of its own walk.
struct TopLevel {
    std::string path;
    std::optional<SpaceTreeBuilder> folder;  // a folder with a node
    bool enter = false;
};

}  // namespace

const std::set<std::string>& excludedRootPaths() {
    static const std::set<std::string> paths = {"/proc", "/sys", "/dev", "/run"};
    return paths;
}

SpaceTree walk(const WalkSetup& setup, const std::string& rootName) {
    Shared shared(setup);
    SpaceTreeBuilder root(setup.path, rootName);
    const FileWalker::CancelTest isCancelled =
        setup.isCancelled ? setup.isCancelled : FileWalker::CancelTest(FileWalker::currentTaskIsCancelled);

    // The walked folder's own entries: files go into the root, folders become the walks below.
    std::vector<TopLevel> top;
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
            topCounted += entry.isDirectory ? 0 : addFile(shared, root, 0, entry);
            if (++topSeen % kProgressStride == 0) {
                shared.report(topSeen, topCounted, entry.path);
                topSeen = 0;
                topCounted = 0;
            }
            if (!entry.isDirectory) {
                return FileWalker::Decision::proceed;
            }
            SpaceTreeBuilder scratch(setup.path, "");
            const auto step = addFolder(shared, scratch, 0, entry);
            root[0].sparedCount += scratch[0].sparedCount;
            if (step.node) {
                SpaceTreeBuilder folder(entry.path, lastComponent(entry.path));
                CompactNode made = scratch[*step.node];
                made.parent = kNoNode;
                made.nameOffset = 0;
                folder[0] = made;
                top.push_back(TopLevel{entry.path, std::move(folder), step.enter});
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

    // Each folder's own walk, several at once; the trees are joined in listing order afterwards.
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (top[i].enter) jobs.push_back(i);
    }
    ParallelWork::map(jobs, std::max(1, setup.width), [&](std::size_t index) {
        SubtreeWalk(shared, *top[index].folder).run(top[index].path, isCancelled);
        return 0;
    });
    for (auto& item : top) {
        const auto node = root.graft(0, std::move(*item.folder));
        root.rollUp(node);
    }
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
    const std::string shown = context.target.value_or("/");
    const bool startup = shown == "/";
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

    auto root = tree.toNodes();
    if (!root) return {};
    if (startup && volume) {
        const std::int64_t used = std::max<std::int64_t>(0, volume->total - volume->available);
        if (used - root->size > 0) {
            const std::string title = tr("System & Other");
            auto node = std::make_shared<SpaceNode>("synthetic:" + title, title, false, used - root->size);
            node->parent = root;
            root->size += node->size;
            root->children.push_back(std::move(node));
        }
        if (volume->availableForImportantUsage - volume->available > 0) {
            const std::string title = tr("Purgeable Space");
            auto node = std::make_shared<SpaceNode>("synthetic:" + title, title, false,
                                                    volume->availableForImportantUsage - volume->available);
            node->parent = root;
            root->children.push_back(std::move(node));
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
