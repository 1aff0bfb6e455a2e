#include <filesystem>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "orchestration/RunConfirmationMemory.h"
#include "orchestration/RunConfirmationPolicy.h"

using namespace sorvanto;
using Kind = RunConfirmation::Kind;

namespace {

CleanItem item(const std::string& id, std::set<std::string> tags = {}, const std::string& name = "") {
    CleanItem i;
    i.id = id;
    i.name = name.empty() ? id : name;
    i.tags = std::move(tags);
    return i;
}

CleanGroup group(const std::string& title, std::vector<CleanItem> items) {
    return CleanGroup{title, title, std::nullopt, ItemIcons::Symbol{}, std::move(items)};
}

CleanCategory category(const std::string& id, std::vector<CleanGroup> groups) {
    CleanCategory c;
    c.id = id;
    c.groups = std::move(groups);
    return c;
}

class RunConfirmationTest : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        previous = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale::getUS(), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous, status);
    }
    icu::Locale previous;
};

TEST_F(RunConfirmationTest, TheIdNamesTheKindAndTheSortedItems) {
    RunConfirmation confirmation;
    confirmation.kind = Kind::cloudSynced;
    confirmation.itemIDs = {"b", "a", "c"};
    EXPECT_EQ(confirmation.id(),
              "cloudSynced:a\x1f"
              "b\x1f"
              "c");
    EXPECT_EQ(runConfirmationKindFromRaw("allCopies"), Kind::allCopies);
    EXPECT_EQ(runConfirmationKindFromRaw("AllCopies"), std::nullopt);
}

TEST_F(RunConfirmationTest, LatestBackupsNameTheirDevicesOnceInTagOrder) {
    struct Case {
        std::vector<CleanItem> items;
        std::string title;
        std::string message;
    };
    const std::vector<Case> cases{
        {{item("b1", {"latest-backup", "device:Pad"})},
         "Remove your latest backup?",
         "You won't be able to restore Pad from a backup on this computer unless you make a new one."},
        {{item("b1", {"latest-backup", "device:Phone"}), item("b2", {"latest-backup", "device:Pad"})},
         "Remove your latest backups?",
         "You won't be able to restore Pad and Phone from a backup on this computer unless you make a new one."},
        {{item("b1", {"latest-backup", "device:Pad"}), item("b2", {"latest-backup", "device:Pad"})},
         "Remove your latest backups?",
         "You won't be able to restore Pad from a backup on this computer unless you make a new one."},
        {{item("b1", {"latest-backup"})},
         "Remove your latest backup?",
         "You won't be able to restore these devices from a backup on this computer unless you make a new one."},
    };
    for (const auto& testCase : cases) {
        const auto found = RunConfirmationPolicy::confirmations(testCase.items, std::nullopt);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, Kind::latestBackup);
        EXPECT_EQ(found[0].title, testCase.title);
        EXPECT_EQ(found[0].message, testCase.message);
        EXPECT_EQ(found[0].confirmTitle, "Remove Anyway");
        EXPECT_EQ(found[0].suppression, RunConfirmation::Suppression::never);
        EXPECT_TRUE(found[0].isDestructive);
    }
}

