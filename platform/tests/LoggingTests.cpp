#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Logging.h"

namespace logging = sorvanto::logging;

namespace {

struct Line {
    std::string category;
    logging::Level level;
    std::string message;
    bool operator==(const Line&) const = default;
};

// Records what reaches the sink; lets through `lowest` and above. Restores the default at the end.
class RecordingSink {
public:
    explicit RecordingSink(logging::Level lowest) {
        logging::installSink({[lowest](const char*, logging::Level level) { return level >= lowest; },
                              [this](const char* category, logging::Level level, std::string_view message) {
                                  lines.push_back({category, level, std::string(message)});
                              }});
    }
    ~RecordingSink() { logging::installSink({}); }
    std::vector<Line> lines;
};

constexpr logging::Category kTests{"sorvanto.tests"};

}  // namespace

TEST(Logging, WritesOnlyWhatTheSinkLetsThrough) {
    RecordingSink sink(logging::Level::info);
    logging::debug(kTests, "dropped {}", 1);
    logging::info(kTests, "kept {} of {}", 2, "three");
    logging::warning(kTests, "warned: {}", std::string("why"));
    EXPECT_EQ(sink.lines, (std::vector<Line>{{"sorvanto.tests", logging::Level::info, "kept 2 of three"},
                                             {"sorvanto.tests", logging::Level::warning, "warned: why"}}));
}

TEST(Logging, TheDefaultSinkShowsWarningsOnly) {
    logging::installSink({});
    EXPECT_FALSE(logging::enabled(kTests, logging::Level::debug));
    EXPECT_FALSE(logging::enabled(kTests, logging::Level::info));
    EXPECT_TRUE(logging::enabled(kTests, logging::Level::warning));
    testing::internal::CaptureStderr();
    logging::debug(kTests, "not shown");
    logging::warning(kTests, "shown {}", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorvanto.tests: warning: shown 7\n");
}

TEST(Logging, DescribesWhatWasThrown) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {std::make_exception_ptr(42), "an exception of an unknown type"},
        {nullptr, "no error"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::describe(c.error), c.text);
    try {
        throw std::invalid_argument("bad input");
    } catch (...) {
        EXPECT_EQ(logging::describeCurrent(), "bad input");
    }
}
