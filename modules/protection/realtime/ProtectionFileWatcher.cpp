/*
 * Turns inotify events below a set of root folders into batches of changed paths for the handler.
 * `start` places the watches and fills the `Stream` on the caller's thread, then hands it to
 * `run`, which polls, gathers paths and delivers them until `stop` signals the eventfd. Because
 * the folder map and snapshot are filled before the thread exists and used by that thread
 * afterwards, they need no lock; `lock_` covers `stream_` and `thread_`, and the counters are
 * atomic. Once watches run out, `rescan` compares two walks of the trees to find what events no
 * longer show.
 */
#include "modules/protection/realtime/ProtectionFileWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace sorvanto {

namespace {

using Clock = std::chrono::steady_clock;

// The last three flags are conditions, not events: a watch is refused on anything but a real
// folder, links included, and files already unlinked but still open stop producing events.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

// What a rescan compares: identity, size and both times of every entry.
using Stamp = std::tuple<ino_t, off_t, std::int64_t, std::int64_t>;

// Widening the seconds before the multiplication keeps it in 64 bits. 2 s and 5 ns give
// 2,000,000,005.
std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The entries of a folder (links not followed), or nothing when it cannot be read.
std::vector<std::pair<std::string, bool>> entries(const std::string& folder) {
    std::vector<std::pair<std::string, bool>> found;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return found;
    // On success the `DIR` owns the descriptor and `closedir` closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        // Looks the name up relative to the open folder. An entry that vanished since `readdir` is
        // skipped, and a link to a folder counts as no folder, so walks cannot loop through links.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        found.emplace_back(folder + "/" + entry->d_name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    return found;
}

}  // namespace

// What one run of the thread works on. It owns both descriptors, and `folders` maps each watch
// descriptor to its path because events carry only the descriptor and a name.
struct ProtectionFileWatcher::Stream {
    int inotify = -1;
    int wake = -1;
    std::uint64_t generation = 0;
    std::vector<std::string> roots;
    Clock::duration latency{};
    std::unordered_map<int, std::string> folders;
    bool limited = false;
    std::map<std::string, Stamp> snapshot;

    ~Stream() {
        if (inotify >= 0) ::close(inotify);
        if (wake >= 0) ::close(wake);
    }
};

namespace {

// `failed` means not even the top folder could be watched; `limit` means the walk stopped early,
// with the watches placed so far still active.
enum class Watch { added, failed, limit };

}  // namespace

ProtectionFileWatcher::ProtectionFileWatcher(Handler handler) : ProtectionFileWatcher(std::move(handler), Options{}) {}

ProtectionFileWatcher::ProtectionFileWatcher(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {}

ProtectionFileWatcher::~ProtectionFileWatcher() { stop(); }

bool ProtectionFileWatcher::isRunning() const {
    std::lock_guard guard(lock_);
    return stream_ != nullptr;
}

// Both members are moved out under the lock but joined outside it, so `isRunning` never waits for
// the thread. The local `stream` keeps the data that `run` refers to alive until the join is done.
void ProtectionFileWatcher::stop() {
    std::unique_ptr<Stream> stream;
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
        thread = std::move(thread_);
    }
    if (!stream) return;
    const std::uint64_t one = 1;
    if (::write(stream->wake, &one, sizeof one) < 0) {
        // The thread also ends when the descriptors close below; the join waits either way.
    }
    if (thread.joinable()) thread.join();
    // Reset after the join, since the thread may change both values until it ends.
    watchCount_ = 0;
    limited_ = false;
}