TEST_F(RunConfirmationTest, EveryCopyAsksOnlyForFullySelectedGroupsOfMoreThanOneItem) {
    const auto a = item("a"), b = item("b"), c = item("c"), p = item("p"), q = item("q"), solo = item("solo");
    ScanResult result;
    result.categories = {category("duplicates", {group("Report.pdf", {a, b, c}), group("Notes.txt", {p, q})}),
                         category("similarImages", {group("Beach", {item("i1"), item("i2")}), group("Lone", {solo})})};

    struct Case {
        std::vector<CleanItem> selected;
        std::optional<std::string> title;
        std::string message;
        std::set<std::string> items;
    };
    const std::vector<Case> cases{
        {{a, b}, std::nullopt, "", {}},
        {{solo}, std::nullopt, "", {}},
        {{a, b, c},
         "Remove every copy?",
         "You selected every copy of \u201cReport.pdf\u201d. Removing them leaves no copy of it on this computer.",
         {"a", "b", "c"}},
        {{a, b, c, p, q},
         "Remove every copy?",
         "You selected every copy of \u201cReport.pdf\u201d and of 1 other sets. Removing them leaves no copy of "
         "those files on this computer.",
         {"a", "b", "c", "p", "q"}},
        {{item("i1"), item("i2")},
         "Remove every version?",
         "You selected every picture in the group \u201c"
         "Beach\u201d. Removing them leaves none of these photos on "
         "this computer.",
         {"i1", "i2"}},
        {{p, q, item("i1"), item("i2")},
         "Remove every version?",
         "You selected every item in 2 sets of duplicates and similar pictures. Removing them leaves none of those "
         "files on this computer.",
         {"p", "q", "i1", "i2"}},
    };
    for (const auto& testCase : cases) {
        const auto found = RunConfirmationPolicy::confirmations(testCase.selected, result);
        if (!testCase.title) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, Kind::allCopies);
        EXPECT_EQ(found[0].title, *testCase.title);
        EXPECT_EQ(found[0].message, testCase.message);
        EXPECT_EQ(found[0].itemIDs, testCase.items);
        EXPECT_EQ(found[0].confirmTitle, "Remove All");
    }
    // Without a scan result the rule cannot look at groups.
    EXPECT_TRUE(RunConfirmationPolicy::confirmations({a, b, c}, std::nullopt).empty());
}

TEST_F(RunConfirmationTest, SimilarGroupsAloneNameTheFirstAndCountTheOthers) {
    ScanResult result;
    result.categories = {
        category("similarImages", {group("Beach", {item("i1"), item("i2")}), group("Park", {item("j1"), item("j2")}),
                                   group("Snow", {item("k1"), item("k2")})})};
    const auto found = RunConfirmationPolicy::confirmations(
        {item("i1"), item("i2"), item("j1"), item("j2"), item("k1"), item("k2")}, result);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message,
              "You selected every picture in \u201c"
              "Beach\u201d and in 2 other groups. Removing them leaves none of "
              "these photos on this computer.");
}

TEST_F(RunConfirmationTest, CloudItemsNameTheirOneDriveOrYourCloudStorage) {
    struct Case {
        std::vector<CleanItem> items;
        std::string title;
        std::string message;
    };
    const std::vector<Case> cases{
        {{item("c1", {"cloud-synced", "drive:Cloud Drive"}, "Thesis.pages")},
         "Also delete from Cloud Drive?",
         "\u201cThesis.pages\u201d is stored in Cloud Drive. Removing it here also deletes it from Cloud Drive and "
         "from your other devices."},
        {{item("c1", {"cloud-synced", "drive:One"}), item("c2", {"cloud-synced", "drive:Two"})},
         "Also delete from your cloud storage?",
         "2 selected items are stored in your cloud storage. Removing them here also deletes them from your cloud "
         "storage and from your other devices."},
        {{item("c1", {"cloud-synced", "drive:One"}), item("c2", {"cloud-synced"})},
         "Also delete from One?",
         "2 selected items are stored in One. Removing them here also deletes them from One and from your other "
         "devices."},
        {{item("c1", {"cloud-synced"})},
         "Also delete from your cloud storage?",
         "\u201c"
         "c1\u201d is stored in your cloud storage. Removing it here also deletes it from your cloud storage "
         "and from your other devices."},
    };
    for (const auto& testCase : cases) {
        const auto found = RunConfirmationPolicy::confirmations(testCase.items, std::nullopt);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, Kind::cloudSynced);
        EXPECT_EQ(found[0].title, testCase.title);
        EXPECT_EQ(found[0].message, testCase.message);
        EXPECT_EQ(found[0].confirmTitle, "Remove Everywhere");
        EXPECT_EQ(found[0].suppression, RunConfirmation::Suppression::session);
    }
}

