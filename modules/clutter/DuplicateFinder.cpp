#include "modules/clutter/DuplicateFinder.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "model/ParallelWork.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/ContentDigest.h"
#include "modules/clutter/TextOrder.h"
#include "platform/Descriptor.h"
#include "platform/UserFolders.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DuplicateFinder {

namespace {

using ClutterWalk::File;
using platform::Descriptor;

bool pathLess(const std::string& a, const std::string& b) { return TextOrder::unicodeLess(a, b); }

bool cloudOnlyNow(const std::string& path, const Runtime& runtime) {
    if (!runtime.flags) return false;
    const auto flags = runtime.flags(path);
    return flags && (*flags & ClutterRules::kDatalessFlag);
}

Member memberOf(const File& file, const std::vector<std::string>& otherNames, const Runtime& runtime,
                bool fileSystemMayShare) {
    Member member{.path = file.path,
                  .otherNames = otherNames,
                  .allocated = file.size,
                  .reclaimable = file.size,
                  .modified = file.modified};
    const bool ask = runtime.storage && (fileSystemMayShare || !runtime.skipStorageWhereNothingIsShared);
    const auto facts = ask ? runtime.storage(file.path) : std::nullopt;
    if (facts && facts->mayShareBlocks) {
        member.sharesStorage = true;
        member.reclaimable = std::clamp<std::int64_t>(facts->privateSize, 0, file.size);
    }
    // A file with names the walk did not find keeps its content under them: moving the names
    // found to the Trash takes no space back.
    if (file.linkCount > 1 + otherNames.size()) {
        member.namedElsewhere = true;
        member.reclaimable = 0;
    }
    return member;
}

}  // namespace

std::int64_t DuplicateSet::reclaimable() const {
    if (members.size() < 2) return 0;
    if (std::any_of(members.begin(), members.end(), [](const Member& m) { return m.namedElsewhere; })) {
        std::int64_t sum = 0;
        for (const auto& member : members) sum += member.namedElsewhere ? 0 : member.reclaimable;
        return sum;
    }
    std::vector<std::int64_t> values;
    values.reserve(members.size());
    for (const auto& member : members) values.push_back(member.reclaimable);
    std::sort(values.begin(), values.end());
    values.pop_back();
    std::int64_t sum = 0;
    for (auto value : values) sum += value;
    return sum;
}

bool isInFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool isInDownloads(const std::string& path, const std::string& home) {
    return isInFolder(path, platform::UserFolders::of(home).downloads);
}

std::optional<StorageFacts> extentFacts(const std::string& path) {
    platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    constexpr std::uint32_t kBatch = 64;
    std::vector<std::uint8_t> storage(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(storage.data());
    StorageFacts facts;
    std::uint64_t start = 0;
    for (;;) {
        std::memset(storage.data(), 0, storage.size());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) {
                facts.mayShareBlocks = true;
            } else {
                facts.privateSize += static_cast<std::int64_t>(extent.fe_length);
            }
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last || map->fm_mapped_extents < kBatch) break;
    }
    return facts;
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.storage = extentFacts;
    runtime.skipStorageWhereNothingIsShared = true;
    // Four buckets at a time: the search leaves the rest of the machine to the user, and the
    // descriptors the buckets keep open (32 each) stay far inside the usual limit per process.
    runtime.width = 4;
    return runtime;
}

namespace {

// A walked file opened for reading, or nothing: the final name is not followed, and the file
// must still be the one the walk saw (same device, inode and length), so a name that now leads
// elsewhere is never read in its place. `status` is what the descriptor said when opened.
Descriptor openWalked(const File& file, struct stat& status) {
    Descriptor fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::int64_t>(status.st_dev) != file.device || status.st_ino != file.inode ||
        status.st_size != file.logicalSize) {
        return Descriptor();
    }
    return fd;
}

