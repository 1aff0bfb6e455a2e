// The inotify stream over real folders. Waits are bounded by a generous limit that only ends a
// broken test; nothing here measures time.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "modules/protection/realtime/ProtectionFileWatcher.h"
#include "modules/protection/realtime/ProtectionMonitorEvents.h"
#include "tests/support/FakeMac.h"

namespace {

using sorvanto::ProtectionFileWatcher;
using sorvanto::testsupport::FakeMac;
namespace Events = sorvanto::ProtectionMonitorEvents;

constexpr auto kGiveUp = std::chrono::seconds(20);

// Collects every batch; waits until a condition over everything seen holds.
class Batches {
public:
    ProtectionFileWatcher::Handler handler() {
        return [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(lock_);
            batches_.push_back(paths);
            changed_.notify_all();
        };
    }
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kGiveUp, [&] { return done(all()); });
    }
    bool waitForPath(const std::string& path) {
        return waitFor([&](const auto& seen) { return std::find(seen.begin(), seen.end(), path) != seen.end(); });
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return batches_.size();
    }

private:
    std::vector<std::string> all() const {
        std::vector<std::string> flat;
        for (const auto& batch : batches_) flat.insert(flat.end(), batch.begin(), batch.end());
        return flat;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
};

TEST(ProtectionFileWatcherTest, FilesDeepInsideAndFoldersCreatedThenFilledAreSeen) {
    FakeMac mac;
    const std::string downloads = mac.folder(mac.inHome("Downloads"));
    mac.folder(downloads + "/a/b/c");
    Batches batches;
    ProtectionFileWatcher watcher(batches.handler());
    ASSERT_TRUE(watcher.start({downloads}, 0.05));
    EXPECT_EQ(watcher.watchCount(), 4u);
    EXPECT_FALSE(watcher.limited());

    const std::string deep = mac.file(downloads + "/a/b/c/payload.pkg", "xar!");
    ASSERT_TRUE(batches.waitForPath(deep));

    // A folder made and filled at once, quicker than it can be watched: what it holds by then is
    // reported when it is watched, and later files through its watch.
    std::filesystem::create_directories(downloads + "/New/inner");
    const std::string early = mac.file(downloads + "/New/inner/early.sh", "#!/bin/sh\n");
    ASSERT_TRUE(batches.waitForPath(early));
    const std::string late = mac.file(downloads + "/New/inner/late.sh", "#!/bin/sh\n");
    ASSERT_TRUE(batches.waitForPath(late));

    // What the monitor makes of it: top-level entries, partial downloads left out.
    const Events::Roots roots{{}, {}, downloads};
    EXPECT_EQ(Events::subjects({deep, early, downloads + "/movie.part"}, roots),
              (std::set<Events::Subject>{Events::Subject::download(downloads + "/New"),
                                         Events::Subject::download(downloads + "/a")}));
}

TEST(ProtectionFileWatcherTest, AtTheWatchLimitTheRootsAreWatchedAndTheTreesRescanned) {
    FakeMac mac;
    const std::string root = mac.folder(mac.inHome("Applications"));
    for (int i = 0; i < 5; ++i) mac.folder(root + "/Tool" + std::to_string(i) + ".app/Contents/MacOS");
    Batches batches;
    ProtectionFileWatcher watcher(batches.handler(),
                                  {.watchLimit = 3, .rescanInterval = std::chrono::milliseconds(20)});
    ASSERT_TRUE(watcher.start({root}, 0.05));
    EXPECT_TRUE(watcher.limited());
    EXPECT_EQ(watcher.watchCount(), 1u);

    // Too deep for the root's own watch: found by the rescan.
    const std::string deep = mac.file(root + "/Tool3.app/Contents/MacOS/Tool3", "x", 0755);
    ASSERT_TRUE(batches.waitForPath(deep));
    EXPECT_EQ(Events::subjects({deep}, Events::Roots{{}, {root}, {}}),
              (std::set<Events::Subject>{Events::Subject::application(root + "/Tool3.app")}));
}

TEST(ProtectionFileWatcherTest, StartingAgainReplacesTheStreamAndStopWaitsForADelivery) {
    FakeMac mac;
    const std::string first = mac.folder(mac.inHome("First"));
    const std::string second = mac.folder(mac.inHome("Second"));
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<bool> handlerDone{false};
    std::vector<std::string> seen;
    ProtectionFileWatcher watcher([&](const std::vector<std::string>& paths) {
        std::unique_lock guard(lock);
        seen.insert(seen.end(), paths.begin(), paths.end());
        entered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        handlerDone = true;
    });
    EXPECT_FALSE(watcher.start({}, 0.05));
    ASSERT_TRUE(watcher.start({first}, 0.05));
    ASSERT_TRUE(watcher.start({second}, 0.05));
    EXPECT_EQ(watcher.generation(), 2u);  // the empty start began no stream
    EXPECT_EQ(watcher.watchCount(), 1u);

    mac.file(first + "/old.txt", "x");
    const std::string fresh = mac.file(second + "/new.txt", "x");
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kGiveUp, [&] { return entered; }));
        // Only the current stream delivers.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), fresh), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), first + "/old.txt"), 0);
    }
    // A stop while a batch is being delivered returns only after the delivery ended.
    std::atomic<bool> stopSawDelivery{false};
    std::thread stopper([&] {
        watcher.stop();
        stopSawDelivery = handlerDone.load();
    });
    {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(stopSawDelivery);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_EQ(watcher.watchCount(), 0u);
}

}  // namespace
