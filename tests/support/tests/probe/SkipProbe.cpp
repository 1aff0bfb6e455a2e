// A test binary for the shared test main's own tests: one test passes, one skips with a reason,
// and a whole suite skips in its set-up.

#include <gtest/gtest.h>

namespace {

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, SkipsWithAReason) { GTEST_SKIP() << "needs the probe's missing facility"; }

class SkippedSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_SKIP() << "the probe's suite cannot be set up"; }
};

TEST_F(SkippedSuite, First) { SUCCEED(); }
TEST_F(SkippedSuite, Second) { SUCCEED(); }

}  // namespace
