// The catalogue of tools, the search words, the grid's favourites and search, and the scan
// history with its relative day texts.

#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "modules/tools/ToolKind.h"
#include "modules/tools/ToolScanHistory.h"
#include "modules/tools/ToolsGrid.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using Words = std::vector<std::string>;

// Pins the stored names: each raw value must lead back to its own tool. The strict comparison of
// neighbours also proves that no two raw values are equal.
TEST(ToolCatalogue, RawValuesAreExactAndInByteOrder) {
    ASSERT_EQ(kAllToolKinds.size(), 17u);
    EXPECT_EQ(kAllToolKinds.front(), ToolKind::appLeftovers);
    EXPECT_EQ(kAllToolKinds.back(), ToolKind::uninstaller);
    for (std::size_t i = 0; i < kAllToolKinds.size(); ++i) {
        EXPECT_EQ(toolKindFromRaw(toRaw(kAllToolKinds[i])), kAllToolKinds[i]);
        // The first tool has no predecessor to compare with.
        if (i > 0) {
            EXPECT_LT(toRaw(kAllToolKinds[i - 1]), toRaw(kAllToolKinds[i]));
        }
    }
    // Near misses that a lenient reader would accept: other capitals, a space on either side, the
    // empty text, and a name that belongs to no tool.
    for (const char* other : {"SystemJunk", "systemjunk", " systemJunk", "systemJunk ", "", "myTools"}) {
        EXPECT_EQ(toolKindFromRaw(other), std::nullopt) << other;
    }
}

TEST(ToolCatalogue, OwnerModulesHoldTheirShareOfTools) {
    std::map<ModuleKind, int> counts;
    for (auto tool : kAllToolKinds) ++counts[ownerModule(tool)];
    // The shares add up to the seventeen tools: 3 + 3 + 4 + 4 + 3. Comparing whole maps also
    // catches a tool given to a module that is not listed here.
    const std::map<ModuleKind, int> expected{{ModuleKind::applications, 3},
                                             {ModuleKind::protection, 3},
                                             {ModuleKind::performance, 4},
                                             {ModuleKind::clutter, 4},
                                             {ModuleKind::cleanup, 3}};
    EXPECT_EQ(counts, expected);
}

