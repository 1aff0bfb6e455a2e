#include "modules/clutter/ClutterWalk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "model/FileWalker.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ClutterWalk {

namespace {

std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// Folders this close to the root are walked as tasks of their own, side by side; their results
// are put back where the folder stands, so the outcome is the one walk's, in its order.
constexpr int kSplitDepth = 2;

struct Walker {
    const ClutterRules& rules;
    const ScanAccess& access;
    const IgnoreList& ignoreList;
    const Options& options;
    dev_t device = 0;  // the root's: no folder elsewhere is entered

    // One task: a folder walked on its own. Its result is a list of pieces, each what the walk
    // met before the next folder handed to a task of its own.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Piece {
        Result found;
        std::size_t task = kNone;
    };
    struct Task {
        std::string path;
        int depth = 0;  // of the folder below the root
        dev_t device = 0;
        std::uint64_t inode = 0;
        std::vector<std::pair<dev_t, std::uint64_t>> above;  // the folders above it, for cycles
        std::vector<Piece> pieces;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::vector<std::size_t> pending;
    std::size_t running = 0;
    bool stopped = false;

    std::atomic<std::uint64_t> reads{0};
    std::uint64_t lastProgress = 0;  // under mutex
    std::thread::id caller = std::this_thread::get_id();

    static constexpr std::uint64_t kProgressStride = 2000;

    std::uint32_t flagsOf(const std::string& path, bool isFolder) const {
        return options.flags ? options.flags(path, isFolder) : 0;
    }

    // What the walk does with one folder below the root; `found` gets what it records.
    FileWalker::Decision folder(const FileWalker::Entry& entry, std::string_view name, Result& found) {
        const std::string& path = entry.path;
        if (auto blocked = access.blockedFolder(path)) {
            found.blocked.push_back(std::move(*blocked));
            return FileWalker::Decision::skipDescendants;
        }
        if (ignoreList.contains(path)) return FileWalker::Decision::skipDescendants;
        if (!name.empty() && name.front() == '.') return FileWalker::Decision::skipDescendants;
        const std::uint32_t flags = flagsOf(path, true);
        if (flags & ClutterRules::kHiddenFlag) return FileWalker::Decision::skipDescendants;
        if (ClutterRules::skippedFolderNames().count(std::string(name))) return FileWalker::Decision::skipDescendants;
        if (ClutterRules::cacheFolderNames().count(ClutterRules::lowercased(name))) {
            return FileWalker::Decision::skipDescendants;
        }
        if (name == "bundle" &&
            std::string_view(std::string_view(path).substr(0, path.size() - name.size() - 1)).ends_with("/vendor")) {
            return FileWalker::Decision::skipDescendants;
        }
        const std::string extension = ClutterRules::lowercasedExtension(name);
        if (!extension.empty() && ClutterRules::skippedFolderExtensions().count(extension)) {
            return FileWalker::Decision::skipDescendants;
        }
        if (rules.isSystemOrLibrary(path)) return FileWalker::Decision::skipDescendants;
        if (!extension.empty() && ClutterRules::packageExtensions().count(extension)) {
            found.packages.push_back(Package{.path = path,
                                             .modified = entry.modified,
                                             .device = static_cast<std::int64_t>(entry.device),
                                             .inode = entry.inode,
                                             .flags = flags});
            return FileWalker::Decision::skipDescendants;
        }
        if (flags & ClutterRules::kDatalessFlag) return FileWalker::Decision::skipDescendants;
        return FileWalker::Decision::proceed;
    }

    void file(const FileWalker::Entry& entry, std::string_view name, Result& found) const {
        if (entry.logicalSize < options.minimumSize) return;
        const std::string& path = entry.path;
        if (ignoreList.contains(path)) return;
        const std::uint32_t flags = flagsOf(path, false);
        if (rules.excludesFile(path, name, flags)) return;
        found.files.push_back(File{.path = path,
                                   .size = entry.allocatedSize,
                                   .logicalSize = entry.logicalSize,
                                   .modified = entry.modified,
                                   .accessed = entry.accessed,
                                   .device = static_cast<std::int64_t>(entry.device),
                                   .inode = entry.inode,
                                   .linkCount = entry.linkCount,
                                   .flags = flags});
    }

    // Progress counts the reads of every task together; it is told only on the calling thread.
    void counted(std::uint64_t more, const std::string& path) {
        const std::uint64_t total = reads.fetch_add(more, std::memory_order_relaxed) + more;
        if (!options.progress || std::this_thread::get_id() != caller) return;
        if (total / kProgressStride > lastProgress / kProgressStride) {
            lastProgress = total;
            options.progress(static_cast<std::int64_t>(total / kProgressStride * kProgressStride), path);
        }
    }

