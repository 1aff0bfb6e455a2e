#pragma once
// A detached task: unstructured work with its own cancellation, owned by a handle. Dropping
// the handle cancels the work and waits for it to end.

#include <functional>
#include <thread>
#include <utility>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::concurrency {

class Task {
public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            cancel();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Task() { cancel(); }

    // Starts `work` on its own thread with a fresh context: no parent, no task-local values.
    static Task detached(std::function<void()> work) {
        Task task;
        task.thread_ = std::jthread([work = std::move(work)](std::stop_token stop) {
            TaskScope scope(TaskContext{stop, nullptr});
            work();
        });
        return task;
    }

    void cancel() {
        if (thread_.joinable()) thread_.request_stop();
    }
    bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::jthread thread_;
};

}  // namespace sorvanto::concurrency
