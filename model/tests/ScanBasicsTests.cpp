#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/IgnoreList.h"
#include "model/LockedCache.h"
#include "model/ProgressTracker.h"
#include "model/ScanAccessError.h"
#include "model/ScanContext.h"

using namespace sorvanto;

TEST(ProgressTracker, ClampsIgnoresBadInputAndNeverLowers) {
    ProgressTracker tracker(2);
    EXPECT_DOUBLE_EQ(tracker.update(0, 1.5), 0.5);   // above 1 counts as 1
    EXPECT_DOUBLE_EQ(tracker.update(1, -0.2), 0.5);  // below 0 leaves the part
    EXPECT_DOUBLE_EQ(tracker.update(1, 0.4), 0.7);
    EXPECT_DOUBLE_EQ(tracker.update(1, 0.1), 0.7);  // never lowered
    EXPECT_DOUBLE_EQ(tracker.update(1, std::numeric_limits<double>::quiet_NaN()), 0.7);
    EXPECT_DOUBLE_EQ(tracker.update(1, std::numeric_limits<double>::infinity()), 0.7);
    EXPECT_DOUBLE_EQ(tracker.update(2, 1.0), 0.7);  // out of range
    EXPECT_DOUBLE_EQ(tracker.update(-1, 1.0), 0.7);
}

TEST(ProgressTracker, ZeroPartsMeansOnePart) {
    ProgressTracker tracker(0);
    EXPECT_DOUBLE_EQ(tracker.update(1, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(tracker.update(0, 0.25), 0.25);
}

TEST(IgnoreList, MatchesEntriesAndWhatLiesBelowThem) {
    struct Case {
        std::vector<std::string> entries;
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {{"/a/b"}, "/a/b", true},          {{"/a/b"}, "/a/b/c", true},
        {{"/a/b"}, "/a/bc", false},        {{"/a/b"}, "/a", false},
        {{"/a/b/"}, "/a/b/c", true},       {{"/a/b/"}, "/a/b", false},
        {{"/"}, "/anything/at/all", true}, {{"/Users/u/Projects"}, "/Users/u/Projects2", false},
        {{"/A/b"}, "/a/b", false},  // case matters
        {{"/x", "/a/b"}, "/a/b/c", true},  {{}, "/a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IgnoreList{c.entries}.contains(c.path), c.expected) << c.path;
    }
}

TEST(ScanDepth, PreferenceReadingFallsBackToBalanced) {
    EXPECT_EQ(scanDepthFromPreference(std::string("quick")), ScanDepth::quick);
    EXPECT_EQ(scanDepthFromPreference(std::string("deep")), ScanDepth::deep);
    for (const char* other : {"Deep", "", "balanced", "fast"}) {
        EXPECT_EQ(scanDepthFromPreference(std::string(other)), ScanDepth::balanced) << other;
    }
    EXPECT_EQ(scanDepthFromPreference(std::nullopt), ScanDepth::balanced);
    EXPECT_EQ(scanDepthFromRaw("Deep"), std::nullopt);
    for (auto depth : kAllScanDepths) EXPECT_EQ(scanDepthFromRaw(toRaw(depth)), depth);
}

TEST(LockedCache, WritingNothingRemovesButAnEmptyOptionalValueIsAnEntry) {
    LockedCache<std::string, int> cache;
    cache.set("a", 1);
    EXPECT_EQ(cache.get("a"), 1);
    cache.set("a", std::nullopt);
    EXPECT_EQ(cache.get("a"), std::nullopt);

    LockedCache<std::string, std::optional<std::string>> misses;
    misses.set("com.example.gone", std::optional<std::string>{});
    auto hit = misses.get("com.example.gone");
    ASSERT_TRUE(hit.has_value());
    EXPECT_FALSE(hit->has_value());
}

TEST(ScanAccessError, DescribesTheUnreadablePath) {
    auto error = ScanAccessError::unreadableLocation("/Users/u/Library/Mail");
    EXPECT_STREQ(error.what(),
                 "The scan could not read /Users/u/Library/Mail. Enable Full Disk Access in Settings and try again.");
    EXPECT_EQ(error.path(), "/Users/u/Library/Mail");
}