// Samples rows from the start, the middle and the end of the table. Since a row is found by its
// position alone, a row inserted or moved before one of these would show up as a wrong title.
TEST(ToolCatalogue, TextsSymbolsAndKeywords) {
    struct Row {
        ToolKind tool;
        const char* title;
        const char* symbol;
        std::size_t keywords;
        const char* firstKeyword;
    };
    const Row rows[] = {
        {ToolKind::largeFiles, "Large & Old Files", "folder.fill", 5, "big files"},
        {ToolKind::timeMachineSnapshots, "Local Snapshots", "clock.arrow.circlepath", 4, "backups"},
        {ToolKind::maintenanceTasks, "Maintenance Tasks", "wrench.and.screwdriver.fill", 10, "dns"},
        {ToolKind::uninstaller, "Uninstaller", "xmark", 4, "remove apps"},
        {ToolKind::appUpdater, "App Updater", "arrow.up", 6, "update"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(toRaw(row.tool));
        EXPECT_EQ(title(row.tool), row.title);
        EXPECT_EQ(symbol(row.tool), row.symbol);
        // Stops the test on a wrong size, because front on an empty list is undefined.
        ASSERT_EQ(searchKeywords(row.tool).size(), row.keywords);
        EXPECT_EQ(searchKeywords(row.tool).front(), row.firstKeyword);
    }
    for (auto tool : kAllToolKinds) EXPECT_FALSE(summary(tool).empty()) << toRaw(tool);
}

TEST(ToolCatalogue, IconsTakeTheOwnerThemeAndTheSnapshotToolKeepsARoundedSquare) {
    const auto performance = ModuleTheme::of(ModuleKind::performance);
    const auto snapshot = icon(ToolKind::timeMachineSnapshots);
    EXPECT_EQ(snapshot.shape, ModuleShape::roundedSquare);
    EXPECT_EQ(snapshot.top, performance.iconTop);
    EXPECT_EQ(snapshot.bottom, performance.iconBottom);
    // These tools share the snapshot tool's owner but take the theme's shape, so the rounded
    // square is shown to depend on the tool and not on the module.
    for (auto tool : {ToolKind::backgroundItems, ToolKind::loginItems, ToolKind::maintenanceTasks}) {
        EXPECT_EQ(icon(tool).shape, performance.shape);
    }
    for (auto tool : kAllToolKinds) {
        const auto theme = ModuleTheme::of(ownerModule(tool));
        const auto made = icon(tool);
        EXPECT_EQ(made.top, theme.iconTop);
        EXPECT_EQ(made.symbol, symbol(tool));
        EXPECT_EQ(made.size, 38);
    }
}

// The cases cover empty and separator-only texts, runs of separators, accents in both letter
// cases, repeats that must stay, and digits that must not cut a word: "RAM4x" gives the one word
// "ram4x".
TEST(ToolSearchWords, FoldsAndSplits) {
    const std::vector<std::pair<std::string, Words>> cases{
        {"", {}},
        {" ,.&- !", {}},
        {"Large & Old Files", {"large", "old", "files"}},
        {"app store", {"app", "store"}},
        {"Time-Machine  snapshots", {"time", "machine", "snapshots"}},
        {"Crème BRÛLÉE", {"creme", "brulee"}},
        {"a.b a.b", {"a", "b", "a", "b"}},
        {"RAM4x 2024", {"ram4x", "2024"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ToolSearch::words(text), expected) << text;
}

TEST(ToolsGridFavorites, ReadIgnoresJunkAndWriteUsesCatalogueOrder) {
    // The text holds an empty piece, an unknown name and a repeat, and lists its two real tools
    // against catalogue order.
    const auto read = ToolsGrid::favorites("trashBins,,systemJunk,bogus,trashBins");
    EXPECT_EQ(read, (std::set<ToolKind>{ToolKind::systemJunk, ToolKind::trashBins}));
    // Toggling rewrites the whole text, so the junk disappears and the added tool comes first,
    // where the catalogue has it.
    EXPECT_EQ(ToolsGrid::toggled("trashBins,,systemJunk,bogus,trashBins", ToolKind::appLeftovers),
              "appLeftovers,systemJunk,trashBins");
    // Removing the last favourite leaves an empty text, which the next check reads back as no
    // favourites.
    EXPECT_EQ(ToolsGrid::toggled("systemJunk", ToolKind::systemJunk), "");
    EXPECT_TRUE(ToolsGrid::favorites("").empty());

    const auto split = ToolsGrid::sections("", "trashBins,,systemJunk,bogus,trashBins");
    EXPECT_EQ(split.favorites, (std::vector<ToolKind>{ToolKind::systemJunk, ToolKind::trashBins}));
    // Seventeen tools less the two favourites; the empty query keeps them all.
    EXPECT_EQ(split.others.size(), 15u);
    EXPECT_TRUE(split.showsTitles);

    const auto none = ToolsGrid::sections("", "");
    EXPECT_FALSE(none.showsTitles);
    EXPECT_EQ(none.others, std::vector<ToolKind>(kAllToolKinds.begin(), kAllToolKinds.end()));
}

TEST(ToolsGridSearch, EveryQueryWordStartsAToolWord) {
    struct Case {
        const char* query;
        bool keepsLargeFiles;
    };
    // "ld" stands inside "old" but does not start it, so it fails. "old zebra" fails on its second
    // word alone, "storage" is found only among the keywords, and the query of commas and blanks
    // has no words and keeps the tool.
    const Case cases[] = {
        {"OLD FIL", true}, {"files old", true}, {"  ,, ", true}, {"ld", false}, {"old zebra", false}, {"storage", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolsGrid::matches(ToolKind::largeFiles, c.query), c.keepsLargeFiles) << c.query;

    // A multi-word keyword matches on each of its words.
    EXPECT_TRUE(ToolsGrid::matches(ToolKind::loginItems, "at login"));
    EXPECT_TRUE(ToolsGrid::filtered("qqqq").empty());
    EXPECT_TRUE(ToolsGrid::sections("qqqq", "").isEmpty());

    // Every match a favourite: titles show, the other grid is empty.
    const auto snapshots = ToolsGrid::sections("restore points", "timeMachineSnapshots");
    EXPECT_EQ(snapshots.favorites, std::vector<ToolKind>{ToolKind::timeMachineSnapshots});
    EXPECT_TRUE(snapshots.others.empty());
    EXPECT_TRUE(snapshots.showsTitles);
}

// Gives each test its own defaults file in a temporary folder. The folder is declared first
// because the defaults take their path from it, and members are built in that order and destroyed
// in reverse.
class ToolScanHistoryTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder{"tools-history"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
};

TEST_F(ToolScanHistoryTest, RecordsAndReadsBack) {
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::largeFiles, defaults), std::nullopt);
    // The half second shows that the fraction survives being stored as a double.
    const Date at = dateFromUnixSeconds(1741352709.5);
    ToolScanHistory::record(ToolKind::largeFiles, at, defaults);
    ToolScanHistory::record(ToolKind::trashBins, at + std::chrono::seconds(5), defaults);
    // The second record went to another tool and must leave this one as it was.
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::largeFiles, defaults), at);
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::trashBins, defaults), at + std::chrono::seconds(5));
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::systemJunk, defaults), std::nullopt);
}

