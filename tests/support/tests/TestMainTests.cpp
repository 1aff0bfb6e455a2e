// The shared test main: skips read as skips on a developer's machine, and as failures, each with
// its reason, under CI=true; every binary runs on a home of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FakeMac.h"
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

namespace {

// Every test binary runs on a home of its own in $TMPDIR: HOME, the XDG base folders and the
// session bus all point into it, the runner's home is never written, and the folder is gone
// once the binary ends.
TEST(TestMainHome, EachBinaryRunsOnAPrivateHomeItRemoves) {
    sorvanto::testsupport::TemporaryFolder temporary("test-main-home");
    sorvanto::testsupport::TemporaryFolder runner("test-main-runner");
    const auto run =
        runTool({"/usr/bin/env", "-u", "CI", "-u", "SORVANTO_TEST_HOME", "TMPDIR=" + temporary.path(),
                 "HOME=" + runner.path(), "XDG_CONFIG_HOME=" + runner.path() + "/.config",
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", SKIP_PROBE, "--gtest_filter=Probe.PrintsItsHome"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string prefix = "probe HOME=";
    const auto at = run.output.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string home = run.output.substr(at + prefix.size(), run.output.find('\n', at) - at - prefix.size());
    EXPECT_EQ(home.rfind(temporary.path() + "/sorvanto-test-home-", 0), 0u) << home;
    const std::pair<const char*, std::string> expected[] = {
        {"XDG_CONFIG_HOME", home + "/.config"},     {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"}, {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", home + "/.run"},        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/.run/bus"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_NE(run.output.find(std::string("probe ") + name + "=" + value + "\n"), std::string::npos) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "the private home outlived the binary";
    EXPECT_TRUE(std::filesystem::is_empty(runner.path()));

    // A binary started by one with a private home (a death test's child) takes that home again,
    // whatever HOME the test set, and leaves it to its owner; a SORVANTO_TEST_HOME that is no
    // such folder (the runner's home) is not taken.
    const char* own = std::getenv("SORVANTO_TEST_HOME");
    ASSERT_NE(own, nullptr);
    for (const auto& [inherited, expected] :
         {std::pair{std::string(own), std::string(own)}, std::pair{runner.path(), std::string()}}) {
        const auto child =
            runTool({"/usr/bin/env", "-u", "CI", "TMPDIR=" + temporary.path(), "HOME=" + runner.path(),
                     "SORVANTO_TEST_HOME=" + inherited, SKIP_PROBE, "--gtest_filter=Probe.PrintsItsHome"});
        ASSERT_EQ(child.exitStatus, 0) << child.output;
        const std::string shown =
            "probe HOME=" + (expected.empty() ? temporary.path() + "/sorvanto-test-home-" : expected + "\n");
        EXPECT_NE(child.output.find(shown), std::string::npos) << child.output;
        EXPECT_TRUE(std::filesystem::is_directory(inherited));
        EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
        EXPECT_TRUE(std::filesystem::is_empty(runner.path()));
    }
}

}  // namespace