    // Walks one task's folder (the root for task 0), handing folders near the root to new tasks.
    void walk(std::size_t index) {
        Task* task;
        {
            std::lock_guard lock(mutex);
            task = &tasks[index];
        }
        task->pieces.emplace_back();
        std::uint64_t readsSeen = 0;
        bool rootSeen = false;
        const bool isRoot = index == 0;
        const auto visit = [&](const FileWalker::Entry& entry) -> FileWalker::Decision {
            counted(entry.readCount - readsSeen, entry.path);
            readsSeen = entry.readCount;
            Result& found = task->pieces.back().found;
            const std::string_view name = nameOf(entry.path);
            if (entry.level == 0) {
                rootSeen = true;
                if (isRoot) {
                    device = entry.device;
                    task->device = entry.device;
                    task->inode = entry.inode;
                    if (entry.isDirectory) {
                        return ignoreList.contains(entry.path) ? FileWalker::Decision::skipDescendants
                                                               : FileWalker::Decision::proceed;
                    }
                    if (entry.isRegularFile) file(entry, name, found);
                    return FileWalker::Decision::proceed;
                }
                // Only the folder the parent walk saw is walked.
                if (entry.device != task->device || entry.inode != task->inode || !entry.isDirectory) {
                    found.unreadable.push_back(entry.path);
                    return FileWalker::Decision::skipDescendants;
                }
                return FileWalker::Decision::proceed;
            }
            if (entry.isDirectory) {
                // A folder that is a folder above this task's own is a cycle: never entered.
                for (const auto& [device, inode] : task->above) {
                    if (entry.device == device && entry.inode == inode) return FileWalker::Decision::skipDescendants;
                }
                const auto decision = folder(entry, name, found);
                const int depth = task->depth + entry.level;
                if (decision != FileWalker::Decision::proceed || depth > kSplitDepth || entry.device != device) {
                    return decision;
                }
                Task child;
                child.path = entry.path;
                child.depth = depth;
                child.device = entry.device;
                child.inode = entry.inode;
                child.above = task->above;
                child.above.emplace_back(task->device, task->inode);
                {
                    std::lock_guard lock(mutex);
                    tasks.push_back(std::move(child));
                    pending.push_back(tasks.size() - 1);
                    task->pieces.back().task = tasks.size() - 1;
                    if (!helpersStarted) startHelpers();
                }
                wake.notify_one();
                task->pieces.emplace_back();
                return FileWalker::Decision::skipDescendants;
            }
            if (entry.isRegularFile) file(entry, name, found);
            return FileWalker::Decision::proceed;
        };
        const auto& isCancelled = options.isCancelled;
        const FileWalker::CancelTest cancelTest =
            isCancelled ? isCancelled : FileWalker::CancelTest([] { return false; });
        const std::string path = task->path;
        FileWalker::walk(path, false, cancelTest, visit, [&](const std::string& unreadable) {
            task->pieces.back().found.unreadable.push_back(unreadable);
        });
        // A folder gone since its parent listed it could not be entered, as in one walk.
        if (!isRoot && !rootSeen) task->pieces.back().found.unreadable.push_back(path);
    }

    // The other workers, started with the first folder handed to a task of its own: a walk that
    // never splits runs on the calling thread alone.
    std::vector<std::jthread> helpers;
    bool helpersStarted = false;
    void startHelpers() {
        helpersStarted = true;
        const int width = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        for (int i = 1; i < width; ++i) {
            // Each worker runs in a copy of the calling task's context: its cancellation included.
            helpers.emplace_back([this, context = concurrency::currentTask()] {
                concurrency::TaskScope scope(context);
                work();
            });
        }
    }

    // Runs tasks until none is left.
    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !pending.empty() || running == 0 || stopped; });
            if (pending.empty()) {
                if (running == 0 || stopped) {
                    stopped = true;
                    wake.notify_all();
                    return;
                }
                continue;
            }
            const std::size_t index = pending.back();
            pending.pop_back();
            ++running;
            lock.unlock();
            walk(index);
            lock.lock();
            --running;
            if (running == 0 && pending.empty()) {
                stopped = true;
                wake.notify_all();
            }
        }
    }

    void flatten(std::size_t index, Result& into) {
        for (auto& piece : tasks[index].pieces) {
            auto append = [](auto& to, auto& from) {
                to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
            };
            append(into.files, piece.found.files);
            append(into.packages, piece.found.packages);
            append(into.unreadable, piece.found.unreadable);
            append(into.blocked, piece.found.blocked);
            if (piece.task != kNone) flatten(piece.task, into);
        }
    }

    // The whole result, made room for at once: the records are moved once each.
    void flatten(Result& into) {
        std::size_t files = 0;
        std::size_t packages = 0;
        for (const auto& task : tasks) {
            for (const auto& piece : task.pieces) {
                files += piece.found.files.size();
                packages += piece.found.packages.size();
            }
        }
        into.files.reserve(files);
        into.packages.reserve(packages);
        flatten(0, into);
    }
};

}  // namespace

Result run(const std::string& root, const ClutterRules& rules, const ScanAccess& access, const IgnoreList& ignoreList,
           const Options& options) {
    Result result;
    if (options.isCancelled && options.isCancelled()) return result;

    Walker walker{rules, access, ignoreList, options};
    walker.tasks.push_back(Walker::Task{.path = root});
    {
        std::lock_guard lock(walker.mutex);
        walker.pending.push_back(0);
    }
    walker.work();
    walker.helpers.clear();  // joins them
    walker.flatten(result);
    return result;
}

}  // namespace sorvanto::ClutterWalk
