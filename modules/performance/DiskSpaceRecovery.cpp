/*
 * Runs one recovery as a blocking call: it measures the volume, starts the system's work, waits
 * for a single outcome, measures again and turns the difference and the outcome into a byte count
 * or an exception. A shared waiter joins the callbacks, which may come on different threads,
 * before the wait begins or long after it has ended. Its mutex guards the state, and closures and
 * continuations are called only after the lock is released.
 */
#include "modules/performance/DiskSpaceRecovery.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <variant>

#include "model/VolumeInfo.h"
#include "platform/Localization.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DiskSpaceRecovery {

namespace {

// In bytes. It is the least that is asked for, even when the estimate is zero or negative.
constexpr std::int64_t kMinimumRequest = 100'000'000;

struct Completed {
    bool succeeded = false;
    std::optional<std::string> message;
};
struct Cancelled {};
struct TimedOut {};
using Outcome = std::variant<Completed, Cancelled, TimedOut>;
using Continuation = std::shared_ptr<concurrency::OnceResult<Outcome>>;

// Bridges the system's completion, the timer and the cancellation to the waiting task. The
// continuation is resumed exactly once, always outside the lock.
class RecoveryWaiter {
public:
    // False when an outcome was already pending: the continuation has then been resumed with it.
    bool install(const Continuation& continuation) {
        std::optional<Outcome> resume;
        {
            std::lock_guard lock(mutex_);
            // A waiter serves one continuation. A second one is turned away without being resumed.
            if (done_ || continuation_) return false;
            // The outcome came before anyone waited, for example when the task was already
            // cancelled as its stop callback was registered. The false result then keeps recover
            // from starting the system's work at all.
            if (pending_) {
                done_ = true;
                resume = std::move(pending_);
                pending_.reset();
            } else {
                continuation_ = continuation;
                return true;
            }
        }
        continuation->set(std::move(*resume));
        return false;
    }

    void finish(Outcome outcome) {
        Continuation continuation;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (!continuation_) {
                pending_ = std::move(outcome);  // a later one replaces an earlier one
                return;
            }
            done_ = true;
            // Moved out under the lock, so no other thread can resume the same continuation.
            continuation = std::move(continuation_);
            continuation_.reset();
            // Drops the closure and whatever it holds. It may refer back to this waiter through
            // the completion, and the two would then keep each other alive.
            cancel_ = nullptr;
        }
        continuation->set(std::move(outcome));
    }

    void fail(const RecoveryError& error) {
        Continuation continuation;
        {
            std::lock_guard lock(mutex_);
            // If a cancellation has already settled the wait, the error is dropped and the
            // cancellation stands.
            if (done_ || !continuation_) return;
            done_ = true;
            continuation = std::move(continuation_);
            continuation_.reset();
        }
        continuation->fail(std::make_exception_ptr(error));
    }

    // The system's work can end, or be cancelled, before start has returned its cancel closure. A
    // closure that arrives after an outcome is therefore called at once instead of stored, so work
    // cancelled in that gap is still stopped.
    void setCancel(System::Cancel cancel) {
        {
            std::lock_guard lock(mutex_);
            if (!done_ && !pending_) {
                cancel_ = std::move(cancel);
                return;
            }
        }
        if (cancel) cancel();
    }

    // The cancellation and the timer: stop the system's work, then finish.
    void trigger(Outcome outcome) {
        System::Cancel cancel;
        {
            std::lock_guard lock(mutex_);
            if (!done_) cancel = cancel_;
        }
        // Called without the lock: a cancel that reports completion on this same thread enters
        // finish, which takes the non-recursive mutex again.
        if (cancel) cancel();
        finish(std::move(outcome));
    }

private:
    std::mutex mutex_;
    Continuation continuation_;
    System::Cancel cancel_;
    std::optional<Outcome> pending_;
    bool done_ = false;
};

}  // namespace

RecoveryError RecoveryError::nothingRecovered(const std::optional<std::string>& message) {
    // An empty message counts as none and is stored as nullopt, so both forms give errors that
    // compare equal.
    if (!message || message->empty()) {
        return RecoveryError(Kind::nothingRecovered, std::nullopt,
                             tr("The system did not free any purgeable space right now. Try again later."));
    }
    return RecoveryError(Kind::nothingRecovered, message,
                         tr("The system did not free any purgeable space: ") + *message);
}

