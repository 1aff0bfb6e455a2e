#include "model/FileWalker.h"
#include "platform/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/AccessPolicy.h"
#include "model/ScanAccessError.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::FileWalker {

namespace {

constexpr std::size_t kListingBufferSize = 131072;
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
        struct stat status{};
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
            struct stat status{};
            if (::fstatat(fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool isFolder = S_ISDIR(status.st_mode);
            if (!report(nameView, isFolder, isFolder || !options.wantSizes ? std::int64_t{0} : blockBytes(status))) return 0;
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

class Traversal {
public:
    explicit Traversal(FTS* fts) : fts_(fts) {}
    ~Traversal() {
        if (fts_) fts_close(fts_);
    }
    Traversal(const Traversal&) = delete;
    Traversal& operator=(const Traversal&) = delete;
    FTS* get() const { return fts_; }

private:
    FTS* fts_;
};

std::vector<std::string> listChildren(const std::string& folder, int* failure) {
    const auto policy = AccessPolicy::current();
    std::vector<std::string> result;
    const int error = listFolder(folder, *policy, ListingOptions{.wantSizes = false, .followLinkAtFolder = true},
                                 [&](std::string_view name, bool, std::int64_t) {
                                     if (name != ".DS_Store") result.push_back(childPath(folder, name));
                                 });
    if (error != 0) result.clear();
    if (failure) *failure = error;
    return result;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool currentTaskIsCancelled() { return concurrency::isCancelled(); }

bool walk(const std::string& root, bool crossDevices, const CancelTest& isCancelled, const Visitor& visit) {
    if (isCancelled && isCancelled()) return false;
    const auto policy = AccessPolicy::current();
    if (policy->blocksListing(root)) return true;
    if (!usable(root)) return false;

    std::string rootCopy = root;
    char* roots[] = {rootCopy.data(), nullptr};
    const int options = FTS_PHYSICAL | FTS_NOCHDIR | (crossDevices ? 0 : FTS_XDEV);
    Traversal traversal(fts_open(roots, options, nullptr));
    if (!traversal.get()) return false;

    Entry entry;
    std::uint64_t count = 0;
    while (FTSENT* node = fts_read(traversal.get())) {
        if (++count % kCancellationStride == 0 && isCancelled && isCancelled()) return false;
        switch (node->fts_info) {
            case FTS_DNR:
            case FTS_DP:
            case FTS_ERR:
            case FTS_NS:
            case FTS_NSOK:
                continue;
            default:
                break;
        }
        const struct stat* status = node->fts_statp;
        if (!status) continue;
        const std::string_view path(node->fts_path, node->fts_pathlen);
        const bool preOrderFolder = node->fts_info == FTS_D;
        if (preOrderFolder && node->fts_level > 0 && policy->blocksListing(path)) {
            fts_set(traversal.get(), node, FTS_SKIP);
            continue;
        }
        entry.path.assign(path);
        entry.isDirectory = preOrderFolder;
        entry.isRegularFile = S_ISREG(status->st_mode);
        entry.logicalSize = static_cast<std::int64_t>(status->st_size);
        entry.allocatedSize = blockBytes(*status);
        entry.modified = wholeSeconds(status->st_mtim.tv_sec);
        entry.accessed = wholeSeconds(status->st_atim.tv_sec);
        entry.level = static_cast<int>(node->fts_level);
        switch (visit(entry)) {
            case Decision::proceed:
                break;
            case Decision::skipDescendants:
                if (preOrderFolder) fts_set(traversal.get(), node, FTS_SKIP);
                break;
            case Decision::stop:
                return false;
        }
    }
    return !(isCancelled && isCancelled());
}

std::int64_t allocatedSize(const std::string& path, const CancelTest& isCancelled) {
    // The sum a walk of `path` gives (non-folder entries, this device, blocked folders left
    // out, cancellation polled every 256 entries), taken from bulk listings: entries are
    // summed as they are listed, so a folder of a million files costs no more memory than a
    // small one, and each entry is examined relative to its folder's descriptor.
    if (isCancelled && isCancelled()) return 0;
    const auto policy = AccessPolicy::current();
    if (policy->blocksListing(path) || !usable(path)) return 0;
    struct stat status{};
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
        struct stat status{};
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
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<Date> modificationDate(const std::string& path) {
    if (AccessPolicy::current()->blocksAccess(path) || !usable(path)) return std::nullopt;
    struct stat status{};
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
            if (lowercasedASCII(platform::PathText::pathExtension(name)) == extension) {
                found.push_back(std::move(path));
            } else if (isFolder) {
                stack.push_back(std::move(path));
            }
        });
    }
    return found;
}

}  // namespace sorvanto::FileWalker