TEST_F(ToolScanHistoryTest, OneBadValueHidesAllAndTheNextRecordReplacesThem) {
    // One number and one text in the same dictionary: the text makes the whole dictionary
    // unreadable as numbers, so even the valid largeFiles entry is not found.
    platform::UserDefaults::Dictionary mixed;
    mixed.emplace("largeFiles", platform::UserDefaults::Value(1741352709.0));
    mixed.emplace("systemJunk", platform::UserDefaults::Value(std::string("yesterday")));
    defaults.set(ToolScanHistory::kLastScanKey, platform::UserDefaults::Value(mixed));
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::largeFiles, defaults), std::nullopt);
    ToolScanHistory::record(ToolKind::trashBins, dateFromUnixSeconds(100), defaults);
    // record started from an empty map, so the old largeFiles number is gone along with the bad
    // value.
    EXPECT_EQ(defaults.doubleDictionary(ToolScanHistory::kLastScanKey),
              (std::map<std::string, double>{{"trashBins", 100.0}}));

    // Here the stored value is no dictionary at all, which reads the same way.
    defaults.setString(ToolScanHistory::kLastScanKey, "not a dictionary");
    EXPECT_EQ(ToolScanHistory::lastScan(ToolKind::trashBins, defaults), std::nullopt);
}

TEST(ToolScanHistoryRelative, CountsCalendarDays) {
    UErrorCode status = U_ZERO_ERROR;
    // The expected texts are English, and the formatter takes the process default locale. The
    // setting stays in force after this test.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // 2025-03-07 in UTC.
    const auto at = [](int day, int hour, int minute) {
        // The base is midnight at the start of the 7th, and other days move by 86400 seconds.
        // at(6, 23, 59) is 1741305540, a minute before that midnight.
        return dateFromUnixSeconds(1741305600.0 + (day - 7) * 86400.0 + hour * 3600.0 + minute * 60.0);
    };
    struct Case {
        Date recorded;
        Date now;
        const char* text;
    };
    // The texts follow calendar days and not elapsed time: two minutes across midnight already
    // read "yesterday", and noon on the 4th to 9:00 on the 7th is less than 72 hours but reads "3
    // days ago".
    const Case cases[] = {
        {at(7, 0, 1), at(7, 23, 59), "today"},
        {at(6, 23, 59), at(7, 0, 1), "yesterday"},
        {at(4, 12, 0), at(7, 9, 0), "3 days ago"},
        {at(7, 12, 0) - std::chrono::hours(24 * 60), at(7, 1, 0), "60 days ago"},
        // A time on a later day than now (the clock went back) reads as one day.
        {at(9, 12, 0), at(7, 12, 0), "yesterday"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolScanHistory::relative(c.recorded, c.now, "UTC"), c.text);
    // The day boundary is the zone's: 23:30 UTC on the 6th is already the 7th in Paris.
    EXPECT_EQ(ToolScanHistory::relative(at(6, 23, 30), at(7, 9, 0), "Europe/Paris"), "today");
}

}  // namespace
}  // namespace sorvanto
