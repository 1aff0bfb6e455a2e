#pragma once
// For tests of readers that meet a pipe in a file's place: the call runs with a bound of its own,
// and once the bound is over the pipe's other end is opened to set a reader blocked in its open
// free, so the test fails instead of hanging until CTest's limit.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace sorvanto::testsupport {

// What `call` gives; a failure of the test when it waited for a writer on `pipe`.
template <typename Call>
auto boundedBesidePipe(const std::string& pipe, Call call) {
    auto done = std::async(std::launch::async, call);
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(finished) << "the reader waited for a writer on " << pipe;
    return done.get();
}

}  // namespace sorvanto::testsupport
