#include <sys/stat.h>

#include <gtest/gtest.h>

#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/DuplicateFinder.h"
#include "settings/ScanningFacts.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

// The Scanning page states the sizes the Clutter scan really uses: its large-file threshold and
// the minimum length of a duplicate, which is also the walk's floor when duplicates are found.
// The depth does not change them, so no depth may promise other sizes.
TEST(ScanningFacts, SizesAreTheOnesTheClutterScanUsesAtEveryDepth) {
    for (const char* raw : {"quick", "balanced", "deep", "Deep", ""}) {
        SCOPED_TRACE(raw);
        const auto facts = ScanningFacts::depthFacts(raw);
        EXPECT_EQ(facts.largeFilesOver, ClutterScanner::kLargeFileThreshold);
        EXPECT_EQ(facts.duplicatesOver, DuplicateFinder::Runtime{}.minimumLength);
        EXPECT_EQ(facts.duplicatesOver, ClutterWalk::Options{}.minimumSize);
        EXPECT_EQ(ScanningFacts::sizesText(facts), "Large files over 52.4 MB, duplicates over 102 KB");
    }
}

TEST(ScanningFacts, LabelsAndPurposesReadOnlyTheExactRawValues) {
    const struct {
        const char* raw;
        const char* depth;
        const char* photo;
    } cases[] = {{"quick", "Quick", ""},
                 {"balanced", "Balanced", ""},
                 {"deep", "Deep", ""},
                 {"Deep", "", ""},
                 {"quality", "", "Resolution and detail"},
                 {"original", "", "Prefer original versions"},
                 {"edited", "", "Prefer edited versions"},
                 {"", "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScanningFacts::depthLabel(c.raw), c.depth) << c.raw;
        EXPECT_EQ(ScanningFacts::photoLabel(c.raw), c.photo) << c.raw;
    }
    EXPECT_EQ(ScanningFacts::depthFacts("Deep").purpose, "Recommended for everyday use.");
    EXPECT_NE(ScanningFacts::depthFacts("deep").purpose, ScanningFacts::depthFacts("quick").purpose);
}

// The clean logs name the user's files: the folders the link makes are the user's alone, even
// under a permissive umask; folders that were there already are left as they were.
TEST(ScanningFacts, LogsFolderIsCreatedPrivate) {
    testsupport::TemporaryFolder home{"settings-logs"};
    const mode_t before = ::umask(022);
    ASSERT_EQ(::mkdir((home / "Library").c_str(), 0755), 0);
    const std::string logs = home / "Library/Logs/Sorvanto";
    const bool made = ScanningFacts::createLogsFolder(logs);
    ::umask(before);
    ASSERT_TRUE(made);
    struct stat info {};
    for (const auto& [path, mode] :
         {std::pair{home / "Library", 0755}, std::pair{home / "Library/Logs", 0700}, std::pair{logs, 0700}}) {
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode)) << path;
    }
    EXPECT_TRUE(ScanningFacts::createLogsFolder(logs));  // already there
    EXPECT_FALSE(ScanningFacts::createLogsFolder("relative/Logs"));
    EXPECT_FALSE(ScanningFacts::createLogsFolder(""));
}

}  // namespace
}  // namespace sorvanto