RecoveryError RecoveryError::unavailable() {
    return RecoveryError(Kind::unavailable, std::nullopt,
                         tr("The system could not start freeing purgeable space on this disk."));
}

RecoveryError RecoveryError::timedOut() {
    return RecoveryError(Kind::timedOut, std::nullopt, tr("Freeing purgeable space took too long and was stopped."));
}

// With 50,000,000 available, an estimate of 0 and a total of 120,000,000, the request is raised to
// 100,000,000, the sum is 150,000,000 and the result is capped at 120,000,000.
std::uint64_t bytesNeeded(const Capacity& capacity, std::int64_t estimate) {
    const std::int64_t request = std::max(estimate, kMinimumRequest);
    std::int64_t sum = 0;
    // The request is positive, so the sum can overflow only upwards, and the largest value is the
    // right substitute.
    if (__builtin_add_overflow(capacity.available, request, &sum)) sum = std::numeric_limits<std::int64_t>::max();
    // The lower bound of zero keeps a negative capacity from turning into a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min(capacity.total, sum)));
}

std::int64_t recover(const std::string& volume, double timeout, const System& system) {
    concurrency::checkCancellation();
    const auto first = system.capacity(volume);
    if (!first || first->total <= 0) throw RecoveryError::unavailable();
    const std::uint64_t needed = bytesNeeded(*first, system.estimate(volume));

    auto waiter = std::make_shared<RecoveryWaiter>();
    auto continuation = std::make_shared<concurrency::OnceResult<Outcome>>();
    Outcome outcome;
    {
        // Registered before install, so a stop at any later point reaches the waiter. If the stop
        // was already requested, the callback runs right here and its outcome is left pending.
        // Leaving the block unregisters the callback and waits for one still running on another
        // thread, so the second measurement follows its cancel call.
        std::stop_callback onCancel(concurrency::currentTask().stop, [waiter] { waiter->trigger(Cancelled{}); });
        if (waiter->install(continuation)) {
            auto cancel =
                system.start(volume, needed, [waiter](bool succeeded, const std::optional<std::string>& message) {
                    waiter->finish(Completed{succeeded, message});
                });
            if (!cancel) {
                waiter->fail(RecoveryError::unavailable());
            } else {
                waiter->setCancel(std::move(cancel));
                // The timer starts only once the work has. It is not stopped when the work ends
                // first: its closure keeps the waiter alive, and a late trigger finds it done and
                // changes nothing.
                system.after(std::max(timeout, 0.0), [waiter] { waiter->trigger(TimedOut{}); });
            }
        }
        // The waiter is resolved by one of the three parties; the task's own stop is one of them.
        outcome = continuation->wait(std::stop_token());
    }
    const auto second = system.capacity(volume);
    // An unreadable second measurement counts as no growth. The difference can be negative when
    // other programs wrote to the volume meanwhile.
    const std::int64_t freed = (second ? second->available : first->available) - first->available;

    if (std::holds_alternative<Cancelled>(outcome)) throw concurrency::CancellationError();
    if (std::holds_alternative<TimedOut>(outcome)) {
        // Space gained before the limit is a result, so the timeout is reported only when nothing
        // was gained.
        if (freed > 0) return freed;
        throw RecoveryError::timedOut();
    }
    const auto& completed = std::get<Completed>(outcome);
    if (completed.succeeded) return std::max<std::int64_t>(freed, 0);
    // A reported failure that still left more space free returns the gain, and the system's
    // message is dropped.
    if (freed > 0) return freed;
    throw RecoveryError::nothingRecovered(completed.message);
}

System System::live() {
    System system;
    system.estimate = [](const std::string&) -> std::int64_t { return 0; };
    // The empty closure makes recover fail as unavailable before it sets a timer.
    system.start = [](const std::string&, std::uint64_t, Completion) -> Cancel { return nullptr; };
    system.capacity = [](const std::string& volume) -> std::optional<Capacity> {
        const auto info = VolumeInfo::of(volume);
        if (!info) return std::nullopt;
        return Capacity{info->available, info->total};
    };
    system.after = [](double seconds, std::function<void()> fire) {
        std::thread([seconds, fire = std::move(fire)] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            fire();
        }).detach();
    };
    return system;
}

}  // namespace sorvanto::DiskSpaceRecovery
