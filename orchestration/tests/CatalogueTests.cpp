// Module kinds, the catalogue of definitions, themes and intro content.

#include <atomic>

#include <gtest/gtest.h>

#include "orchestration/IntroContent.h"
#include "orchestration/ModuleDefinition.h"
#include "orchestration/ModuleTheme.h"

using namespace sorvanto;

namespace {

CleanCategory emptyCategory(const std::string& id) {
    CleanCategory c;
    c.id = id;
    return c;
}

std::vector<std::string> ids(const std::vector<CleanCategory>& categories) {
    std::vector<std::string> out;
    for (const auto& c : categories) out.push_back(c.id);
    return out;
}

TEST(ModuleKind, RawValuesTitlesAndScanFlowsInDeclarationOrder) {
    const std::vector<std::tuple<ModuleKind, std::string, std::string, bool>> table{
        {ModuleKind::checkup, "checkup", "Checkup", true},
        {ModuleKind::cleanup, "cleanup", "Cleanup", true},
        {ModuleKind::protection, "protection", "Protection", true},
        {ModuleKind::performance, "performance", "Performance", true},
        {ModuleKind::applications, "applications", "Applications", true},
        {ModuleKind::clutter, "clutter", "Clutter", true},
        {ModuleKind::spaceMap, "spaceMap", "Space Map", true},
        {ModuleKind::myTools, "myTools", "My Tools", false},
        {ModuleKind::myActivity, "myActivity", "My Activity", false},
    };
    ASSERT_EQ(kAllModuleKinds.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [kind, raw, name, flow] = table[i];
        EXPECT_EQ(kAllModuleKinds[i], kind);
        EXPECT_EQ(toRaw(kind), raw);
        EXPECT_EQ(moduleKindFromRaw(raw), kind);
        EXPECT_EQ(title(kind), name);
        EXPECT_EQ(hasScanFlow(kind), flow);
    }
    EXPECT_EQ(moduleKindFromRaw("Checkup"), std::nullopt);
    EXPECT_EQ(moduleKindFromRaw(""), std::nullopt);
}

TEST(ModuleDefinition, PlaceholdersOfThePagesWithoutAScanFlow) {
    for (auto kind : {ModuleKind::myTools, ModuleKind::myActivity}) {
        const auto definition = ModuleDefinition::make(kind);
        EXPECT_EQ(definition.module, kind);
        EXPECT_EQ(definition.activity, toRaw(kind));
        EXPECT_EQ(definition.storage, StorageKind::none);
        EXPECT_TRUE(definition.scanners(ScanContext{}).empty());
        EXPECT_EQ(definition.scanningTitle, "Scanning\u2026");
        EXPECT_EQ(definition.actionTitle, "Run");
        EXPECT_EQ(definition.workingTitle, "Working\u2026");
        EXPECT_EQ(definition.completeTitle, "Done!");
        EXPECT_EQ(definition.completeFailedTitle, "Some items could not be processed");
        EXPECT_EQ(definition.emptyTitle, "Everything is in order.");
        EXPECT_EQ(definition.emptySubtitle, "Nothing needs your attention right now.");
        EXPECT_EQ(definition.managerTitle, "Manager");
        EXPECT_EQ(definition.reviewAllTitle, "Review All Items");
        EXPECT_EQ(definition.headline(ScanResult{}), "");
        EXPECT_EQ(definition.subheadline(ScanResult{}), "");
        EXPECT_FALSE(definition.actionTitleForSelection);
        EXPECT_FALSE(definition.customAction);
        EXPECT_FALSE(definition.initialSelection);
        EXPECT_FALSE(definition.managerActionTitle);
        EXPECT_FALSE(definition.usesTarget || definition.wantsFullDiskAccess || definition.confirmBeforeRunning);
        EXPECT_TRUE(definition.managerCategoryOrder.empty());
    }
}

TEST(ModuleDefinition, TheCatalogueRecordsEveryScanningModuleUnderItsActivityAndStorage) {
    struct Row {
        ModuleKind kind;
        std::string activity;
        StorageKind storage;
        bool usesTarget;
        bool wantsFullDiskAccess;
    };
    const std::vector<Row> rows{
        {ModuleKind::checkup, "junk", StorageKind::systemJunk, false, false},
        {ModuleKind::cleanup, "junk", StorageKind::systemJunk, false, true},
        {ModuleKind::protection, "malware", StorageKind::none, false, true},
        {ModuleKind::performance, "maintenance", StorageKind::none, false, false},
        {ModuleKind::applications, "uninstall", StorageKind::applications, false, true},
        {ModuleKind::clutter, "largeFiles", StorageKind::personalFiles, true, true},
        {ModuleKind::spaceMap, "spaceMap", StorageKind::personalFiles, true, true},
    };
    for (const auto& row : rows) {
        const auto definition = ModuleDefinition::make(row.kind);
        EXPECT_EQ(definition.module, row.kind);
        EXPECT_EQ(definition.activity, row.activity) << toRaw(row.kind);
        EXPECT_EQ(definition.storage, row.storage) << toRaw(row.kind);
        EXPECT_EQ(definition.usesTarget, row.usesTarget) << toRaw(row.kind);
        EXPECT_EQ(definition.wantsFullDiskAccess, row.wantsFullDiskAccess) << toRaw(row.kind);
        EXPECT_FALSE(definition.confirmBeforeRunning);
    }
    const auto cleanup = ModuleDefinition::make(ModuleKind::cleanup);
    EXPECT_EQ(cleanup.managerActionTitle, std::optional<std::string>("Clean Up"));
    EXPECT_EQ(cleanup.reviewAllTitle, "Review All Junk");
    EXPECT_EQ(ModuleDefinition::make(ModuleKind::applications).managerCategoryOrder,
              (std::vector<std::string>{"uninstaller", "updater", "leftovers"}));
}

TEST(ModuleDefinition, AnInstalledDefinitionIsBuiltOnceAndHandedOutAsCopies) {
    std::atomic<int> builds{0};
    ModuleDefinition::install(ModuleKind::clutter, [&] {
        ++builds;
        auto definition = ModuleDefinition::placeholder(ModuleKind::clutter);
        definition.activity = "largeFiles";
        definition.scanningTitle = "Looking for clutter";
        return definition;
    });
    auto first = ModuleDefinition::make(ModuleKind::clutter);
    first.scanningTitle = "changed copy";
    const auto second = ModuleDefinition::make(ModuleKind::clutter);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(second.scanningTitle, "Looking for clutter");
    ModuleDefinition::install(ModuleKind::clutter, nullptr);  // back to the catalogue's own record
    EXPECT_EQ(ModuleDefinition::make(ModuleKind::clutter).scanningTitle, "Scanning\u2026");
}

TEST(ModuleDefinition, ManagerOrderPutsListedCategoriesFirstAndKeepsTheRestInScanOrder) {
    auto definition = ModuleDefinition::placeholder(ModuleKind::applications);
    definition.managerCategoryOrder = {"uninstaller", "updater", "leftovers"};
    EXPECT_EQ(
        ids(definition.managerOrdered({emptyCategory("leftovers"), emptyCategory("other"), emptyCategory("updater")})),
        (std::vector<std::string>{"updater", "leftovers", "other"}));
    EXPECT_EQ(ids(definition.managerOrdered(
                  {emptyCategory("b"), emptyCategory("updater"), emptyCategory("a"), emptyCategory("updater")})),
              (std::vector<std::string>{"updater", "updater", "b", "a"}));
    EXPECT_TRUE(definition.managerOrdered({}).empty());
    definition.managerCategoryOrder.clear();
    EXPECT_EQ(ids(definition.managerOrdered({emptyCategory("z"), emptyCategory("a")})),
              (std::vector<std::string>{"z", "a"}));
}

TEST(ModuleDefinition, TheRunTitleComesFromTheSelectionWhenTheModuleWordsIt) {
    auto definition = ModuleDefinition::placeholder(ModuleKind::protection);
    definition.actionTitle = "Remove";
    EXPECT_EQ(definition.runTitle({}), "Remove");
    definition.actionTitleForSelection = [](const std::vector<CleanItem>& items) {
        return items.empty() ? std::string("Restore Files") : std::string("Quarantine");
    };
    EXPECT_EQ(definition.runTitle({}), "Restore Files");
}

TEST(ModuleTheme, EveryModuleSharesTheColoursAndOnlyTheShapeDiffers) {
    const std::vector<std::pair<ModuleKind, ModuleShape>> shapes{
        {ModuleKind::checkup, ModuleShape::roundedSquare},    {ModuleKind::cleanup, ModuleShape::disc},
        {ModuleKind::protection, ModuleShape::octagon},       {ModuleKind::performance, ModuleShape::chevron},
        {ModuleKind::applications, ModuleShape::hexagon},     {ModuleKind::clutter, ModuleShape::quatrefoil},
        {ModuleKind::spaceMap, ModuleShape::squircle},        {ModuleKind::myTools, ModuleShape::roundedSquare},
        {ModuleKind::myActivity, ModuleShape::roundedSquare},
    };
    for (const auto& [kind, shape] : shapes) EXPECT_EQ(ModuleTheme::of(kind).shape, shape) << toRaw(kind);

    auto cleanup = ModuleTheme::of(ModuleKind::cleanup);
    auto protection = ModuleTheme::of(ModuleKind::protection);
    EXPECT_NE(cleanup, protection);
    protection.shape = cleanup.shape;
    EXPECT_EQ(cleanup, protection);

    EXPECT_EQ(cleanup.base, ThemeColor::rgb(41, 44, 88));
    EXPECT_DOUBLE_EQ(cleanup.base.red, 41 / 255.0);
    EXPECT_EQ(cleanup.sidebarShadow, std::make_pair(ThemeColor::rgb(86, 93, 152), ThemeColor::rgb(66, 71, 120)));
    ASSERT_EQ(cleanup.blobs.size(), 3u);
    EXPECT_EQ(cleanup.blobs[1], (BackgroundBlob{ThemeColor::rgb(73, 71, 127), UnitPoint{0.5, 1.0}, 0.65, 0.45}));
    EXPECT_EQ(cleanup.iconTop, ThemeColor::rgb(175, 184, 240));
    EXPECT_EQ(cleanup.iconBottom, ThemeColor::rgb(102, 111, 168));
    for (auto kind : kAllModuleKinds) EXPECT_NE(ModuleTheme::of(kind).shape, ModuleShape::cloud);
    EXPECT_STREQ(toRaw(ModuleShape::roundedSquare), "roundedSquare");
}

TEST(IntroContent, FeaturesAccessoriesAndSignaturePerModule) {
    struct Row {
        ModuleKind kind;
        std::string title;
        std::size_t features;
        IntroAccessory accessory;
        bool signature;
    };
    const std::vector<Row> rows{
        {ModuleKind::checkup, "Checkup", 3, IntroAccessory::none, true},
        {ModuleKind::cleanup, "Junk Cleanup", 3, IntroAccessory::none, false},
        {ModuleKind::protection, "Protection", 3, IntroAccessory::configureScan, false},
        {ModuleKind::performance, "Performance", 3, IntroAccessory::none, false},
        {ModuleKind::applications, "Applications", 3, IntroAccessory::none, false},
        {ModuleKind::clutter, "Clutter", 4, IntroAccessory::folderPicker, false},
        {ModuleKind::spaceMap, "Space Map", 3, IntroAccessory::diskPicker, false},
        {ModuleKind::myTools, "My Tools", 0, IntroAccessory::none, false},
        {ModuleKind::myActivity, "My Activity", 0, IntroAccessory::none, false},
    };
    for (const auto& row : rows) {
        const auto content = intro(row.kind);
        EXPECT_EQ(content.title, row.title);
        EXPECT_EQ(content.features.size(), row.features) << row.title;
        EXPECT_EQ(content.accessory, row.accessory) << row.title;
        EXPECT_EQ(content.showsSignature, row.signature) << row.title;
        EXPECT_FALSE(content.heroCaption) << row.title;
    }
    EXPECT_EQ(intro(ModuleKind::myActivity).subtitle, "");
    EXPECT_EQ(
        intro(ModuleKind::myTools).subtitle,
        "Quick tools for focused tasks \u2014 clean up, protect, and maintain your computer in just a few clicks.");
    EXPECT_EQ(intro(ModuleKind::spaceMap).subtitle,
              "Visualize what's taking up the most disk space and clean up your storage quickly.");
    EXPECT_EQ(intro(ModuleKind::protection).subtitle,
              "Check your computer for all kinds of threats and vulnerabilities.");

    const auto clutter = intro(ModuleKind::clutter).features;
    EXPECT_EQ(clutter[3], (IntroFeature{"Downloads", "arrow.down"}));
    // Two features with one symbol stay apart by their titles.
    const auto security = intro(ModuleKind::checkup).features[2];
    const auto privacy = intro(ModuleKind::protection).features[1];
    EXPECT_EQ(security.symbol, "checkmark.shield.fill");
    EXPECT_EQ(privacy.symbol, "checkmark.shield.fill");
    EXPECT_EQ(security.id(), "checkmark.shield.fillSecurity Check");
    EXPECT_NE(security.id(), privacy.id());
}

}  // namespace