namespace {

// Watches the folder and every folder below it. `found`, when given, receives every entry met
// below the folder (what a new folder already held before it was watched).
Watch watchTree(int inotify, const std::string& root, std::unordered_map<int, std::string>& folders,
                std::atomic<std::size_t>& count, const std::optional<std::size_t>& limit,
                std::vector<std::string>* found) {
    std::vector<std::string> pending{root};
    bool any = false;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        // Checked before each folder, so a tree that fits exactly passes: with a limit of 3, three
        // folders are added, while a fourth still pending returns `limit`.
        if (limit && count.load() >= *limit) return Watch::limit;
        // The watch comes before the listing. Something created in between then shows up in the
        // listing, as an event or in both; in the other order it could be missed.
        const int wd = ::inotify_add_watch(inotify, folder.c_str(), kMask);
        if (wd < 0) {
            // inotify reports an exhausted watch limit as ENOSPC. Other errors, such as a folder
            // that has gone or may not be read, skip just that folder.
            if (errno == ENOSPC) return Watch::limit;
            continue;
        }
        // inotify returns the same descriptor for a folder it already watches, so overlapping
        // roots are counted once.
        if (folders.emplace(wd, folder).second) count.fetch_add(1);
        any = true;
        for (const auto& [path, isFolder] : entries(folder)) {
            if (found) found->push_back(path);
            if (isFolder) pending.push_back(path);
        }
    }
    return any ? Watch::added : Watch::failed;
}

// Records everything below the roots but not the roots themselves. The change time is part of the
// stamp, so a change of mode shows even when size and modification time stay the same.
void takeSnapshot(const std::vector<std::string>& roots, std::map<std::string, Stamp>& snapshot) {
    snapshot.clear();
    std::vector<std::string> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        for (const auto& [path, isFolder] : entries(folder)) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            snapshot[path] = Stamp{st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
            if (isFolder) pending.push_back(path);
        }
    }
}

// The paths that appeared, went away or changed since the last snapshot.
std::vector<std::string> rescan(const std::vector<std::string>& roots, std::map<std::string, Stamp>& snapshot) {
    std::map<std::string, Stamp> fresh;
    takeSnapshot(roots, fresh);
    std::vector<std::string> changed;
    // With a and b in the old snapshot, and a changed b and a new c in the fresh one, this loop
    // yields b and c and the next one yields a.
    for (const auto& [path, stamp] : fresh) {
        const auto old = snapshot.find(path);
        if (old == snapshot.end() || old->second != stamp) changed.push_back(path);
    }
    for (const auto& [path, stamp] : snapshot) {
        if (!fresh.count(path)) changed.push_back(path);
    }
    snapshot = std::move(fresh);
    return changed;
}

}  // namespace

// The old stream is ended first, so a failed start leaves none running. On an early return the
// `Stream` destructor closes whichever descriptors were opened.
bool ProtectionFileWatcher::start(const std::vector<std::string>& paths, double latency) {
    stop();
    if (paths.empty()) return false;
    auto stream = std::make_unique<Stream>();
    stream->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stream->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stream->inotify < 0 || stream->wake < 0) return false;
    stream->roots = paths;
    stream->latency = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency));

    watchCount_ = 0;
    bool any = false;
    bool limit = false;
    for (const auto& root : paths) {
        const auto outcome =
            watchTree(stream->inotify, root, stream->folders, watchCount_, options_.watchLimit, nullptr);
        if (outcome == Watch::limit) {
            limit = true;
            break;
        }
        any = any || outcome == Watch::added;
    }
    if (limit) {
        // Start again with the roots alone; their trees are rescanned instead.
        ::close(stream->inotify);
        // Closing the descriptor dropped all its watches, so the map and the count start from zero
        // too. If this call fails, adding the roots fails as well and `start` returns false.
        stream->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        stream->folders.clear();
        watchCount_ = 0;
        any = false;
        for (const auto& root : paths) {
            const int wd = ::inotify_add_watch(stream->inotify, root.c_str(), kMask);
            if (wd < 0) continue;
            stream->folders.emplace(wd, root);
            watchCount_.fetch_add(1);
            any = true;
        }
        stream->limited = true;
        // The baseline for the first rescan; without it every existing entry would be reported as
        // new.
        takeSnapshot(paths, stream->snapshot);
    }
    if (!any) {
        watchCount_ = 0;
        return false;
    }
    limited_ = stream->limited;
    stream->generation = generation_.fetch_add(1) + 1;
    std::lock_guard guard(lock_);
    // Taken before the move, as `stream` is empty afterwards.
    Stream* running = stream.get();
    stream_ = std::move(stream);
    thread_ = std::thread([this, running] { run(*running); });
    return true;
}

