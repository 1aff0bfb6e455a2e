// The Space Map screen as QML reads it, over a small tree without a controller, and the bubble
// map's label rules.

#include <gtest/gtest.h>

#include "ui/flow/BubbleMapView.h"
#include "ui/flow/SpaceMapScreen.h"

namespace sorvanto {
namespace {

// Checks the values a Space Map screen hands to QML, using a small tree built by hand with add(),
// which links a new node to its parent both ways. The tree goes in through setTree, and then
// ticks, hover and navigation act on the same screen one after another, so each step starts from
// the state the last one left. The number and label rules are static functions and are checked
// from tables.
std::shared_ptr<SpaceNode> add(const std::shared_ptr<SpaceNode>& parent, const std::string& name, bool folder,
                               std::int64_t size) {
    auto node = std::make_shared<SpaceNode>(parent->path + "/" + name, name, folder, size);
    node->parent = parent;
    parent->children().push_back(node);
    // Only the direct parent grows; ancestors further up have to be adjusted by the caller.
    parent->size += size;
    return node;
}

TEST(BubbleMapView, LabelsAppearOnlyInLargeEnoughBubbles) {
    // The edges matter: radius 24 gets no label and 24.5 gets one line, while 60 still has one and
    // 61 has two.
    const std::vector<std::pair<double, int>> lines = {{24, 0}, {24.5, 1}, {44, 1}, {60, 1}, {61, 2}};
    for (const auto& [radius, expected] : lines) EXPECT_EQ(BubbleMapView::labelLines(radius), expected) << radius;
    const std::vector<std::pair<double, double>> fonts = {{50, 10}, {90, 12}, {150, 16}};
    for (const auto& [radius, expected] : fonts) EXPECT_DOUBLE_EQ(BubbleMapView::labelFontSize(radius), expected);
}

TEST(SpaceMapScreen, CompactCounts) {
    // The expected texts use a decimal point and English suffixes, so the default locale is fixed
    // first.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Values are rounded, not cut: 1'260'000 gives 1.3M. The decimal is dropped when it would be
    // zero, as in 1K, and for 12'345, which gives 12K.
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {0, "0"},        {950, "950"},        {1000, "1K"},         {1234, "1.2K"},
        {12'345, "12K"}, {1'260'000, "1.3M"}, {3'000'000'000, "3B"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(SpaceMapScreen::compactCount(count), text) << count;
    // The header's count says one item in the singular.
    const std::vector<std::pair<std::int64_t, QString>> items = {
        {0, "0 items"}, {1, "1 item"}, {2, "2 items"}, {1234, "1.2K items"}};
    for (const auto& [count, text] : items) EXPECT_EQ(SpaceMapScreen::itemsText(count), text) << count;
}

TEST(SpaceMapScreen, RowsTicksAndHover) {
    auto root = std::make_shared<SpaceNode>("/data", "Data", true, 0);
    auto movies = add(root, "Movies", true, 0);
    add(movies, "a.mov", false, 30'000'000);
    add(root, "b.bin", false, 25'000'000);
    // Movies was empty when it joined the root, so its 30'000'000 bytes are added now, making
    // 55'000'000 with b.bin.
    root->size += movies->size;
    // Small files have a size but no node, so they add no row and show up only in smallerText.
    root->smallFilesSize = 4096;
    root->size += 4096;

    SpaceMapScreen screen;
    SpaceMap::Browser::Setup setup;
    // This check does nothing, so it objects to no path in the made-up tree.
    setup.safetyCheck = [](const std::string&) {};
    screen.setTree(root, setup);
    auto rows = screen.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("path").toString(), "/data/Movies") << "largest first";
    EXPECT_TRUE(rows[0].toMap().value("opens").toBool());
    EXPECT_FALSE(rows[1].toMap().value("opens").toBool());
    EXPECT_FALSE(screen.smallerText().isEmpty());
    EXPECT_EQ(screen.countText(), "No Items Selected");
    EXPECT_FALSE(screen.hasTicks());

    screen.toggle("/data/Movies");
    EXPECT_TRUE(screen.rows()[0].toMap().value("checked").toBool());
    EXPECT_EQ(screen.countText(), "1 Item Selected");
    screen.toggle("/data/b.bin");
    EXPECT_EQ(screen.countText(), "2 Items Selected");
    // Both of the two rows are ticked by now, which makes the value "All".
    EXPECT_EQ(screen.selectValue(), "All");

    // Entering B before A's leave arrives leaves B hovered.
    screen.setHovered("/data/Movies");
    screen.setHovered("/data/b.bin");
    screen.leave("/data/Movies");
    EXPECT_EQ(screen.hovered(), "/data/b.bin");
    EXPECT_TRUE(screen.hoveredTooltip().startsWith("b.bin \u2014 "));
    screen.leave("/data/b.bin");
    EXPECT_TRUE(screen.hovered().isEmpty());

    screen.open("/data/Movies");
    EXPECT_EQ(screen.currentPath(), "/data/Movies");
    EXPECT_TRUE(screen.canGoBack());
    ASSERT_EQ(screen.crumbs().size(), 2);
    EXPECT_TRUE(screen.crumbs()[0].toMap().value("isRoot").toBool());
    // Movies holds a single file, so one bubble is laid out.
    EXPECT_EQ(screen.bubbles(600, 500).size(), 1u);
    screen.back();
    EXPECT_EQ(screen.currentPath(), "/data");
    EXPECT_TRUE(screen.canGoForward());
}

}  // namespace
}  // namespace sorvanto
