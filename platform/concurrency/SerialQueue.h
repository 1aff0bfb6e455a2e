#pragma once
// A serial queue: work items run one at a time, in submission order, on one thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace sorvanto::concurrency {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs every item already submitted, then stops.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for its result (or its exception).
    template <typename Fn>
    auto sync(Fn work) -> decltype(work()) {
        using R = decltype(work());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto future = task->get_future();
        async([task] { (*task)(); });
        return future.get();
    }

private:
    void drain(std::stop_token stop);

    std::string label_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> pending_;
    std::jthread worker_;
};

}  // namespace sorvanto::concurrency
