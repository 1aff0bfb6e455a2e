#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>

#include "kit/KitRules.h"
#include "kit/ShapeMask.h"

namespace sorvanto {
namespace {

// What QML hands over for the big button's optional progress: undefined, null, or a number.
TEST(KitRules, ProgressIsPresentOnlyAsANumber) {
    const KitRules rules;
    EXPECT_FALSE(rules.hasProgress(QVariant()));
    EXPECT_FALSE(rules.hasProgress(QVariant::fromValue(nullptr)));
    EXPECT_TRUE(rules.hasProgress(0.0));
    EXPECT_TRUE(rules.hasProgress(std::nan("")));
    EXPECT_DOUBLE_EQ(rules.progressTrimEnd(0.0), 0.001);
    EXPECT_DOUBLE_EQ(rules.progressTrimEnd(std::nan("")), 0.001);
    EXPECT_DOUBLE_EQ(rules.progressTrimEnd(QVariant()), 0.001);
    EXPECT_DOUBLE_EQ(rules.progressTrimEnd(0.4), 0.4);
}

TEST(KitRules, GlassCardOnlyHoversWhenItTakesTheHover) {
    const KitRules rules;
    EXPECT_DOUBLE_EQ(rules.glassCardFill(false, true), 0.08);
    EXPECT_DOUBLE_EQ(rules.glassCardFill(true, true), 0.11);
    EXPECT_DOUBLE_EQ(rules.glassCardFill(true, false), 0.08);
}

TEST(KitRules, SymbolSourceNamesTheColoursForTheProvider) {
    const KitRules rules;
    EXPECT_EQ(rules.symbolSource(QStringLiteral("bell.fill"), Qt::white, QColor(217, 204, 235)),
              QStringLiteral("image://symbol/bell.fill?c=ffffffff&b=ffd9cceb&w=400"));
    // The weight names the artwork set the provider draws from.
    EXPECT_EQ(rules.symbolSource(QStringLiteral("checkmark"), Qt::white, Qt::white, 800),
              QStringLiteral("image://symbol/checkmark?c=ffffffff&b=ffffffff&w=700"));
}

TEST(ShapeMask, ClicksCountOnlyInsideTheShape) {
    // A 240 x 76 capsule: the corners of its rectangle are outside.
    EXPECT_FALSE(ShapeMask::contains(240, 76, -1, QPointF(3, 3)));
    EXPECT_FALSE(ShapeMask::contains(240, 76, -1, QPointF(237, 73)));
    EXPECT_TRUE(ShapeMask::contains(240, 76, -1, QPointF(120, 38)));
    EXPECT_TRUE(ShapeMask::contains(240, 76, -1, QPointF(3, 38)));
    // A pill of corner radius 8: padding counts, the very corner does not.
    EXPECT_TRUE(ShapeMask::contains(80, 32, 8, QPointF(4, 16)));
    EXPECT_FALSE(ShapeMask::contains(80, 32, 8, QPointF(0.5, 0.5)));
    EXPECT_FALSE(ShapeMask::contains(0, 32, 8, QPointF(0, 0)));
}

}  // namespace
}  // namespace sorvanto
