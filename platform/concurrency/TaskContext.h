#pragma once
// The task context: what a Swift task carries implicitly (cancellation and task-local values),
// carried here by the thread that runs the task. Child tasks inherit both.

#include <any>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace sorvanto::concurrency {

// Thrown by work that notices its task was cancelled. Kept apart from every domain error so
// that callers can tell "stopped" from "failed".
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Task-local values, keyed by the address of their TaskLocal.
using TaskLocalValues = std::map<const void*, std::shared_ptr<const std::any>>;

struct TaskContext {
    std::stop_token stop;
    std::shared_ptr<const TaskLocalValues> locals;
};

// The context of the task running on this thread (an empty context when none was installed).
const TaskContext& currentTask();

// Installs a context for the current thread for the lifetime of the scope.
class TaskScope {
public:
    explicit TaskScope(TaskContext context);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    TaskContext previous_;
};

inline bool isCancelled() { return currentTask().stop.stop_requested(); }

inline void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

// A value bound to a task and every task it starts, for the duration of a call.
template <typename T>
class TaskLocal {
public:
    std::optional<T> get() const {
        const auto& locals = currentTask().locals;
        if (!locals) return std::nullopt;
        auto it = locals->find(this);
        if (it == locals->end()) return std::nullopt;
        return std::any_cast<T>(*it->second);
    }

    template <typename Fn>
    decltype(auto) withValue(T value, Fn&& fn) const {
        TaskContext context = currentTask();
        auto locals = std::make_shared<TaskLocalValues>(context.locals ? *context.locals : TaskLocalValues{});
        (*locals)[this] = std::make_shared<const std::any>(std::move(value));
        context.locals = std::move(locals);
        TaskScope scope(std::move(context));
        return std::forward<Fn>(fn)();
    }
};

}  // namespace sorvanto::concurrency
