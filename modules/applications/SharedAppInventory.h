#pragma once
// The installed applications for the scanners of a module run: discovery and loading run at
// most once for concurrent callers, and later callers reuse the result for as long as they
// accept and as long as the application folders have not changed.
//
// Calls are serialised: the folder fingerprint is taken while the inventory is held, the wait
// for a run's result is not. A run is not a child of any caller: cancelling a caller neither
// cancels the run nor cuts the caller's answer short. A replaced run is not cancelled either.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/records/InstalledApp.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/OnceResult.h"

namespace sorvanto {

class SharedAppInventory {
public:
    using Apps = std::vector<InstalledApp>;

    struct Runtime {
        // The change fingerprint of the application folders of a home (AppInventory).
        std::function<std::vector<std::string>(const std::string& home)> fingerprint;
        // One inventory run: discovery and loading for a home.
        std::function<Apps(const std::string& home)> run;
        // A monotonic clock that keeps advancing while the machine sleeps.
        std::shared_ptr<const concurrency::Clock> clock;

        static Runtime live();
    };

    // The one remembered run.
    struct Entry {
        std::string home;
        std::vector<std::string> fingerprint;
        concurrency::Clock::time_point created;
        std::shared_ptr<concurrency::OnceResult<Apps>> task;
    };

    explicit SharedAppInventory(Runtime runtime);
    // Waits for the runs still going.
    ~SharedAppInventory();
    SharedAppInventory(const SharedAppInventory&) = delete;
    SharedAppInventory& operator=(const SharedAppInventory&) = delete;

    // The process's inventory, created on first use and never released.
    static SharedAppInventory& shared();

    // The applications of `home`, sorted by name: the remembered run's when it is for the same
    // home, its folder fingerprint is unchanged and it started less than `maxAge` ago;
    // otherwise a new run's, which then replaces it. Never fails in practice: every problem of
    // discovery is absorbed there and the list may be empty.
    Apps apps(const std::string& home, std::chrono::nanoseconds maxAge);

    // A copy of the remembered run (tests).
    std::optional<Entry> entry() const;

private:
    struct Run {
        std::shared_ptr<concurrency::OnceResult<Apps>> result;
        std::thread thread;
    };
    // Joins the runs that have delivered. Called with mutex_ held.
    void joinDeliveredRunsLocked();

    Runtime runtime_;
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
    std::vector<Run> runs_;
};

}  // namespace sorvanto
