#pragma once
// A throwing task group: each child runs on its own thread with a stop source linked to the
// parent task's, results are received in completion order, and the group never outlives its
// children (the destructor cancels whatever still runs and joins it).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::concurrency {

template <typename T>
class TaskGroup {
public:
    TaskGroup() : parent_(currentTask()) {
        if (parent_.stop.stop_possible()) parentLink_.emplace(parent_.stop, RequestStop{&source_});
    }

    ~TaskGroup() {
        cancelAll();
        for (auto& [id, thread] : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts a child. A child added to a cancelled group starts cancelled: it runs, and its
    // own cancellation checks see the stop request at once.
    void add(std::function<T()> work) {
        const std::size_t id = nextID_++;
        TaskContext child{source_.get_token(), parent_.locals};
        {
            std::lock_guard lock(mutex_);
            ++outstanding_;
        }
        threads_.emplace(id, std::jthread([this, id, child = std::move(child), work = std::move(work)]() mutable {
                             Outcome outcome{id, {}};
                             {
                                 TaskScope scope(std::move(child));
                                 try {
                                     outcome.result.template emplace<1>(work());
                                 } catch (...) {
                                     // Carried to the thread that takes the result, and rethrown there.
                                     outcome.result.template emplace<2>(std::current_exception());
                                 }
                             }
                             std::lock_guard lock(mutex_);
                             completed_.push_back(std::move(outcome));
                             changed_.notify_all();
                         }));
    }

    // The next child to complete, or nothing when every child has been received. A child's
    // error cancels its siblings and is rethrown here.
    std::optional<T> next() {
        Outcome outcome;
        {
            std::unique_lock lock(mutex_);
            if (outstanding_ == 0) return std::nullopt;
            changed_.wait(lock, [&] { return !completed_.empty(); });
            outcome = std::move(completed_.front());
            completed_.pop_front();
            --outstanding_;
        }
        if (auto it = threads_.find(outcome.id); it != threads_.end()) {
            it->second.join();
            threads_.erase(it);
        }
        if (outcome.result.index() == 2) {
            cancelAll();
            std::rethrow_exception(std::get<2>(outcome.result));
        }
        return std::move(std::get<1>(outcome.result));
    }

    void cancelAll() { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }

    std::size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

private:
    struct RequestStop {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    struct Outcome {
        std::size_t id = 0;
        std::variant<std::monostate, T, std::exception_ptr> result;
    };

    TaskContext parent_;
    std::stop_source source_;
    std::optional<std::stop_callback<RequestStop>> parentLink_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> completed_;
    std::size_t outstanding_ = 0;
    std::size_t nextID_ = 0;
    std::map<std::size_t, std::jthread> threads_;
};

// Runs `work` as a child of the current task and waits for it: the child sees the caller's
// cancellation and task-local values. Useful where a blocking call must run on its own thread.
template <typename Fn>
auto runChild(Fn&& work) {
    using R = decltype(work());
    TaskGroup<R> group;
    group.add(std::forward<Fn>(work));
    return *group.next();
}

}  // namespace sorvanto::concurrency