void ProtectionFileWatcher::run(Stream& stream) {
    std::vector<std::string> pending;
    std::set<std::string> pendingSet;
    std::optional<Clock::time_point> lastDelivery;
    auto nextRescan = Clock::now() + options_.rescanInterval;
    auto add = [&](std::string path) {
        // The set drops repeats within a batch while the vector keeps the order of first arrival.
        if (pendingSet.insert(path).second) pending.push_back(std::move(path));
    };
    alignas(struct inotify_event) char buffer[64 * 1024];

    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        std::optional<Clock::time_point> wakeAt;
        if (!pending.empty()) {
            // With a latency of 2 s and a delivery at 10.0, a change at 10.5 waits until 12.0,
            // while one at 15.0 goes out at once.
            wakeAt = (!lastDelivery || now - *lastDelivery >= stream.latency) ? now : *lastDelivery + stream.latency;
        }
        if (stream.limited && (!wakeAt || nextRescan < *wakeAt)) wakeAt = nextRescan;
        if (wakeAt) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*wakeAt - now).count();
            // The cast to milliseconds rounds down, so one is added to avoid waking early: 2.4 ms
            // left becomes a wait of 3. Without a deadline the timeout stays at -1 and `poll`
            // waits for an event.
            timeout = wait <= 0 ? 0 : static_cast<int>(std::min<long long>(wait + 1, 60'000));
        }
        struct pollfd fds[2] = {{stream.wake, POLLIN, 0}, {stream.inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        // The eventfd is never read here, so a wake-up from `stop` stays visible until this line
        // sees it. An interrupted `poll` leaves `revents` at 0 and goes on.
        if (fds[0].revents != 0) return;

        if (ready > 0 && (fds[1].revents & POLLIN)) {
            for (;;) {
                const ssize_t length = ::read(stream.inotify, buffer, sizeof buffer);
                // The descriptor is non-blocking, so an empty queue ends the loop with an error
                // instead of blocking the thread.
                if (length <= 0) break;
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                    // Records vary in size: the fixed header is followed by `len` bytes of padded
                    // name.
                    offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                    // Must come before the lookup, because an overflow event has descriptor -1 and
                    // would be dropped as unknown.
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: everything directly in the roots counts as changed.
                        for (const auto& root : stream.roots) {
                            for (const auto& [path, isFolder] : entries(root)) add(path);
                        }
                        continue;
                    }
                    const auto folder = stream.folders.find(event->wd);
                    if (folder == stream.folders.end()) continue;
                    // The kernel has removed this watch, for instance because the folder was
                    // deleted. Dropping the entry keeps the count in step with the map.
                    if (event->mask & IN_IGNORED) {
                        stream.folders.erase(folder);
                        watchCount_.fetch_sub(1);
                        continue;
                    }
                    // `len` is 0 when the event concerns the watched folder itself.
                    const std::string path = event->len > 0 ? folder->second + "/" + event->name : folder->second;
                    add(path);
                    if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !stream.limited) {
                        std::vector<std::string> inside;
                        const auto outcome =
                            watchTree(stream.inotify, path, stream.folders, watchCount_, options_.watchLimit, &inside);
                        // Files written before the new folder had its watch raised no event, so
                        // the entries found by the walk are added by hand.
                        for (auto& found : inside) add(std::move(found));
                        if (outcome == Watch::limit) {
                            stream.limited = true;
                            limited_ = true;
                            // Switches to rescans while running: the snapshot is the baseline, and
                            // the first comparison follows one full interval later.
                            takeSnapshot(stream.roots, stream.snapshot);
                            nextRescan = Clock::now() + options_.rescanInterval;
                        }
                    }
                }
            }
        }

        if (stream.limited && Clock::now() >= nextRescan) {
            for (auto& path : rescan(stream.roots, stream.snapshot)) add(std::move(path));
            nextRescan = Clock::now() + options_.rescanInterval;
        }
        const auto current = Clock::now();
        if (!pending.empty() && (!lastDelivery || current - *lastDelivery >= stream.latency)) {
            // Only the stream of the current generation delivers.
            if (stream.generation == generation_.load()) handler_(pending);
            // Cleared even when the generation no longer matches, so an outdated batch is dropped
            // and not retried.
            pending.clear();
            pendingSet.clear();
            lastDelivery = current;
        }
    }
}

}  // namespace sorvanto
