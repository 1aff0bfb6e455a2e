#pragma once
// One stream of file events over a list of root folders, read with inotify on a thread of its
// own, handed over in batches: the first change after a quiet period at once, later ones
// gathered for `latency` seconds. inotify watches one folder at a time, so every folder below a
// root is watched and new folders are watched as they appear (what they already hold by then is
// reported as changed). When the system's watch limit is reached the stream falls back to the
// roots' own folders plus a rescan of the trees every `rescanInterval`, and says so (`limited`).
//
// The handler runs on the watcher's thread, one batch at a time, and must not block or call
// stop(). stop() (and the destructor) ends the stream and joins the thread before returning, so
// no batch is delivered after it returns, and each start() begins a new generation whose thread
// delivers only its own events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvanto {

class ProtectionFileWatcher {
public:
    using Handler = std::function<void(const std::vector<std::string>& paths)>;

    struct Options {
        // At most this many watches (the system's own limit applies as well); tests set it low.
        std::optional<std::size_t> watchLimit;
        // How often a limited stream walks its trees for changes.
        std::chrono::milliseconds rescanInterval = std::chrono::seconds(30);
    };

    explicit ProtectionFileWatcher(Handler handler);
    ProtectionFileWatcher(Handler handler, Options options);
    ~ProtectionFileWatcher();
    ProtectionFileWatcher(const ProtectionFileWatcher&) = delete;
    ProtectionFileWatcher& operator=(const ProtectionFileWatcher&) = delete;

    // Replaces any running stream with one over `paths`; false when there are no paths or no
    // root could be watched.
    bool start(const std::vector<std::string>& paths, double latency);
    // Ends the stream and waits for its thread. Without a stream it does nothing.
    void stop();

    bool isRunning() const;
    // The watch limit was reached: only the roots are watched and the trees are rescanned.
    bool limited() const { return limited_.load(); }
    // Folders watched now.
    std::size_t watchCount() const { return watchCount_.load(); }
    std::uint64_t generation() const { return generation_.load(); }

private:
    struct Stream;
    void run(Stream& stream);

    Handler handler_;
    Options options_;
    mutable std::mutex lock_;
    std::unique_ptr<Stream> stream_;
    std::thread thread_;
    std::atomic<bool> limited_{false};
    std::atomic<std::size_t> watchCount_{0};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace sorvanto
