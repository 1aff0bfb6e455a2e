#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>
#include <numbers>

#include "kit/ShapeGeometry.h"

namespace sorvanto {
namespace {

namespace G = ShapeGeometry;

constexpr double kEps = 0.05;

// Whether every vertex of the path's outline lies inside `shape` or within `slack` of it.
bool staysInside(const QPainterPath& path, const QPainterPath& shape, double slack) {
    QPainterPathStroker grow;
    grow.setWidth(2 * slack);
    const QPainterPath allowed = shape.united(grow.createStroke(shape));
    for (const QPolygonF& polygon : path.toFillPolygons()) {
        for (const QPointF& p : polygon) {
            if (!allowed.contains(p)) return false;
        }
    }
    return true;
}

TEST(RoundedPolygon, FewerThanThreePointsOrSidesGiveNothing) {
    EXPECT_TRUE(G::roundedPolygon({}, 5).isEmpty());
    EXPECT_TRUE(G::roundedPolygon({{0, 0}, {10, 0}}, 5).isEmpty());
    EXPECT_TRUE(G::roundedPolygonShape(QRectF(0, 0, 100, 100), 2, 0.1, 0).isEmpty());
}

TEST(RoundedPolygon, RadiusZeroIsThePlainPolygon) {
    const QPainterPath square = G::roundedPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0);
    EXPECT_EQ(square.boundingRect(), QRectF(0, 0, 10, 10));
    EXPECT_TRUE(square.contains(QPointF(0.2, 0.2)));
}

TEST(RoundedPolygon, HexagonStandsOnAPointWithRoundedCorners) {
    // Radius 16 on a 120-degree corner: the curve's apex lies r / sin(60) - r below the vertex.
    const QPainterPath hexagon = G::roundedPolygonShape(QRectF(0, 0, 100, 100), 6, 0.16, 0);
    const double apex = 16 / std::sin(std::numbers::pi / 3) - 16;
    EXPECT_NEAR(hexagon.boundingRect().top(), apex, kEps);
    EXPECT_NEAR(hexagon.boundingRect().bottom(), 100 - apex, kEps);
    EXPECT_TRUE(hexagon.contains(QPointF(50, apex + 0.5)));
    EXPECT_FALSE(hexagon.contains(QPointF(50, apex - 0.5)));
    // The vertices at 150 and 210 degrees make a vertical left edge at 50 - 50 cos 30.
    EXPECT_NEAR(hexagon.boundingRect().left(), 50 - 50 * std::cos(std::numbers::pi / 6), kEps);
    EXPECT_TRUE(hexagon.contains(QPointF(50 - 50 * std::cos(std::numbers::pi / 6) + 0.3, 50)));
}

TEST(RoundedPolygon, OctagonTurnedByHalfASideHasAFlatTop) {
    const QPainterPath octagon = G::roundedPolygonShape(QRectF(0, 0, 100, 100), 8, 0.12, 22.5);
    const double top = 50 - 50 * std::cos(22.5 * std::numbers::pi / 180);  // 3.81
    EXPECT_NEAR(octagon.boundingRect().top(), top, kEps);
    EXPECT_TRUE(octagon.contains(QPointF(40, top + 0.3)));
    EXPECT_TRUE(octagon.contains(QPointF(60, top + 0.3)));
}

TEST(RoundedPolygon, VerticesFollowTheInscribedEllipseAndTheShorterSide) {
    // In a 2:1 rectangle the sharp polygon's vertices lie on the ellipse of radii 100 x 50.
    const QPainterPath wide = G::roundedPolygonShape(QRectF(0, 0, 200, 100), 4, 0, 0);
    EXPECT_EQ(wide.boundingRect(), QRectF(0, 0, 200, 100));
    // Rounded, the corner radius is a fraction of the shorter side (100), not the longer.
    const QPainterPath rounded = G::roundedPolygonShape(QRectF(0, 0, 200, 100), 4, 0.1, 0);
    const QPainterPath square = G::roundedPolygonShape(QRectF(0, 0, 100, 100), 4, 0.1, 0);
    EXPECT_GT(rounded.boundingRect().top(), 0);
    EXPECT_NEAR(square.boundingRect().top(), 10 / std::sin(std::numbers::pi / 4) - 10, kEps);
}

TEST(ChevronBadge, PeakAtTheTopAndANotchCutIntoTheBottom) {
    const QPainterPath chevron = G::chevronBadge(QRectF(0, 0, 100, 100), 0, 0.2);
    EXPECT_TRUE(chevron.contains(QPointF(50, 1)));    // the peak
    EXPECT_FALSE(chevron.contains(QPointF(5, 5)));    // above the gable
    EXPECT_TRUE(chevron.contains(QPointF(50, 79)));   // just above the notch's top
    EXPECT_FALSE(chevron.contains(QPointF(50, 85)));  // inside the notch
    EXPECT_TRUE(chevron.contains(QPointF(2, 98)));    // the bottom corners stay
}

TEST(Quatrefoil, InsetPullsInTheEdgeMiddles) {
    const QPainterPath flat = G::quatrefoil(QRectF(0, 0, 100, 100), 0);
    const QPainterPath pulled = G::quatrefoil(QRectF(0, 0, 100, 100), 0.09);
    for (const QPointF& p : {QPointF(50, 0.5), QPointF(0.5, 50), QPointF(99.5, 50), QPointF(50, 99.5)}) {
        EXPECT_TRUE(flat.contains(p)) << p.x() << "," << p.y();
        EXPECT_FALSE(pulled.contains(p)) << p.x() << "," << p.y();
    }
    EXPECT_TRUE(pulled.contains(QPointF(50, 10)));
    // The corners are rounded the same way in both.
    EXPECT_FALSE(flat.contains(QPointF(1, 1)));
    EXPECT_TRUE(flat.contains(QPointF(20, 0.5)));
}

TEST(Quatrefoil, HasTheSquaresSymmetries) {
    const QPainterPath shape = G::quatrefoil(QRectF(0, 0, 100, 100), 0.09);
    for (const QPointF& p : {QPointF(50, 8.5), QPointF(50, 9.5), QPointF(3, 12), QPointF(30, 4)}) {
        const bool inside = shape.contains(p);
        EXPECT_EQ(shape.contains(QPointF(100 - p.x(), p.y())), inside);
        EXPECT_EQ(shape.contains(QPointF(p.x(), 100 - p.y())), inside);
        EXPECT_EQ(shape.contains(QPointF(100 - p.y(), p.x())), inside);  // quarter turn
    }
}

TEST(Cloud, ModuleCloudInASquareHasTheLaidOutPuffs) {
    const QPainterPath cloud = *G::moduleShape("cloud", QRectF(0, 0, 100, 100));
    const QRectF box = cloud.boundingRect();
    EXPECT_NEAR(box.top(), 19.92, 0.2);  // the largest puff: centre y 43.92, radius 24
    EXPECT_NEAR(box.bottom(), 88, 0.2);  // the base ends 12 points above the bottom
    EXPECT_NEAR(box.left(), 0, 0.2);
    EXPECT_NEAR(box.right(), 100, 0.2);
    EXPECT_TRUE(cloud.contains(QPointF(4.6, 66)));  // the smallest puff reaches left to x 4
    EXPECT_FALSE(cloud.contains(QPointF(2, 52)));   // above the base's round end, left of that puff
    EXPECT_TRUE(cloud.contains(QPointF(36, 21)));   // near the top of the largest puff
    EXPECT_TRUE(cloud.contains(QPointF(50, 60)));   // no hole where the pieces meet
}

TEST(Cloud, PuffsFollowTheWidthSoAWideCloudRisesAboveItsRectangle) {
    const QPainterPath cloud = G::cloud(QRectF(0, 0, 300, 60));
    EXPECT_LT(cloud.boundingRect().top(), 0);
}

TEST(ModuleShape, EveryOutlineStaysInsideASquare) {
    const QRectF square(0, 0, 100, 100);
    for (std::string_view name : G::kModuleShapeNames) {
        const auto path = G::moduleShape(name, square);
        ASSERT_TRUE(path.has_value()) << name;
        EXPECT_FALSE(path->isEmpty()) << name;
        const QRectF box = path->boundingRect();
        EXPECT_GE(box.left(), -kEps) << name;
        EXPECT_GE(box.top(), -kEps) << name;
        EXPECT_LE(box.right(), 100 + kEps) << name;
        EXPECT_LE(box.bottom(), 100 + kEps) << name;
        EXPECT_TRUE(path->contains(QPointF(50, 60))) << name;
    }
    EXPECT_FALSE(G::moduleShape("star", square).has_value());
}

TEST(ModuleShape, DiscIsCentredWithTheShorterSide) {
    const QPainterPath disc = *G::moduleShape("disc", QRectF(0, 0, 200, 100));
    EXPECT_NEAR(disc.boundingRect().left(), 50, kEps);
    EXPECT_NEAR(disc.boundingRect().width(), 100, kEps);
}

TEST(ContinuousRoundedRect, CornersAreRoundAndTheRadiusIsCapped) {
    const QPainterPath rect = G::continuousRoundedRect(QRectF(0, 0, 100, 60), 10);
    EXPECT_EQ(rect.boundingRect(), QRectF(0, 0, 100, 60));
    EXPECT_FALSE(rect.contains(QPointF(1, 1)));
    EXPECT_TRUE(rect.contains(QPointF(5, 5)));
    EXPECT_TRUE(rect.contains(QPointF(50, 0.5)));
    // The middle of the corner curve lies where a circular corner's middle would.
    const double middle = 10 * (1 - std::sqrt(0.5));
    EXPECT_TRUE(rect.contains(QPointF(middle + 0.3, middle + 0.3)));
    EXPECT_FALSE(rect.contains(QPointF(middle - 0.3, middle - 0.3)));
    // A radius beyond half the shorter side makes a capsule, never more.
    const QPainterPath capped = G::continuousRoundedRect(QRectF(0, 0, 100, 60), 500);
    EXPECT_TRUE(capped.contains(QPointF(30, 1)));
    EXPECT_TRUE(capped.contains(QPointF(1, 30)));
}

TEST(Capsule, TrimFollowsTheOutlineFromItsStartClockwise) {
    const QRectF rect(0, 0, 240, 76);
    const QPainterPath full = G::capsule(rect);
    const double total = full.length();
    EXPECT_NEAR(total, 2 * (240 - 76) + std::numbers::pi * 76, 0.5);

    const QPainterPath stub = G::capsuleTrim(rect, 0.001);
    EXPECT_NEAR(stub.length(), 0.001 * total, 0.05);
    EXPECT_NEAR(stub.elementAt(0).x, 38, kEps);  // starts where the top edge begins on the left
    EXPECT_NEAR(stub.elementAt(0).y, 0, kEps);
    EXPECT_GT(stub.currentPosition().x(), 38);  // and runs to the right

    // Half way round a symmetric capsule is the opposite point: the right end of the bottom edge.
    const QPainterPath half = G::capsuleTrim(rect, 0.5);
    EXPECT_NEAR(half.currentPosition().x(), 240 - 38, 0.1);
    EXPECT_NEAR(half.currentPosition().y(), 76, 0.1);

    // Whole: closed, back at the start.
    EXPECT_NEAR(full.currentPosition().x(), 38, kEps);
    EXPECT_NEAR(full.currentPosition().y(), 0, kEps);

    // Out of range and not-a-number are clamped.
    EXPECT_NEAR(G::capsuleTrim(rect, 7).length(), total, 0.5);
    EXPECT_NEAR(G::capsuleTrim(rect, -1).length(), 0, kEps);
    EXPECT_NEAR(G::capsuleTrim(rect, std::nan("")).length(), 0, kEps);
    for (double f : {0.1, 0.3, 0.6, 0.9}) EXPECT_NEAR(G::capsuleTrim(rect, f).length(), f * total, 0.5) << f;
}

TEST(Capsule, EmptyRectangleGivesNothing) { EXPECT_TRUE(G::capsuleTrim(QRectF(0, 0, 0, 10), 1).isEmpty()); }

TEST(InnerBorder, StaysInsideEvenOnConcaveOutlines) {
    for (std::string_view name : {"quatrefoil", "chevron", "cloud", "octagon"}) {
        const QPainterPath shape = *G::moduleShape(name, QRectF(0, 0, 100, 100));
        const QPainterPath rim = G::innerBorder(shape, 3);
        ASSERT_FALSE(rim.isEmpty()) << name;
        EXPECT_TRUE(staysInside(rim, shape, 0.05)) << name;
    }
}

TEST(InnerBorder, IsAsWideAsTheLine) {
    const QPainterPath shape = G::continuousRoundedRect(QRectF(0, 0, 100, 100), 0);
    const QPainterPath rim = G::innerBorder(shape, 3);
    EXPECT_TRUE(rim.contains(QPointF(50, 1.5)));
    EXPECT_FALSE(rim.contains(QPointF(50, 4)));
    EXPECT_FALSE(rim.contains(QPointF(50, 50)));
    EXPECT_TRUE(G::innerBorder(shape, 0).isEmpty());
}

TEST(RoundedRectBorder, IsTheRingInsideTheEdge) {
    const QPainterPath ring = G::roundedRectBorder(QRectF(0, 0, 32, 32), 10, 1);
    EXPECT_EQ(ring.fillRule(), Qt::OddEvenFill);
    EXPECT_TRUE(ring.contains(QPointF(16, 0.5)));
    EXPECT_FALSE(ring.contains(QPointF(16, 1.5)));
    EXPECT_FALSE(ring.contains(QPointF(16, 16)));
}

TEST(Callout, ArrowRisesToTheTipAndAvoidsTheCorners) {
    const QPainterPath frame = G::callout(QRectF(0, 0, 260, 160), 10, 130, 18, 8);
    EXPECT_NEAR(frame.boundingRect().top(), 0, kEps);
    EXPECT_TRUE(frame.contains(QPointF(130, 2)));
    EXPECT_FALSE(frame.contains(QPointF(100, 4)));
    // A tip over a corner is moved in until the arrow clears the corner curve.
    const QPainterPath pushed = G::callout(QRectF(0, 0, 260, 160), 10, 255, 18, 8);
    EXPECT_FALSE(pushed.contains(QPointF(255, 2)));
    EXPECT_TRUE(pushed.contains(QPointF(260 - 12.8 - 9, 1)));
}

TEST(SvgPathData, WritesMovesLinesCurvesAndCloses) {
    QPainterPath square;
    square.addRect(QRectF(0, 0, 10, 10));
    EXPECT_EQ(G::svgPathData(square), QStringLiteral("M 0 0 L 10 0 L 10 10 L 0 10 L 0 0 Z"));
    QPainterPath open;
    open.moveTo(1.25, 2);
    open.cubicTo(QPointF(3, 4), QPointF(5.5, 6), QPointF(7, 8.125));
    EXPECT_EQ(G::svgPathData(open), QStringLiteral("M 1.25 2 C 3 4 5.5 6 7 8.125"));
    EXPECT_EQ(G::svgPathData(QPainterPath()), QString());
}

}  // namespace
}  // namespace sorvanto