// Whether the file behind `fd` is unchanged since `before` was read from it.
bool unchangedSince(int fd, const struct stat& before) {
    struct stat after {};
    return ::fstat(fd, &after) == 0 && after.st_size == before.st_size &&
           after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
           after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// Descriptors are kept from the head to the full read for buckets up to this size; larger ones
// open their candidates again, so that no bucket holds many descriptors at once.
constexpr std::size_t kKeptOpen = 32;

struct Opened {
    const File* file = nullptr;
    Descriptor fd;
    struct stat status {};
    std::array<std::uint64_t, 2> head{};
};

// The groups of identical content among files of one length, in first-path order; the shared
// body of identicalGroups and of the search, which works on the walk's records in place.
std::vector<std::vector<const File*>> groupsOf(const std::vector<const File*>& files,
                                               const std::function<bool()>& isCancelled, const Runtime& runtime) {
    std::vector<std::vector<const File*>> result;
    if (files.size() < 2) return result;
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const bool keepOpen = files.size() <= kKeptOpen;

    // Head keys, in the order the files came; a file without one joins nothing.
    std::vector<Opened> opened;
    opened.reserve(files.size());
    for (const File* file : files) {
        if (cloudOnlyNow(file->path, runtime)) continue;
        if (cancelled()) continue;
        if (cloudOnlyNow(file->path, runtime)) continue;
        Opened entry;
        entry.file = file;
        entry.fd = openWalked(*file, entry.status);
        if (!entry.fd) continue;
        const auto head = ContentDigest::head(entry.fd.get(), entry.status.st_size);
        if (!head) continue;
        entry.head = head->xxh3;
        if (!keepOpen) entry.fd.reset();
        opened.push_back(std::move(entry));
    }
    if (opened.size() < 2) return cancelled() ? decltype(result)() : result;

    // Equal heads next to each other, first come first; only runs of two or more are read whole.
    std::vector<std::uint32_t> order(opened.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return opened[a].head < opened[b].head; });

    std::vector<std::pair<ContentDigest::Sha256, std::uint32_t>> digests;
    for (std::size_t at = 0; at < order.size();) {
        std::size_t end = at + 1;
        while (end < order.size() && opened[order[end]].head == opened[order[at]].head) ++end;
        if (end - at < 2) {
            at = end;
            continue;
        }
        if (cancelled()) return {};
        digests.clear();
        for (std::size_t i = at; i < end; ++i) {
            Opened& entry = opened[order[i]];
            if (cancelled()) continue;
            if (cloudOnlyNow(entry.file->path, runtime)) continue;
            if (!entry.fd) {
                struct stat again {};
                entry.fd = openWalked(*entry.file, again);
                if (!entry.fd || again.st_mtim.tv_sec != entry.status.st_mtim.tv_sec ||
                    again.st_mtim.tv_nsec != entry.status.st_mtim.tv_nsec) {
                    continue;
                }
            }
            const auto digest = ContentDigest::full(entry.fd.get(), entry.status.st_size, isCancelled);
            // Content that changed while it was read describes no one state of the file.
            const bool settled = digest && unchangedSince(entry.fd.get(), entry.status);
            entry.fd.reset();
            if (settled) digests.emplace_back(*digest, order[i]);
        }
        std::stable_sort(digests.begin(), digests.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t d = 0; d < digests.size();) {
            std::size_t dEnd = d + 1;
            while (dEnd < digests.size() && digests[dEnd].first == digests[d].first) ++dEnd;
            if (dEnd - d >= 2) {
                std::vector<const File*> same;
                same.reserve(dEnd - d);
                for (std::size_t k = d; k < dEnd; ++k) same.push_back(opened[digests[k].second].file);
                std::sort(same.begin(), same.end(),
                          [](const File* a, const File* b) { return pathLess(a->path, b->path); });
                result.push_back(std::move(same));
            }
            d = dEnd;
        }
        at = end;
    }
    if (cancelled()) return {};
    std::sort(result.begin(), result.end(),
              [](const auto& a, const auto& b) { return pathLess(a.front()->path, b.front()->path); });
    return result;
}

// Whether files on a device may share blocks at all, asked once per device: the extent map of a
// file on a file system that never shares (ext2/3/4, tmpfs) has nothing to tell.
class SharingByDevice {
public:
    bool mayShare(const File& file) {
        std::lock_guard lock(mutex_);
        auto found = known_.find(file.device);
        if (found != known_.end()) return found->second;
        struct statfs status {};
        bool may = true;
        if (::statfs(file.path.c_str(), &status) == 0) {
            constexpr long kExt = 0xEF53;
            constexpr long kTmpfs = 0x01021994;
            may = status.f_type != kExt && status.f_type != kTmpfs;
        }
        known_.emplace(file.device, may);
        return may;
    }

private:
    std::mutex mutex_;
    std::map<std::int64_t, bool> known_;
};

}  // namespace

std::vector<std::vector<File>> identicalGroups(const std::vector<File>& files, const std::function<bool()>& isCancelled,
                                               const Runtime& runtime) {
    std::vector<const File*> pointers;
    pointers.reserve(files.size());
    for (const auto& file : files) pointers.push_back(&file);
    std::vector<std::vector<File>> groups;
    for (const auto& group : groupsOf(pointers, isCancelled, runtime)) {
        groups.emplace_back();
        for (const File* file : group) groups.back().push_back(*file);
    }
    return groups;
}

