// The shared test main: skips read as skips on a developer's machine, and as failures, each with
// its reason, under CI=true.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

using sorvanto::testsupport::runTool;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> environment;  // arguments of env(1) before the probe
    bool strict;
};

class TestMainTest : public testing::TestWithParam<Case> {};

TEST_P(TestMainTest, SkipsFailOnlyUnderCI) {
    const Case& param = GetParam();
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), param.environment.begin(), param.environment.end());
    argv.push_back(SKIP_PROBE);
    const auto run = runTool(argv);
    const auto& out = run.output;
    SCOPED_TRACE(out);
    EXPECT_NE(out.find("[       OK ] Probe.Passes"), std::string::npos);
    if (param.strict) {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(out.find("[  FAILED  ] Probe.SkipsWithAReason"), std::string::npos);
        EXPECT_NE(out.find("skipped under CI=true, where every test must run: needs the probe's missing facility"),
                  std::string::npos);
        // A skip in a suite's set-up fails as well, whether or not GoogleTest then runs its tests.
        EXPECT_NE(out.find("skipped under CI=true, where every test must run: the probe's suite cannot be set up"),
                  std::string::npos);
        EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos);
    } else {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(out.find("[  SKIPPED ] Probe.SkipsWithAReason"), std::string::npos);
        EXPECT_EQ(out.find("FAILED"), std::string::npos);
        EXPECT_EQ(out.find("skipped under CI=true"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, TestMainTest,
                         testing::Values(Case{"CiTrue", {"CI=true"}, true}, Case{"CiOne", {"CI=1"}, true},
                                         Case{"CiUnset", {"-u", "CI"}, false}, Case{"CiFalse", {"CI=false"}, false},
                                         Case{"CiEmpty", {"CI="}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
