#include "model/FileWalker.h"
#include "platform/AsciiText.h"
#include "platform/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/AccessPolicy.h"
#include "model/FolderStack.h"
#include "model/ScanAccessError.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::FileWalker {

namespace {

constexpr std::size_t kListingBufferSize = 131072;
// The listing batch of a walk: each folder the walk is inside keeps at most this much of its
// listing in memory.
constexpr std::size_t kWalkBatchSize = 32768;
constexpr std::uint64_t kCancellationStride = 256;

Date wholeSeconds(time_t seconds) { return Date(std::chrono::seconds(seconds)); }

std::int64_t blockBytes(const struct stat& status) { return static_cast<std::int64_t>(status.st_blocks) * 512; }

// A path handed to the system must be the whole path: one holding a NUL byte names nothing.
bool usable(const std::string& path) { return !path.empty() && !platform::PathText::hasNul(path); }

using platform::Descriptor;

// One listing buffer per thread, reused for every folder that thread lists.
char* listingBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kListingBufferSize]);
    return buffer.get();
}

struct ListingOptions {
    std::optional<dev_t> device;  // report nothing for a folder on another device
    bool wantSizes = true;
    bool followLinkAtFolder = false;
};

// Lists one folder with getdents64 and reports each entry as (name, is a folder, allocated
// size). The type comes from the listing; only entries whose size is wanted, or whose type the
// listing leaves unknown, are examined with fstatat relative to the folder, links not followed.
// A visitor that returns false ends the listing early. The thread's listing buffer is in use
// until it returns, so a visitor must not list another folder itself.
// Returns 0, or the errno of the failure that ended the listing.
template <typename Visit>
int listFolder(const std::string& folder, const AccessPolicy& policy, const ListingOptions& options, Visit&& visit) {
    auto report = [&visit](std::string_view name, bool isFolder, std::int64_t size) -> bool {
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, std::string_view, bool, std::int64_t>>) {
            visit(name, isFolder, size);
            return true;
        } else {
            return visit(name, isFolder, size);
        }
    };
    if (policy.blocksListing(folder)) return 0;
    if (!usable(folder)) return ENOENT;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.followLinkAtFolder ? 0 : O_NOFOLLOW);
    Descriptor fd(::open(folder.c_str(), flags));
    if (fd.get() < 0) return errno;
    if (options.device) {
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || status.st_dev != *options.device) return 0;
    }
    char* buffer = listingBuffer();
    for (;;) {
        const ssize_t count = ::getdents64(fd.get(), buffer, kListingBufferSize);
        if (count == 0) return 0;
        if (count < 0) return errno;
        for (ssize_t offset = 0; offset < count;) {
            const auto* record = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += record->d_reclen;
            const char* name = record->d_name;
            if (name[0] == '\0') continue;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::string_view nameView(name);
            if (record->d_type == DT_DIR) {
                if (!report(nameView, true, std::int64_t{0})) return 0;
                continue;
            }
            if (record->d_type != DT_UNKNOWN && !options.wantSizes) {
                if (!report(nameView, false, std::int64_t{0})) return 0;
                continue;
            }
            struct stat status {};
            if (::fstatat(fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool isFolder = S_ISDIR(status.st_mode);
            if (!report(nameView, isFolder, isFolder || !options.wantSizes ? std::int64_t{0} : blockBytes(status)))
                return 0;
        }
    }
}

// folder + "/" + name, where `name` is a single component from a listing.
std::string childPath(const std::string& folder, std::string_view name) {
    if (!folder.empty() && folder.back() != '/' && folder.find("//") == std::string::npos) {
        std::string path;
        path.reserve(folder.size() + 1 + name.size());
        path.append(folder).push_back('/');
        path.append(name);
        return path;
    }
    return platform::PathText::appendingComponent(folder, name);
}

Listing bulkListWith(const std::string& folder, dev_t device, const AccessPolicy& policy) {
    Listing listing;
    listFolder(folder, policy, ListingOptions{.device = device, .wantSizes = true, .followLinkAtFolder = false},
               [&](std::string_view name, bool isFolder, std::int64_t size) {
                   if (isFolder) {
                       listing.subdirectories.push_back(childPath(folder, name));
                   } else {
                       listing.bytes += size;
                   }
               });
    return listing;
}

std::vector<std::string> listChildren(const std::string& folder, int* failure) {
    const auto policy = AccessPolicy::current();
    std::vector<std::string> result;
    const int error = listFolder(folder, *policy, ListingOptions{.wantSizes = false, .followLinkAtFolder = true},
                                 [&](std::string_view name, bool, std::int64_t) {
                                     if (name != ".DS_Store") result.push_back(childPath(folder, name));
                                 });
    if (error != 0) result.clear();
    if (failure) *failure = error;
    // Folders list their entries in an order of their own (creation order, a hash of the name):
    // what is shown or recorded from a listing keeps one order on every file system.
    std::sort(result.begin(), result.end());
    return result;
}

// One folder of a walk in progress. Its listing is read in batches and what is left of the
// current batch is kept here while the walk is below it, so a folder of a million entries costs
// one batch, not its whole listing.
struct WalkLevel {
    std::vector<char> batch;     // the unvisited rest of the last batch, raw dirent64 records
    std::size_t offset = 0;      // the next record in `batch`
    off_t resume = 0;            // the listing position after `batch`
    bool atEnd = false;          // nothing more to list
    bool seek = false;           // the descriptor was reopened: go to `resume` before listing
    std::size_t pathLength = 0;  // this folder's path is the walk's path text up to here
    int level = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The next record of the level's listing, reading a batch into `scratch` when the last is used
// up; nothing at the end or on an error. The level's descriptor is the stack's top.
const dirent64* nextRecord(WalkLevel& level, const FolderStack::Stack& stack, std::vector<char>& scratch) {
    for (;;) {
        if (level.offset < level.batch.size()) {
            const auto* record = reinterpret_cast<const dirent64*>(level.batch.data() + level.offset);
            level.offset += record->d_reclen;
            return record;
        }
        if (level.atEnd) return nullptr;
        if (level.seek) {
            level.seek = false;
            if (::lseek(stack.top(), level.resume, SEEK_SET) < 0) {
                level.atEnd = true;
                return nullptr;
            }
        }
        const ssize_t count = ::getdents64(stack.top(), scratch.data(), scratch.size());
        if (count <= 0) {
            level.atEnd = true;
            level.batch.clear();
            level.batch.shrink_to_fit();
            return nullptr;
        }
        level.batch.assign(scratch.data(), scratch.data() + count);
        level.offset = 0;
        std::size_t last = 0;
        for (std::size_t at = 0; at < static_cast<std::size_t>(count);) {
            last = at;
            at += reinterpret_cast<const dirent64*>(scratch.data() + at)->d_reclen;
        }
        level.resume = reinterpret_cast<const dirent64*>(scratch.data() + last)->d_off;
    }
}

}  // namespace

bool currentTaskIsCancelled() { return concurrency::isCancelled(); }

bool walk(const std::string& root, bool crossDevices, const CancelTest& isCancelled, const Visitor& visit) {
    return walk(root, crossDevices, isCancelled, visit, Unreadable{});
}

bool walk(const std::string& root, bool crossDevices, const CancelTest& isCancelled, const Visitor& visit,
          const Unreadable& unreadable) {
    // Depth first, a folder in pre-order before its entries, entries in the order the folder
    // lists them: the order of a physical tree walk that does not change directory. Each folder
    // is listed in batches and entries are examined relative to its descriptor as they are
    // reached, so memory does not grow with the width of a folder, and descriptors stay bounded
    // at any depth (model/FolderStack.h). Cancellation is polled every 256 entries read, where a
    // folder is read twice (before its entries and after them), as such a walk reads it.
    if (isCancelled && isCancelled()) return false;
    const auto policy = AccessPolicy::current();
    if (policy->blocksListing(root)) return true;
    if (!usable(root)) return false;

    std::uint64_t count = 0;
    const auto cancelledAtRead = [&] { return ++count % kCancellationStride == 0 && isCancelled && isCancelled(); };
    const auto finished = [&] { return !(isCancelled && isCancelled()); };

    Entry entry;
    const auto describe = [&entry, &count](const struct stat& status, int level, bool preOrderFolder) {
        entry.isDirectory = preOrderFolder;
        entry.isRegularFile = S_ISREG(status.st_mode);
        entry.logicalSize = static_cast<std::int64_t>(status.st_size);
        entry.allocatedSize = blockBytes(status);
        entry.modified = wholeSeconds(status.st_mtim.tv_sec);
        entry.accessed = wholeSeconds(status.st_atim.tv_sec);
        entry.level = level;
        entry.device = status.st_dev;
        entry.inode = static_cast<std::uint64_t>(status.st_ino);
        entry.linkCount = static_cast<std::uint64_t>(status.st_nlink);
        entry.readCount = count;
    };

    struct stat rootStatus {};
    if (::lstat(root.c_str(), &rootStatus) != 0) {
        cancelledAtRead();
        return finished();
    }
    if (cancelledAtRead()) return false;
    const bool rootIsFolder = S_ISDIR(rootStatus.st_mode);
    describe(rootStatus, 0, rootIsFolder);
    entry.path = root;
    const Decision rootDecision = visit(entry);
    if (rootDecision == Decision::stop) return false;
    if (!rootIsFolder) return finished();

    FolderStack::Stack stack(-1);
    std::vector<WalkLevel> levels;
    std::set<std::pair<dev_t, ino_t>> ancestors;
    std::vector<char> scratch(kWalkBatchSize);
    // The text of the path being visited; each level's own path is a prefix of it. Below a root
    // written with a trailing "/", entries get one "/" between it and their name.
    std::string path = root;
    if (path.back() == '/') path.pop_back();

    // Opens the folder just visited (the root, or `name` in the deepest folder) and makes it the
    // deepest folder; false when it cannot be read or is not the folder examined.
    const auto enter = [&](const char* name, const struct stat& status, std::size_t pathLength, int level) {
        Descriptor folder(name ? ::openat(stack.top(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return false;
        const auto opened = FolderStack::statusOf(folder.get());
        if (!opened || opened->device != status.st_dev || opened->inode != status.st_ino) return false;
        stack.push(std::move(folder), *opened, name ? name : "");
        WalkLevel entered;
        entered.pathLength = pathLength;
        entered.level = level;
        entered.device = status.st_dev;
        entered.inode = status.st_ino;
        levels.push_back(std::move(entered));
        ancestors.emplace(status.st_dev, status.st_ino);
        return true;
    };

    if (rootDecision == Decision::skipDescendants || !enter(nullptr, rootStatus, path.size(), 0)) {
        if (rootDecision != Decision::skipDescendants && unreadable) unreadable(root);
        if (cancelledAtRead()) return false;
        return finished();
    }

    while (!levels.empty()) {
        WalkLevel& current = levels.back();
        if (stack.top() < 0) {
            // The climb back lost its way (a folder below was moved away): open the folder again
            // by its path, taking it only as the folder that was entered, or end its listing.
            const std::string folderPath = levels.size() == 1 ? root : path.substr(0, current.pathLength);
            if (stack.adoptTop(
                    Descriptor(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))) {
                current.seek = true;
            } else {
                current.atEnd = true;
                current.batch.clear();
                current.offset = 0;
            }
        }
        const dirent64* record = nextRecord(current, stack, scratch);
        if (!record) {
            // The folder after its entries.
            if (cancelledAtRead()) return false;
            ancestors.erase({current.device, current.inode});
            levels.pop_back();
            const auto popped = stack.pop();
            if (!levels.empty() && popped.climb == FolderStack::Stack::Climb::reopened) levels.back().seek = true;
            continue;
        }
        const char* name = record->d_name;
        if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) continue;
        if (cancelledAtRead()) return false;
        struct stat status {};
        if (::fstatat(stack.top(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;

        path.resize(current.pathLength);
        path.push_back('/');
        path.append(name);
        const int level = current.level + 1;
        const bool isFolder = S_ISDIR(status.st_mode);
        // A folder that is one of its own ancestors (a bind mount of a folder above) is a cycle:
        // described, never entered.
        const bool cycle = isFolder && ancestors.count({status.st_dev, status.st_ino}) > 0;
        if (isFolder && !cycle && policy->blocksListing(path)) {
            if (cancelledAtRead()) return false;
            continue;
        }
        describe(status, level, isFolder && !cycle);
        entry.path.assign(path);
        const Decision decision = visit(entry);
        if (decision == Decision::stop) return false;
        if (!isFolder || cycle) continue;
        if (decision == Decision::skipDescendants || (!crossDevices && status.st_dev != rootStatus.st_dev)) {
            if (cancelledAtRead()) return false;
        } else if (!enter(name, status, path.size(), level)) {
            if (unreadable) unreadable(path);
            if (cancelledAtRead()) return false;
        }
    }
    return finished();
}

std::int64_t allocatedSize(const std::string& path, const CancelTest& isCancelled) {
    // The sum a walk of `path` gives (non-folder entries, this device, blocked folders left
    // out, cancellation polled every 256 entries), taken from bulk listings: entries are
    // summed as they are listed, so a folder of a million files costs no more memory than a
    // small one, and each entry is examined relative to its folder's descriptor.
    if (isCancelled && isCancelled()) return 0;
    const auto policy = AccessPolicy::current();
    if (policy->blocksListing(path) || !usable(path)) return 0;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    if (!S_ISDIR(status.st_mode)) return blockBytes(status);

    const ListingOptions options{.device = status.st_dev, .wantSizes = true, .followLinkAtFolder = false};
    std::int64_t sum = 0;
    std::uint64_t count = 1;  // the root
    bool cancelled = false;
    std::vector<std::string> pending{path};
    while (!pending.empty() && !cancelled) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        listFolder(folder, *policy, options, [&](std::string_view name, bool isFolder, std::int64_t size) {
            if (++count % kCancellationStride == 0 && isCancelled && isCancelled()) {
                cancelled = true;
                return false;
            }
            if (isFolder) {
                pending.push_back(childPath(folder, name));
            } else {
                sum += size;
            }
            return true;
        });
    }
    return sum;
}

Listing bulkList(const std::string& folder, dev_t device) {
    return bulkListWith(folder, device, *AccessPolicy::current());
}

std::map<std::string, std::int64_t> allocatedSizes(const std::vector<std::string>& paths, int width,
                                                   const Progress& onProgress) {
    const auto policy = AccessPolicy::current();

    // Distinct paths, each with its own owner index.
    std::vector<std::string> distinct;
    {
        std::map<std::string_view, bool> seen;
        for (const auto& path : paths) {
            if (seen.emplace(path, true).second) distinct.push_back(path);
        }
    }

    struct WorkItem {
        std::size_t owner;
        std::string folder;
    };
    struct Queue {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::vector<WorkItem> pending;  // a stack: last in, first out
        std::int64_t inFlight = 0;
        std::int64_t finished = 0;
        std::vector<std::int64_t> totals;
    } queue;
    queue.totals.assign(distinct.size(), 0);
    std::vector<dev_t> devices(distinct.size(), 0);

    for (std::size_t index = 0; index < distinct.size(); ++index) {
        const std::string& path = distinct[index];
        if (policy->blocksAccess(path) || !usable(path)) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (!S_ISDIR(status.st_mode)) {
            queue.totals[index] = blockBytes(status);
            continue;
        }
        devices[index] = status.st_dev;
        queue.pending.push_back(WorkItem{index, path});
    }

    auto worker = [&]() -> bool {
        const std::stop_token stop = concurrency::currentTask().stop;
        for (;;) {
            concurrency::checkCancellation();
            WorkItem item;
            {
                std::unique_lock lock(queue.mutex);
                // Wait while other workers may still add folders; woken by new work, by the
                // last listing finishing, or by cancellation.
                if (!queue.changed.wait(lock, stop, [&] { return !queue.pending.empty() || queue.inFlight == 0; })) {
                    throw concurrency::CancellationError();
                }
                if (queue.pending.empty()) return true;
                item = std::move(queue.pending.back());
                queue.pending.pop_back();
                ++queue.inFlight;
            }

            Listing listing = bulkListWith(item.folder, devices[item.owner], *policy);

            std::int64_t finished = 0;
            std::int64_t total = 0;
            {
                std::lock_guard lock(queue.mutex);
                queue.totals[item.owner] += listing.bytes;
                for (auto& folder : listing.subdirectories) {
                    queue.pending.push_back(WorkItem{item.owner, std::move(folder)});
                }
                --queue.inFlight;
                ++queue.finished;
                finished = queue.finished;
                total = queue.finished + queue.inFlight + static_cast<std::int64_t>(queue.pending.size());
                if (!listing.subdirectories.empty() || (queue.inFlight == 0 && queue.pending.empty())) {
                    queue.changed.notify_all();
                }
            }
            if (onProgress) onProgress(finished, total);
            concurrency::checkCancellation();
        }
    };

    {
        concurrency::TaskGroup<bool> group;
        for (int i = 0; i < std::max(1, width); ++i) group.add(worker);
        while (group.next()) {
        }
    }

    std::map<std::string, std::int64_t> result;
    std::lock_guard lock(queue.mutex);
    for (std::size_t index = 0; index < distinct.size(); ++index) result.emplace(distinct[index], queue.totals[index]);
    return result;
}

std::vector<std::string> children(const std::string& folder) { return listChildren(folder, nullptr); }

std::vector<std::string> checkedChildren(const std::string& folder) {
    int error = 0;
    auto result = listChildren(folder, &error);
    if (error == 0 || error == ENOENT) return result;
    throw ScanAccessError::unreadableLocation(folder);
}

bool isDirectory(const std::string& path) {
    if (AccessPolicy::current()->blocksAccess(path) || !usable(path)) return false;
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<Date> modificationDate(const std::string& path) {
    if (AccessPolicy::current()->blocksAccess(path) || !usable(path)) return std::nullopt;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return wholeSeconds(status.st_mtim.tv_sec);
}

std::vector<std::string> items(const std::string& extension, const std::string& under) {
    const auto policy = AccessPolicy::current();
    std::vector<std::string> found;
    std::vector<std::string> stack{under};
    bool atRoot = true;
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        const ListingOptions options{.wantSizes = false, .followLinkAtFolder = atRoot};
        atRoot = false;
        listFolder(folder, *policy, options, [&](std::string_view name, bool isFolder, std::int64_t) {
            if (name.front() == '.') return;
            std::string path = childPath(folder, name);
            if (platform::AsciiText::lowercased(platform::PathText::pathExtension(name)) == extension) {
                found.push_back(std::move(path));
            } else if (isFolder) {
                stack.push_back(std::move(path));
            }
        });
    }
    return found;
}

}  // namespace sorvanto::FileWalker
