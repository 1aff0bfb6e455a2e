/*
 * Checks how the selection policy decides whether a scanned item starts selected and which reason
 * is shown for it. A table of cases goes through evaluate: each row becomes an item and a set of
 * running applications, and both results are compared with the row. A second test passes whole
 * categories through apply, which has to hand each item's category to the same rules. Reasons are
 * compared word for word, so the texts below must change together with the policy's. Both tests
 * share one set of probes, which stand for the cleaning subsystem's answers.
 */
#include <gtest/gtest.h>

#include "orchestration/SmartSelectionPolicy.h"

using namespace sorvanto;

namespace {

// This reason and the next two cover a running application: the item is held back, the application
// is quit first, or the files are cleaned while it runs.
const std::string kInUse = "Review after quitting the application. Its files may still be in use.";
const std::string kQuitFirst =
    "Its app is running. Sorvanto asks you to quit it before cleaning and opens it again afterwards.";
const std::string kInPlace =
    "Its app is running. These files are recreated as needed, so they are cleaned without quitting it.";
const std::string kPersonal = "Personal or application data \u2014 choose what you want to remove.";
const std::string kDownload = "Downloaded files may be needed again. Review them before removal.";
const std::string kOptIn = "Rebuilding this cache can require a download or a long build. Select it explicitly.";
const std::string kBackup =
    "This is the newest backup of this device. Keep it unless you have a newer backup elsewhere.";
const std::string kAdmin = "Removing this needs your administrator password. Select it to include it.";
const std::string kDuplicateSelected = "Identical content was found. Another copy is kept by default.";
const std::string kDuplicateKept = "This copy is kept by default. Check the other copies before changing it.";
const std::string kUpdate = "An update is available. Checkup installs updates only when you select them.";
const std::string kRegenerable = "The scanner identified regenerable data or a recommended maintenance task.";
const std::string kReview = "Review this item before selecting it.";
// A reason supplied by the scanner, not a text of the policy. Cases expecting it prove that the
// given reason survived the decision.
const std::string kScanners = "Selected because the scanner says so.";

// The executor's answers as the cleaning subsystem gives them: plain cache and log removals
// without an application may go while it runs; browsers are those of one vendor prefix here.
SmartSelectionPolicy::Probes probes() {
    // The probes are given by position: first whether an item may be cleaned while its application
    // runs, then whether an application id belongs to a browser.
    return SmartSelectionPolicy::Probes{
        [](const CleanItem& item) {
            // The table sets neither an action nor an application, so for its rows these two
            // conditions rest on the defaults of CleanItem and the tags decide the answer. A cache
            // tag alone is not enough when one of the two excluded policies is also present.
            const bool remove = std::holds_alternative<ItemActions::Remove>(item.action);
            const bool regenerable =
                item.tags.count("cache") || item.tags.count("logs") || item.tags.count("cache-policy:derivedData");
            return remove && !item.application && regenerable && !item.tags.count("cache-policy:telegram") &&
                   !item.tags.count("cache-policy:appStore-download");
        },
        [](const std::string& id) { return id == "org.browser" || id.rfind("org.browser.", 0) == 0; },
    };
}

// One row of the table. Rows name only the fields that matter to them; the rest describe a
// selected item in "junk" with no tags, no reason and no running application.
struct Case {
    const char* name;
    std::string category = "junk";
    std::set<std::string> tags;
    // Items start selected unless a row says otherwise, so an expected false shows that the policy
    // cleared the choice.
    bool selected = true;
    bool requiresAdmin = false;
    std::optional<std::string> reason;
    std::set<std::string> holders;  // the item's running application ids
    // An item counts as in use when one of its holders is also among these ids. The comparison
    // ignores case: "com.vendor.app" is held by a running "COM.VENDOR.APP".
    std::set<std::string> running;
    // The running applications that can be quit. They help only while asksToQuit is also true;
    // with either missing, a held item that cannot be cleaned in place is cleared.
    std::set<std::string> quittable;
    bool asksToQuit = true;
    bool expectSelected;
    std::string expectReason;
};

class SmartSelectionCase : public ::testing::TestWithParam<Case> {};

TEST_P(SmartSelectionCase, DecidesSelectionAndReason) {
    const auto& c = GetParam();
    CleanItem item;
    item.id = "item";
    item.tags = c.tags;
    item.selectedByDefault = c.selected;
    item.requiresAdmin = c.requiresAdmin;
    item.selectionReason = c.reason;
    item.runningApplicationBundleIDs = c.holders;
    const auto decided =
        SmartSelectionPolicy::evaluate(item, c.category, c.running, c.quittable, c.asksToQuit, probes());
    EXPECT_EQ(decided.selectedByDefault, c.expectSelected);
    // The expected text is wrapped in an optional, so an item left without a reason fails. Every
    // row expects some reason.
    EXPECT_EQ(decided.selectionReason, std::optional<std::string>(c.expectReason));
    // Nothing else about the item changes.
    CleanItem rest = decided;
    rest.selectedByDefault = item.selectedByDefault;
    rest.selectionReason = item.selectionReason;
    EXPECT_EQ(rest, item);
}

// The rows pin down precedence. "download" wins over "duplicate" and replaces the scanner's
// reason, while an administrator item keeps that reason and uses its own text only when none is
// given. For running applications, logs held by "com.vendor.app" stay selected and are cleaned in
// place, but a cache held by "org.browser" has to wait for quitting, or is cleared if quitting is
// impossible. An item the earlier rules left unselected keeps their reason and gets no in-place or
// quit-first text. The final function turns row names into test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rules, SmartSelectionCase,
    ::testing::Values(
        Case{.name = "personalCategoryKeepsScannerReason",
             .category = "largeFiles",
             .reason = kScanners,
             .expectSelected = false,
             .expectReason = kScanners},
        Case{.name = "privacyTag", .tags = {"privacy"}, .expectSelected = false, .expectReason = kPersonal},
        Case{.name = "leftoversCategory", .category = "leftovers", .expectSelected = false, .expectReason = kPersonal},
        Case{.name = "downloadReplacesReasonAndBeatsDuplicate",
             .tags = {"download", "duplicate"},
             .reason = kScanners,
             .expectSelected = false,
             .expectReason = kDownload},
        Case{.name = "cacheOptIn", .tags = {"cache-opt-in"}, .expectSelected = false, .expectReason = kOptIn},
        Case{.name = "latestBackup", .tags = {"latest-backup"}, .expectSelected = false, .expectReason = kBackup},
        Case{.name = "adminBeatsUpdateAndKeepsReason",
             .tags = {"update"},
             .requiresAdmin = true,
             .reason = kScanners,
             .expectSelected = false,
             .expectReason = kScanners},
        Case{.name = "adminWithoutReason", .requiresAdmin = true, .expectSelected = false, .expectReason = kAdmin},
        Case{.name = "duplicateSelected",
             .tags = {"duplicate"},
             .expectSelected = true,
             .expectReason = kDuplicateSelected},
        Case{.name = "duplicateKept",
             .tags = {"duplicate"},
             .selected = false,
             .expectSelected = false,
             .expectReason = kDuplicateKept},
        Case{.name = "updateKeepsSelectionReplacesReason",
             .tags = {"update"},
             .selected = false,
             .reason = kScanners,
             .expectSelected = false,
             .expectReason = kUpdate},
        Case{.name = "plainSelectedGetsReason", .expectSelected = true, .expectReason = kRegenerable},
        Case{.name = "plainUnselectedGetsReason", .selected = false, .expectSelected = false, .expectReason = kReview},
        Case{.name = "plainKeepsScannerReason", .reason = kScanners, .expectSelected = true, .expectReason = kScanners},
        // In use: a running holder that cannot be quit clears even a scanner's choice.
        Case{.name = "inUseNoQuitHook",
             .reason = kScanners,
             .holders = {"com.vendor.App"},
             .running = {"com.vendor.app"},
             .quittable = {"com.vendor.app"},
             .asksToQuit = false,
             .expectSelected = false,
             .expectReason = kInUse},
        Case{.name = "inUseNotQuittable",
             .holders = {"com.vendor.app"},
             .running = {"COM.VENDOR.APP"},
             .expectSelected = false,
             .expectReason = kInUse},
        Case{.name = "inUseQuittableRunsAfterQuitting",
             .holders = {"com.vendor.app"},
             .running = {"com.vendor.app"},
             .quittable = {"com.vendor.app"},
             .expectSelected = true,
             .expectReason = kQuitFirst},
        Case{.name = "browserCacheQuitFirst",
             .tags = {"cache"},
             .holders = {"org.browser"},
             .running = {"org.browser"},
             .quittable = {"org.browser"},
             .expectSelected = true,
             .expectReason = kQuitFirst},
        Case{.name = "browserCacheNotQuittable",
             .tags = {"cache"},
             .holders = {"org.browser"},
             .running = {"org.browser"},
             .expectSelected = false,
             .expectReason = kInUse},
        Case{.name = "browserCacheNoQuitHook",
             .tags = {"cache"},
             .holders = {"org.browser"},
             .running = {"org.browser"},
             .quittable = {"org.browser"},
             .asksToQuit = false,
             .expectSelected = false,
             .expectReason = kInUse},
        Case{.name = "logsOfARunningNonBrowserAreCleanedInPlace",
             .tags = {"logs"},
             .holders = {"com.vendor.app"},
             .running = {"com.vendor.app"},
             .expectSelected = true,
             .expectReason = kInPlace},
        Case{.name = "inPlaceButNotSelectedKeepsRuleReason",
             .tags = {"logs"},
             .selected = false,
             .holders = {"com.vendor.app"},
             .running = {"com.vendor.app"},
             .expectSelected = false,
             .expectReason = kReview},
        Case{.name = "quitFirstOnlyForSelectedItems",
             .category = "largeFiles",
             .holders = {"com.vendor.app"},
             .running = {"com.vendor.app"},
             .quittable = {"com.vendor.app"},
             .expectSelected = false,
             .expectReason = kPersonal},
        Case{.name = "pinnedCachePolicyIsNotInPlace",
             .tags = {"cache", "cache-policy:telegram"},
             .holders = {"com.vendor.app"},
             .running = {"com.vendor.app"},
             .expectSelected = false,
             .expectReason = kInUse}),
    [](const auto& info) { return std::string(info.param.name); });

