// A test binary for the shared test main's own tests: one test passes, one skips with a reason,
// and a whole suite skips in its set-up. One prints the home and session it was given.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, PrintsItsHome) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        std::printf("probe %s=%s\n", name, value);
    }
}

TEST(Probe, SkipsWithAReason) { GTEST_SKIP() << "needs the probe's missing facility"; }

class SkippedSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_SKIP() << "the probe's suite cannot be set up"; }
};

TEST_F(SkippedSuite, First) { SUCCEED(); }
TEST_F(SkippedSuite, Second) { SUCCEED(); }

}  // namespace
