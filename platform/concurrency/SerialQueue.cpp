#include "platform/concurrency/SerialQueue.h"

namespace sorvanto::concurrency {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), worker_([this](std::stop_token stop) { drain(stop); }) {}

SerialQueue::~SerialQueue() {
    worker_.request_stop();
    changed_.notify_all();
}

void SerialQueue::async(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    changed_.notify_all();
}

void SerialQueue::drain(std::stop_token stop) {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return !pending_.empty(); });
            if (pending_.empty()) return;  // stopped with nothing left
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
}

}  // namespace sorvanto::concurrency
