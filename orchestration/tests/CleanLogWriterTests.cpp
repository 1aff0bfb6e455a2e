#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "orchestration/CleanLogWriter.h"
#include "platform/UserHome.h"

using namespace sorvanto;
namespace fs = std::filesystem;

namespace {

class CleanLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "CET-1", 1);
        ::tzset();
        std::string pattern = (fs::temp_directory_path() / "cleanlog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        logs = home + "/.local/state/sorvanto";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(home, ignored);
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(logs, ignored)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    // 2025-03-07T13:05:09Z, 14:05:09 in the test's zone.
    const Date when = dateFromUnixSeconds(1741352709.0);
    std::string home;
    std::string logs;
};

TEST_F(CleanLogWriterTest, TheFileIsNamedAfterTheModuleAndTheLocalTimeAndHoldsTheLogThenTheFailures) {
    CleanReport report;
    report.log = {"Deleted /Users/me/Library/Caches/com.vendor.app", "[dry run] Would delete /tmp/x"};
    report.failures = {CleanFailure{"/Users/me/Library/Logs/app.log", "Permission denied"},
                       CleanFailure{"Big App", "Quit Big App before cleaning its files, then try again."}};
    const auto written = CleanLogWriter::write(report, ModuleKind::spaceMap, logs, when);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, logs + "/spaceMap-2025-03-07_14-05-09.log");
    EXPECT_EQ(read(*written),
              "Deleted /Users/me/Library/Caches/com.vendor.app\n[dry run] Would delete /tmp/x\n\nFailures:\n"
              "/Users/me/Library/Logs/app.log: Permission denied\n"
              "Big App: Quit Big App before cleaning its files, then try again.");
    // The missing Library/Logs folders were created; no temporary file is left behind.
    EXPECT_EQ(names(), std::vector<std::string>{"spaceMap-2025-03-07_14-05-09.log"});
}

TEST_F(CleanLogWriterTest, EdgeCasesOfTheText) {
    EXPECT_EQ(CleanLogWriter::text(CleanReport{}), "");
    CleanReport onlyFailure;
    onlyFailure.failures = {CleanFailure{"/a", "gone"}};
    EXPECT_EQ(CleanLogWriter::text(onlyFailure), "\nFailures:\n/a: gone");
    CleanReport oneLine;
    oneLine.log = {"Deleted /a"};
    EXPECT_EQ(CleanLogWriter::text(oneLine), "Deleted /a");

    const auto empty = CleanLogWriter::write(CleanReport{}, ModuleKind::cleanup, logs, when);
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST_F(CleanLogWriterTest, RunsFinishingInTheSameSecondEachKeepTheirOwnLog) {
    CleanReport first, second, third;
    first.log = {"first"};
    second.log = {"second"};
    third.log = {"third"};
    ASSERT_TRUE(CleanLogWriter::write(first, ModuleKind::cleanup, logs, when));
    ASSERT_TRUE(CleanLogWriter::write(second, ModuleKind::cleanup, logs, when));
    ASSERT_TRUE(CleanLogWriter::write(third, ModuleKind::cleanup, logs, when));
    // Another module in the same second has its own name.
    ASSERT_TRUE(CleanLogWriter::write(first, ModuleKind::clutter, logs, when));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"cleanup-2025-03-07_14-05-09-2.log", "cleanup-2025-03-07_14-05-09-3.log",
                                        "cleanup-2025-03-07_14-05-09.log", "clutter-2025-03-07_14-05-09.log"}));
    EXPECT_EQ(read(logs + "/cleanup-2025-03-07_14-05-09.log"), "first");
    EXPECT_EQ(read(logs + "/cleanup-2025-03-07_14-05-09-2.log"), "second");
    EXPECT_EQ(read(logs + "/cleanup-2025-03-07_14-05-09-3.log"), "third");
}

TEST_F(CleanLogWriterTest, ConcurrentWritersInOneSecondNeverReplaceEachOther) {
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            CleanReport report;
            report.log = {"writer " + std::to_string(i)};
            CleanLogWriter::write(report, ModuleKind::checkup, logs, when);
        });
    }
    for (auto& writer : writers) writer.join();
    const auto found = names();
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kWriters));
    std::set<std::string> contents;
    for (const auto& name : found) contents.insert(read(logs + "/" + name));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kWriters));
}

TEST_F(CleanLogWriterTest, AFolderThatCannotBeMadeLeavesNoFileAndReportsNothing) {
    // A file where the state folder should be.
    std::ofstream(home + "/.local") << "not a folder";
    EXPECT_FALSE(CleanLogWriter::write(CleanReport{}, ModuleKind::cleanup, logs, when));
    EXPECT_FALSE(CleanLogWriter::write(CleanReport{}, ModuleKind::cleanup, "", when));
}

TEST_F(CleanLogWriterTest, TheFolderIsTheHomesStateFolder) {
    const platform::CurrentUserHomeScope homeScope(home);
    EXPECT_EQ(CleanLogWriter::directory(), home + "/.local/state/sorvanto");
    EXPECT_FALSE(fs::exists(home + "/.local"));  // computing it touches nothing
}

}  // namespace
