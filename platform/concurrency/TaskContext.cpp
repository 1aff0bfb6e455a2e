#include "platform/concurrency/TaskContext.h"

namespace sorvanto::concurrency {

namespace {
thread_local TaskContext threadContext;
}

const TaskContext& currentTask() { return threadContext; }

TaskScope::TaskScope(TaskContext context) : previous_(std::move(threadContext)) { threadContext = std::move(context); }

TaskScope::~TaskScope() { threadContext = std::move(previous_); }

}  // namespace sorvanto::concurrency
