#include "modules/applications/SharedAppInventory.h"

#include <time.h>

#include <utility>

#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "permissions/Permissions.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// Time since boot, sleep included: a monotonic clock that keeps advancing while the machine
// sleeps, so an inventory taken before a long sleep is not mistaken for a fresh one.
class ContinuousClock final : public concurrency::Clock {
public:
    time_point now() const override {
        struct timespec value {};
        ::clock_gettime(CLOCK_BOOTTIME, &value);
        return time_point(std::chrono::duration_cast<time_point::duration>(std::chrono::seconds(value.tv_sec) +
                                                                           std::chrono::nanoseconds(value.tv_nsec)));
    }
};

}  // namespace

SharedAppInventory::Runtime SharedAppInventory::Runtime::live() {
    return Runtime{
        .fingerprint = AppInventory::foldersFingerprint,
        .run =
            [](const std::string& home) {
                return AppInventory::scan(AppDiscovery::applicationPaths(home, Permissions::hasFullDiskAccess()));
            },
        .clock = std::make_shared<const ContinuousClock>(),
    };
}

SharedAppInventory::SharedAppInventory(Runtime runtime) : runtime_(std::move(runtime)) {
    if (!runtime_.clock) runtime_.clock = std::make_shared<const ContinuousClock>();
}

SharedAppInventory::~SharedAppInventory() {
    std::vector<Run> runs;
    {
        std::lock_guard lock(mutex_);
        runs = std::move(runs_);
    }
    for (auto& run : runs) {
        if (run.thread.joinable()) run.thread.join();
    }
}

SharedAppInventory& SharedAppInventory::shared() {
    static SharedAppInventory* const instance = new SharedAppInventory(Runtime::live());
    return *instance;
}

std::optional<SharedAppInventory::Entry> SharedAppInventory::entry() const {
    std::lock_guard lock(mutex_);
    return entry_;
}

SharedAppInventory::Apps SharedAppInventory::apps(const std::string& home, std::chrono::nanoseconds maxAge) {
    std::shared_ptr<concurrency::OnceResult<Apps>> task;
    {
        std::lock_guard lock(mutex_);
        // Taken in the caller's task, so that its walk notices the caller's cancellation.
        auto fingerprint = runtime_.fingerprint(home);
        if (entry_ && entry_->home == home && entry_->fingerprint == fingerprint &&
            runtime_.clock->now() - entry_->created < maxAge) {
            task = entry_->task;
        } else {
            joinDeliveredRunsLocked();
            task = std::make_shared<concurrency::OnceResult<Apps>>();
            // The run keeps the caller's task-local values but not its cancellation: it is
            // nobody's child and is never cut short.
            concurrency::TaskContext context{std::stop_token{}, concurrency::currentTask().locals};
            std::thread thread([task, run = runtime_.run, home, context = std::move(context)] {
                concurrency::TaskScope scope(context);
                try {
                    task->set(run(home));
                } catch (...) {
                    // Handed to every caller waiting on the run, which rethrows it.
                    task->fail(std::current_exception());
                }
            });
            runs_.push_back(Run{task, std::move(thread)});
            entry_ = Entry{home, std::move(fingerprint), runtime_.clock->now(), task};
        }
    }
    // A caller cancelled while it waits still receives the whole result. Once it has, the run is
    // over and its thread is joined here, so that no finished run outlives its answer (the shared
    // instance lives until exit and would otherwise keep its last one unjoined).
    const auto joinDelivered = [this] {
        std::lock_guard lock(mutex_);
        joinDeliveredRunsLocked();
    };
    try {
        Apps result = task->wait(std::stop_token{});
        joinDelivered();
        return result;
    } catch (...) {
        joinDelivered();
        throw;
    }
}

void SharedAppInventory::joinDeliveredRunsLocked() {
    // A run that has delivered has nothing left to do but return, so the join is brief.
    std::erase_if(runs_, [](Run& run) {
        if (!run.result->isSet()) return false;
        run.thread.join();
        return true;
    });
}

}  // namespace sorvanto
