// The main of every GoogleTest binary. It runs the tests as GoogleTest's own main does, and in
// continuous integration (CI=true in the environment) it turns every skipped test into a failure
// that carries the skip's reason. CI runs the suite as root on a machine set up for it, so a test
// that skips there (no root, no mount, no ACLs, no immutable flag) did not test what it claims
// and must not read as passed. Every test binary runs on a home of its own (PrivateHome.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/main/PrivateHome.h"

namespace {

bool strictAboutSkips() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    return std::strcmp(ci, "true") == 0 || std::strcmp(ci, "TRUE") == 0 || std::strcmp(ci, "True") == 0 ||
           std::strcmp(ci, "1") == 0;
}

// Every skip, as a failure at the skip's place with its reason. A skip outside any test (in a
// suite's or the environment's set-up) lands in that level's own result, and so does its failure.
void failEverySkip(const ::testing::TestResult& result, const char* file, int line) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped()) continue;
        std::string reason = part.message();
        if (reason.empty()) reason = "(no reason given: its suite or environment skipped it)";
        // Copied first: adding the failure grows the list that `part` lives in.
        const bool placed = part.file_name() != nullptr;
        const std::string where = placed ? part.file_name() : (file != nullptr ? file : "unknown file");
        const int at = placed ? part.line_number() : line;
        ADD_FAILURE_AT(where.c_str(), at) << "skipped under CI=true, where every test must run: " << reason;
    }
}

class SkipsFail final : public ::testing::EmptyTestEventListener {
public:
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override {
        failEverySkip(unit.ad_hoc_test_result(), nullptr, 0);
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        failEverySkip(suite.ad_hoc_test_result(), nullptr, 0);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result()->Skipped()) failEverySkip(*info.result(), info.file(), info.line());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const sorvanto::testsupport::PrivateHome home;
    ::testing::InitGoogleMock(&argc, argv);
    const bool strict = strictAboutSkips();
    // GoogleTest tells the end of a test to its listeners last-added first: appended after the
    // result printer, the listener turns a skip into a failure before the printer reports it.
    if (strict) ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsFail);
    int status = RUN_ALL_TESTS();
    // Whatever still reads as skipped (a skip outside any test) fails the run as well.
    if (strict && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        std::fprintf(stderr, "%d test(s) skipped under CI=true\n",
                     ::testing::UnitTest::GetInstance()->skipped_test_count());
        status = 1;
    }
    return status;
}
