/*
 * Checks that notes are kept per identifier in the order they were added, that taking them empties
 * the list, and that adds from several threads all arrive.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/AppActionNotes.h"

using namespace sorvanto;
using Notes = std::vector<std::string>;

TEST(AppActionNotes, AddTakeAndReset) {
    const std::string id = "uninstall:/Applications/Notes Test.app";
    EXPECT_EQ(AppActionNotes::take(id), Notes{});

    AppActionNotes::add("first", id);
    AppActionNotes::add("second", id);
    // This identifier merely starts with the first one. Its note must survive both the take and
    // the reset of the shorter identifier.
    AppActionNotes::add("other item", id + "/other");
    EXPECT_EQ(AppActionNotes::take(id), (Notes{"first", "second"}));
    EXPECT_EQ(AppActionNotes::take(id), Notes{});

    AppActionNotes::add("dropped", id);
    AppActionNotes::reset(id);
    AppActionNotes::add("kept", id);
    EXPECT_EQ(AppActionNotes::take(id), Notes{"kept"});
    EXPECT_EQ(AppActionNotes::take(id + "/other"), Notes{"other item"});
}

// Adds from several threads are never lost: each read-then-write is one step.
TEST(AppActionNotes, ConcurrentAddsAllArrive) {
    const std::string id = "reset:concurrent";
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) AppActionNotes::add(std::to_string(t), id);
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads with 200 adds each must leave 1600 notes.
    EXPECT_EQ(AppActionNotes::take(id).size(), static_cast<std::size_t>(kThreads * kPerThread));
}
