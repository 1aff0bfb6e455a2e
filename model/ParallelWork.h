#pragma once
// Ordered maps with bounded concurrency: at most `width` elements in progress, elements started
// strictly in input order, exactly one result per element, returned in input order.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/TaskContext.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::ParallelWork {

// Blocking form, for synchronous work that cannot fail. With fewer than two items or a width
// below two it runs on the calling thread. Workers claim one element at a time, so elements of
// uneven cost balance across them. Workers see the caller's task context, so a transform can
// check for cancellation itself; the map makes no such check.
template <typename T, typename Transform>
auto map(const std::vector<T>& items, int width, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const T&>> {
    using R = std::invoke_result_t<Transform&, const T&>;
    std::vector<R> results;
    if (items.size() < 2 || width < 2) {
        results.reserve(items.size());
        for (const auto& item : items) results.push_back(transform(item));
        return results;
    }

    std::mutex mutex;
    std::size_t next = 0;
    std::vector<std::optional<R>> slots(items.size());
    const auto caller = concurrency::currentTask();
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min(items.size(), static_cast<std::size_t>(width));
        workers.reserve(count);
        for (std::size_t w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                concurrency::TaskScope scope(caller);
                for (;;) {
                    std::size_t index;
                    {
                        std::lock_guard lock(mutex);
                        index = next++;
                    }
                    if (index >= items.size()) return;
                    R value = transform(items[index]);
                    std::lock_guard lock(mutex);
                    slots[index].emplace(std::move(value));
                }
            });
        }
    }  // joins every worker

    results.reserve(items.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

// Asynchronous form, for work that may fail. Runs at most max(1, width) children of one task
// group; a further element starts only after a result was stored and reported to `onResult`,
// which gets (results received so far, the result), one call at a time, in completion order.
// The first failure received stops the map: nothing more starts, running children are
// cancelled and awaited, and the failure is rethrown. A child that starts cancelled fails with
// CancellationError without calling the transform.
template <typename T, typename Transform, typename OnResult>
auto map(const std::vector<T>& items, int width, OnResult onResult, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const T&>> {
    using R = std::invoke_result_t<Transform&, const T&>;
    if (items.empty()) return {};

    std::vector<std::optional<R>> slots(items.size());
    std::size_t nextIndex = 0;
    std::size_t completed = 0;
    concurrency::TaskGroup<std::pair<std::size_t, R>> group;
    auto addNext = [&] {
        if (nextIndex < items.size()) {
            const std::size_t index = nextIndex;
            group.add([&, index]() -> std::pair<std::size_t, R> {
                concurrency::checkCancellation();
                return {index, transform(items[index])};
            });
        }
        ++nextIndex;
    };

    for (int i = 0; i < std::max(1, width); ++i) addNext();
    while (auto received = group.next()) {
        auto& [index, value] = *received;
        slots[index].emplace(std::move(value));
        ++completed;
        onResult(completed, *slots[index]);
        addNext();
    }

    std::vector<R> results;
    results.reserve(items.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

// Asynchronous form without a result callback.
template <typename T, typename Transform>
auto mapAsync(const std::vector<T>& items, int width, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const T&>> {
    using R = std::invoke_result_t<Transform&, const T&>;
    return map(
        items, width, [](std::size_t, const R&) {}, std::move(transform));
}

}  // namespace sorvanto::ParallelWork
