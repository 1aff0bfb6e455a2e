// The shadows and masks drawn in C++ instead of run-time effects: where they sit, how large they
// are, and that each outline casts its shape in the shadow's colour.

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "kit/ArtworkImageProvider.h"
#include "kit/BlurredArtwork.h"
#include "kit/ShadowArtwork.h"

namespace sorvanto {
namespace {

class ShadowArtworkTest : public testing::Test {
protected:
    void SetUp() override { BlurredArtwork::clearCache(); }
    void TearDown() override { BlurredArtwork::clearCache(); }

    // The image behind a source, as the provider is asked for it.
    static std::optional<QImage> render(const QString& source) {
        const QString prefix = QStringLiteral("image://artwork/");
        EXPECT_TRUE(source.startsWith(prefix)) << source.toStdString();
        return ArtworkImageProvider::render(source.mid(prefix.size()));
    }
};

TEST_F(ShadowArtworkTest, BlursAsTheGraphicalEffectsDropShadowDoes) {
    // Deviation (radius in pixels + 1) / 3.3333 pixels, in points; three deviations of room.
    struct Case {
        double radius, scale, sigma, margin;
    };
    for (const Case& c : {Case{2, 1, 0.9, 3}, Case{10, 1, 3.3, 10}, Case{24, 1, 7.5, 23}, Case{2, 2, 5.0 / 6.6666, 3},
                          Case{0, 1, 0.3, 1}}) {
        EXPECT_NEAR(ShadowArtwork::sigma(c.radius, c.scale), c.sigma, 1e-3) << c.radius << " at " << c.scale;
        EXPECT_EQ(ShadowArtwork::margin(c.radius, c.scale), c.margin) << c.radius << " at " << c.scale;
    }
}

TEST_F(ShadowArtworkTest, EveryOutlineCastsItsShapeInTheColourAroundTheBoxCentre) {
    const QColor color(32, 38, 117, 102);
    for (const char* outline : {"capsule", "circle", "rounded:8", "shape:hexagon", "polygon:6:0.2:0",
                                "symbol:magnifyingglass", "symbol:stop.fill:500", "plate:10:8c93e8:2b2f66"}) {
        const auto image = render(ShadowArtwork::source(QString::fromLatin1(outline), 40, 40, color, 2, 1));
        ASSERT_TRUE(image) << outline;
        // The box and three points of room on every side.
        EXPECT_EQ(image->size(), QSize(46, 46)) << outline;
        // Nothing reaches the corners of the room; something is cast inside the box.
        EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0) << outline;
        int strongest = 0;
        for (int y = 3; y < 43; ++y)
            for (int x = 3; x < 43; ++x) strongest = std::max(strongest, qAlpha(image->pixel(x, y)));
        EXPECT_GT(strongest, 0) << outline;
    }
}

TEST_F(ShadowArtworkTest, AFilledOutlineIsTheColourItselfWhereItIsSolid) {
    // A large capsule, lightly blurred: its middle is the colour at the colour's alpha.
    const auto image =
        render(ShadowArtwork::source(QStringLiteral("capsule"), 240, 76, QColor(32, 38, 117, 102), 2, 1));
    ASSERT_TRUE(image);
    const QColor middle = image->pixelColor(image->width() / 2, image->height() / 2);
    EXPECT_NEAR(middle.alpha(), 102, 1);
    EXPECT_NEAR(middle.red(), 32, 2);
    EXPECT_NEAR(middle.green(), 38, 2);
    EXPECT_NEAR(middle.blue(), 117, 2);
    // Symmetric about the box's vertical middle line (to the painter's rounding of the ends).
    const int y = image->height() / 2;
    for (int x = 0; x < 40; ++x)
        EXPECT_NEAR(qAlpha(image->pixel(x, y)), qAlpha(image->pixel(image->width() - 1 - x, y)), 1) << x;
}

TEST_F(ShadowArtworkTest, APlateKeepsItsOwnCoverageAndMixesItsColoursTowardsTheShadowsByItsAlpha) {
    // A wide plate with an almost unblurred face: the middle shows the face's coverage on the
    // diagonal (between 25 % and 5 %), coloured by the tint mixed 22 % towards the overlay.
    const QColor tint(200, 200, 200);
    const QColor overlay = QColor::fromRgbF(0, 0, 1, 0.22f);
    const auto image = render(ShadowArtwork::source(QStringLiteral("plate:4:c8c8c8:c8c8c8"), 200, 200, overlay, 0, 1));
    ASSERT_TRUE(image);
    const int margin = static_cast<int>(ShadowArtwork::margin(0, 1));
    const QColor corner = image->pixelColor(margin + 6, margin + 6);  // near the 25 % end
    EXPECT_NEAR(corner.alphaF(), 0.25, 0.03);
    const QColor middle = image->pixelColor(margin + 110, margin + 110);  // near 55 %: 5 %
    EXPECT_NEAR(middle.alphaF(), 0.05, 0.02);
    // Un-premultiplied: 78 % of the tint and 22 % of blue.
    EXPECT_NEAR(corner.redF(), 0.78 * 200 / 255.0, 0.03);
    EXPECT_NEAR(corner.blueF(), 0.78 * 200 / 255.0 + 0.22, 0.03);
}

TEST_F(ShadowArtworkTest, UnknownOutlinesAndBadNumbersGiveNothing) {
    const QColor black(0, 0, 0, 64);
    for (const QString& source : {
             ShadowArtwork::source(QStringLiteral("star"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("shape:nothing"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("symbol:no.such.symbol"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("symbol:stop.fill:bold"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("symbol:stop.fill:950"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("polygon:6.5:0.2:0"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("rounded"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("plate:4:zz:c8c8c8"), 10, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("capsule"), 0, 10, black, 2, 1),
             ShadowArtwork::source(QStringLiteral("capsule"), 10, 10, black, -1, 1),
             ShadowArtwork::source(QStringLiteral("capsule"), 10, 10, black, 2, 0),
             QStringLiteral("image://artwork/shadow/capsule/10/10"),
         }) {
        EXPECT_FALSE(render(source)) << source.toStdString();
    }
}

TEST_F(ShadowArtworkTest, TheSameShadowIsDrawnOnce) {
    const QString source = ShadowArtwork::source(QStringLiteral("circle"), 24, 24, QColor(0, 0, 0, 64), 2, 1);
    ASSERT_TRUE(render(source));
    const std::size_t cached = BlurredArtwork::cachedCount();
    ASSERT_TRUE(render(source));
    EXPECT_EQ(BlurredArtwork::cachedCount(), cached);
    ASSERT_TRUE(render(ShadowArtwork::source(QStringLiteral("circle"), 24, 24, QColor(0, 0, 0, 65), 2, 1)));
    EXPECT_EQ(BlurredArtwork::cachedCount(), cached + 1);  // another colour is another shadow
}

TEST(RoundedMaskTest, IsOpaqueInsideAndClearOutsideTheRoundedCorners) {
    const auto mask = ArtworkImageProvider::render(ArtworkImageProvider::roundedMaskSource(1200, 720, 12, 1).mid(16));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), QSize(1200, 720));
    EXPECT_EQ(qAlpha(mask->pixel(600, 360)), 255);
    EXPECT_EQ(qAlpha(mask->pixel(0, 360)), 255);  // the straight edges reach the border
    EXPECT_EQ(qAlpha(mask->pixel(600, 0)), 255);
    for (const QPoint corner : {QPoint(0, 0), QPoint(1199, 0), QPoint(0, 719), QPoint(1199, 719)})
        EXPECT_EQ(qAlpha(mask->pixel(corner)), 0) << corner.x() << "," << corner.y();
    // The corner's arc: clear on the outside of the circle, solid just inside it.
    EXPECT_EQ(qAlpha(mask->pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(mask->pixel(6, 6)), 255);
    // At twice the pixels, twice the size.
    const auto sharp = ArtworkImageProvider::render(ArtworkImageProvider::roundedMaskSource(100, 50, 8, 2).mid(16));
    ASSERT_TRUE(sharp);
    EXPECT_EQ(sharp->size(), QSize(200, 100));
    EXPECT_FALSE(ArtworkImageProvider::render(QStringLiteral("rounded-mask/0/50/8/1")));
    EXPECT_FALSE(ArtworkImageProvider::render(QStringLiteral("rounded-mask/100/50/-1/1")));
}

TEST(GaussianBlurTest, SpreadsWithoutLosingOrGainingCoverage) {
    // A solid square in the middle of a large transparent image, blurred: the total alpha stays
    // (within rounding), the result is symmetric, and no colour exceeds its alpha.
    QImage image(301, 201, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 80; y < 121; ++y)
        for (int x = 130; x < 171; ++x) image.setPixel(x, y, qRgba(120, 40, 200, 255));
    long before = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) before += qAlpha(image.pixel(x, y));
    BlurredArtwork::gaussianBlur(image, 6);
    long after = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            after += qAlpha(pixel);
            const uchar* raw = image.constScanLine(y) + x * 4;  // premultiplied RGBA bytes
            EXPECT_LE(raw[0], raw[3]);
            EXPECT_LE(raw[2], raw[3]);
        }
    }
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), before * 0.01);
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(qAlpha(image.pixel(150, 100)), 255);
    EXPECT_GT(qAlpha(image.pixel(120, 100)), 0);
    EXPECT_EQ(qAlpha(image.pixel(120, 100)), qAlpha(image.pixel(180, 100)));
    EXPECT_EQ(qAlpha(image.pixel(150, 70)), qAlpha(image.pixel(150, 130)));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

}  // namespace
}  // namespace sorvanto