std::vector<DuplicateSet> fileSets(const std::vector<File>& files, Scope scope, const ClutterRules& rules,
                                   const std::function<void(std::int64_t, std::int64_t)>& onProgress,
                                   const Runtime& runtime) {
    // Candidates, in path order, one link per file.
    std::vector<const File*> candidates;
    candidates.reserve(files.size());
    for (const auto& file : files) {
        if (file.logicalSize >= runtime.minimumLength && file.size >= 1 &&
            !(file.flags & ClutterRules::kDatalessFlag)) {
            candidates.push_back(&file);
        }
    }
    // Hard links: the names of one file are one copy. The one first in path order goes on to be
    // compared, the others travel with it. Paths are compared only among names of one file and,
    // below, inside one length: whole lists are ordered by numbers.
    std::sort(candidates.begin(), candidates.end(), [](const File* a, const File* b) {
        if (a->device != b->device) return a->device < b->device;
        return a->inode < b->inode;
    });
    std::vector<const File*> distinct;
    distinct.reserve(candidates.size());
    std::map<const File*, std::vector<std::string>> otherNames;
    for (std::size_t at = 0; at < candidates.size();) {
        std::size_t end = at + 1;
        const File* first = candidates[at];
        while (end < candidates.size() && candidates[end]->device == candidates[at]->device &&
               candidates[end]->inode == candidates[at]->inode) {
            if (pathLess(candidates[end]->path, first->path)) first = candidates[end];
            ++end;
        }
        if (end - at > 1) {
            std::vector<std::string>& names = otherNames[first];
            for (std::size_t k = at; k < end; ++k) {
                if (candidates[k] != first) names.push_back(candidates[k]->path);
            }
            std::sort(names.begin(), names.end(), pathLess);
            names.erase(std::unique(names.begin(), names.end()), names.end());
        }
        distinct.push_back(first);
        at = end;
    }
    static const std::vector<std::string> kNoOtherNames;
    const auto namesBeside = [&](const File* file) -> const std::vector<std::string>& {
        const auto found = otherNames.find(file);
        return found == otherNames.end() ? kNoOtherNames : found->second;
    };
    // Length buckets, larger lengths first, files in path order inside each.
    std::sort(distinct.begin(), distinct.end(),
              [](const File* a, const File* b) { return a->logicalSize > b->logicalSize; });
    for (std::size_t at = 0; at < distinct.size();) {
        std::size_t end = at + 1;
        while (end < distinct.size() && distinct[end]->logicalSize == distinct[at]->logicalSize) ++end;
        if (end - at >= 2) {
            std::sort(distinct.begin() + static_cast<std::ptrdiff_t>(at),
                      distinct.begin() + static_cast<std::ptrdiff_t>(end),
                      [](const File* a, const File* b) { return pathLess(a->path, b->path); });
        }
        at = end;
    }

    const std::string downloads = platform::UserFolders::of(rules.home()).downloads;
    const auto inDownloads = [&](const File* f) {
        const auto& names = namesBeside(f);
        return isInFolder(f->path, downloads) || std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                   return isInFolder(name, downloads);
               });
    };
    std::vector<std::vector<const File*>> buckets;
    for (std::size_t at = 0; at < distinct.size();) {
        std::size_t end = at + 1;
        while (end < distinct.size() && distinct[end]->logicalSize == distinct[at]->logicalSize) ++end;
        if (end - at >= 2) {
            std::vector<const File*> bucket(distinct.begin() + static_cast<std::ptrdiff_t>(at),
                                            distinct.begin() + static_cast<std::ptrdiff_t>(end));
            if (scope == Scope::everywhere || std::any_of(bucket.begin(), bucket.end(), inDownloads)) {
                buckets.push_back(std::move(bucket));
            }
        }
        at = end;
    }
    if (buckets.empty()) {
        concurrency::checkCancellation();
        return {};
    }

    // Buckets are claimed one at a time by at most `width` workers (a bucket of copies of one
    // large file costs as much as thousands of small ones); progress counts finished buckets.
    const auto total = static_cast<std::int64_t>(buckets.size());
    std::mutex progressLock;
    std::int64_t done = 0;
    SharingByDevice sharing;
    auto results = ParallelWork::map(buckets, std::max(1, runtime.width), [&](const std::vector<const File*>& bucket) {
        std::vector<DuplicateSet> sets;
        for (const auto& group : groupsOf(bucket, concurrency::isCancelled, runtime)) {
            if (scope == Scope::involvingDownloads && std::none_of(group.begin(), group.end(), inDownloads)) continue;
            DuplicateSet set;
            set.members.reserve(group.size());
            for (const File* file : group) {
                set.members.push_back(memberOf(*file, namesBeside(file), runtime, sharing.mayShare(*file)));
            }
            set.kind = ClutterScanner::kind(group.front()->path);
            sets.push_back(std::move(set));
        }
        std::lock_guard lock(progressLock);
        ++done;
        if (onProgress) onProgress(done, total);
        return sets;
    });
    concurrency::checkCancellation();

    std::vector<DuplicateSet> sets;
    for (auto& bucket : results) {
        for (auto& set : bucket) sets.push_back(std::move(set));
    }
    return sets;
}

}  // namespace sorvanto::DuplicateFinder