TEST_F(RunConfirmationTest, EvaluationAsksTheFirstOpenQuestionAndConfirmsOnlyAnsweredOrSilencedItems) {
    const std::vector<CleanItem> items{item("backup", {"latest-backup"}), item("cloud", {"cloud-synced"}),
                                       item("plain")};
    const auto all = RunConfirmationPolicy::confirmations(items, std::nullopt);
    ASSERT_EQ(all.size(), 2u);

    auto evaluation = RunConfirmationPolicy::evaluate(items, std::nullopt, {}, {});
    ASSERT_TRUE(evaluation.pending);
    EXPECT_EQ(evaluation.pending->kind, Kind::latestBackup);
    EXPECT_TRUE(evaluation.confirmedItemIDs.empty());

    evaluation = RunConfirmationPolicy::evaluate(items, std::nullopt, {all[0].id()}, {});
    ASSERT_TRUE(evaluation.pending);
    EXPECT_EQ(evaluation.pending->kind, Kind::cloudSynced);
    EXPECT_EQ(evaluation.confirmedItemIDs, std::set<std::string>{"backup"});

    // The cloud question silenced; the backup question can never be.
    evaluation = RunConfirmationPolicy::evaluate(items, std::nullopt, {}, {Kind::cloudSynced, Kind::latestBackup});
    ASSERT_TRUE(evaluation.pending);
    EXPECT_EQ(evaluation.pending->kind, Kind::latestBackup);
    EXPECT_EQ(evaluation.confirmedItemIDs, std::set<std::string>{"cloud"});

    // An accepted id stops counting once the items change.
    const std::vector<CleanItem> changed{item("backup", {"latest-backup"}), item("backup2", {"latest-backup"})};
    evaluation = RunConfirmationPolicy::evaluate(changed, std::nullopt, {all[0].id()}, {});
    ASSERT_TRUE(evaluation.pending);
    EXPECT_EQ(evaluation.pending->itemIDs, (std::set<std::string>{"backup", "backup2"}));

    const auto marked = RunConfirmationPolicy::marking(items, {"backup", "cloud"});
    EXPECT_TRUE(marked[0].tags.count("user-confirmed"));
    EXPECT_TRUE(marked[1].tags.count("user-confirmed"));
    EXPECT_FALSE(marked[2].tags.count("user-confirmed"));
    EXPECT_EQ(marked[2], items[2]);
}

TEST(RunConfirmationMemory, SessionAndSkipKeysSilenceAsTheSuppressionAllows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "confirmations-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    {
        platform::UserDefaults defaults(pattern + "/prefs.plist");
        RunConfirmationMemory memory(defaults);
        EXPECT_TRUE(memory.suppressed().empty());

        RunConfirmation backup;
        backup.kind = Kind::latestBackup;
        backup.suppression = RunConfirmation::Suppression::never;
        memory.suppress(backup);
        EXPECT_TRUE(memory.suppressed().empty());

        RunConfirmation cloud;
        cloud.kind = Kind::cloudSynced;
        cloud.suppression = RunConfirmation::Suppression::session;
        memory.suppress(cloud);
        EXPECT_EQ(memory.suppressed(), std::set<Kind>{Kind::cloudSynced});
        EXPECT_FALSE(defaults.boolValue("confirmations.skip.cloudSynced"));

        RunConfirmation copies;
        copies.kind = Kind::allCopies;
        copies.suppression = RunConfirmation::Suppression::always;
        memory.suppress(copies);
        EXPECT_EQ(defaults.boolValue("confirmations.skip.allCopies"), true);

        // A new session remembers only what the defaults hold.
        RunConfirmationMemory later(defaults);
        EXPECT_EQ(later.suppressed(), std::set<Kind>{Kind::allCopies});
        defaults.setString("confirmations.skip.cloudSynced", "yes");  // not a Bool: not silenced
        EXPECT_EQ(later.suppressed(), std::set<Kind>{Kind::allCopies});
        defaults.setBool("confirmations.skip.cloudSynced", true);
        EXPECT_EQ(later.suppressed(), (std::set<Kind>{Kind::allCopies, Kind::cloudSynced}));
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