// The output has to keep the number and order of categories, since the checks below address them
// by index.
TEST(SmartSelectionPolicy, ApplyKeepsTheShapeAndPassesTheCategoryOfEachItem) {
    EXPECT_TRUE(SmartSelectionPolicy::apply({}, ScanContext{}, true, probes()).empty());

    CleanCategory empty;
    empty.id = "empty";
    // A group without items must pass through unchanged and must not be dropped, so the whole
    // category is compared for equality.
    empty.groups = {CleanGroup{"none", "None", std::nullopt, ItemIcons::Symbol{}, {}}};
    // This item has no tags and starts selected, so only the id of its category, "largeFiles", can
    // clear it.
    CleanItem large;
    large.id = "big";
    large.selectedByDefault = true;
    CleanItem cache;
    cache.id = "cache";
    cache.selectedByDefault = true;
    cache.tags = {"cache"};
    // The holder also appears in the context's running ids below, which makes this item in use.
    // Its cache tag allows cleaning in place, so it stays selected and receives that reason.
    cache.runningApplicationBundleIDs = {"com.vendor.app"};
    CleanCategory files;
    files.id = "largeFiles";
    files.groups = {CleanGroup{"g", "G", std::nullopt, ItemIcons::Symbol{}, {large}}};
    CleanCategory junk;
    junk.id = "junk";
    junk.groups = {CleanGroup{"g", "G", std::nullopt, ItemIcons::Symbol{}, {cache}}};

    ScanContext context;
    context.runningBundleIDs = {"com.vendor.app"};
    const auto decided = SmartSelectionPolicy::apply({empty, files, junk}, context, true, probes());
    // Asserted before indexing, because a shorter result would make the accesses below undefined.
    ASSERT_EQ(decided.size(), 3u);
    EXPECT_EQ(decided[0], empty);
    EXPECT_FALSE(decided[1].groups[0].items[0].selectedByDefault);
    EXPECT_TRUE(decided[2].groups[0].items[0].selectedByDefault);
    EXPECT_EQ(decided[2].groups[0].items[0].selectionReason, std::optional<std::string>(kInPlace));
}

}  // namespace
