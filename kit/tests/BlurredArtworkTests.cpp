#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kit/ArtworkImageProvider.h"
#include "kit/BlurredArtwork.h"

namespace sorvanto {
namespace {

class BlurredArtworkTest : public testing::Test {
protected:
    void SetUp() override { BlurredArtwork::clearCache(); }
    void TearDown() override { BlurredArtwork::clearCache(); }

    static void disc(QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(0, 0, 20, 20));
    }
};

TEST_F(BlurredArtworkTest, MarginIsThreeBlurRadiiRoundedUp) {
    EXPECT_EQ(BlurredArtwork::margin(14), 42);
    EXPECT_EQ(BlurredArtwork::margin(30), 90);
    EXPECT_EQ(BlurredArtwork::margin(0.1), 1);
    EXPECT_EQ(BlurredArtwork::margin(0), 0);
}

TEST_F(BlurredArtworkTest, FullKeyWritesEveryNumberInItsShortestForm) {
    EXPECT_EQ(BlurredArtwork::fullKey("halo-glow|x", 120, 120, 14, 2), "halo-glow|x|120.0x120.0|14.0|2.0");
    EXPECT_EQ(BlurredArtwork::fullKey("k", 92.5, 0.1, 30, 1.25), "k|92.5x0.1|30.0|1.25");
    const std::string halo =
        BlurredArtwork::fullKey("halo-glow|" + ArtworkImageProvider::cacheKey(Qt::white), 120, 120, 14, 2);
    EXPECT_TRUE(halo.ends_with("|120.0x120.0|14.0|2.0")) << halo;
}

TEST_F(BlurredArtworkTest, ImageCoversTheSizePlusTheMarginAtTheScale) {
    const auto art = BlurredArtwork::image("disc", 20, 20, 5, 2, disc);
    ASSERT_TRUE(art.has_value());
    EXPECT_EQ(art->margin, 15);
    EXPECT_EQ(art->image.size(), QSize(100, 100));  // (20 + 2 * 15) * 2
}

TEST_F(BlurredArtworkTest, BlurSpreadsIntoTheMarginSymmetrically) {
    const auto art = BlurredArtwork::image("disc", 20, 20, 5, 1, disc);
    ASSERT_TRUE(art.has_value());
    const QImage& image = art->image;
    // The disc spans 15 ... 35; blurred, its edge has soft alpha outside and a solid middle.
    EXPECT_GT(qAlpha(image.pixel(25, 25)), 200);
    EXPECT_GT(qAlpha(image.pixel(25, 10)), 0);
    EXPECT_LT(qAlpha(image.pixel(25, 10)), qAlpha(image.pixel(25, 16)));
    EXPECT_EQ(qAlpha(image.pixel(25, 10)), qAlpha(image.pixel(25, 39)));
    EXPECT_EQ(qAlpha(image.pixel(10, 25)), qAlpha(image.pixel(39, 25)));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

// A wide blur works on a shrunk picture; the result must be the blur of every pixel, to within
// a few levels, on sizes the shrink factor does not divide and on pictures only a few small
// pixels across.
TEST_F(BlurredArtworkTest, AWideBlurMatchesTheBlurOfEveryPixel) {
    struct Case {
        int width, height;
        double sigma;
    };
    for (const Case& c : {Case{1356, 876, 26}, Case{389, 328, 12.3}, Case{272, 272, 30}, Case{45, 31, 24}}) {
        QImage picture(c.width, c.height, QImage::Format_RGBA8888_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(120, 60, 230));
            painter.drawEllipse(QRectF(c.width * 0.2, c.height * 0.25, c.width * 0.45, c.height * 0.4));
            painter.setBrush(QColor(255, 255, 255, 140));
            painter.drawRect(QRectF(c.width * 0.55, c.height * 0.1, c.width * 0.3, c.height * 0.7));
            // A hard edge against the picture's border: outside it counts as transparent.
            painter.setBrush(QColor(30, 200, 90));
            painter.drawRect(QRectF(0, c.height * 0.8, c.width * 0.3, c.height * 0.2));
        }
        QImage fast = picture, exact = picture;
        BlurredArtwork::gaussianBlur(fast, c.sigma);
        BlurredArtwork::gaussianBlurAtFullResolution(exact, c.sigma);
        ASSERT_EQ(fast.size(), exact.size());
        // Both are three box blurs of whole widths, which stand for the Gaussian a little
        // differently: a few levels apart at most where the slope is steepest (a shape's corner
        // cut by the picture's edge), and about one on average where the blur is wider than
        // the whole picture.
        int largest = 0;
        double total = 0;
        for (int y = 0; y < c.height; ++y) {
            const uchar* a = fast.constScanLine(y);
            const uchar* b = exact.constScanLine(y);
            for (int i = 0; i < c.width * 4; ++i) {
                const int difference = std::abs(a[i] - b[i]);
                largest = std::max(largest, difference);
                total += difference;
            }
        }
        EXPECT_LE(largest, 6) << c.width << "x" << c.height << " sigma " << c.sigma;
        EXPECT_LT(total / (c.width * c.height * 4.0), 1.0) << c.width << "x" << c.height << " sigma " << c.sigma;
        // Not a picture left as it was: the blur spread the disc.
        EXPECT_NE(fast, picture);
    }
}

TEST_F(BlurredArtworkTest, SameRequestComesFromTheCacheWithoutDrawing) {
    int draws = 0;
    auto counting = [&](QPainter& painter) {
        ++draws;
        disc(painter);
    };
    const auto first = BlurredArtwork::image("disc", 20, 20, 5, 1, counting);
    const auto again = BlurredArtwork::image("disc", 20, 20, 5, 1, counting);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(first->image, again->image);
    BlurredArtwork::image("disc", 20, 20, 5, 2, counting);  // another scale is another image
    EXPECT_EQ(draws, 2);
}

TEST_F(BlurredArtworkTest, CacheOfMoreThan64IsEmptiedBeforeTheNextImage) {
    for (int i = 0; i < 65; ++i) BlurredArtwork::image("k" + std::to_string(i), 4, 4, 1, 1, disc);
    EXPECT_EQ(BlurredArtwork::cachedCount(), 65u);
    BlurredArtwork::image("one more", 4, 4, 1, 1, disc);
    EXPECT_EQ(BlurredArtwork::cachedCount(), 1u);
}

TEST_F(BlurredArtworkTest, NoBitmapGivesNothing) {
    EXPECT_FALSE(BlurredArtwork::image("none", 10, 10, 1, 0, disc).has_value());
    EXPECT_FALSE(BlurredArtwork::image("none", -40, 10, 1, 1, disc).has_value());
}

TEST(ArtworkImageProvider, ColourKeysAreSrgbComponentsToFourPlaces) {
    const std::string red = ArtworkImageProvider::cacheKey(QColor::fromRgbF(1, 0, 0, 1));
    const std::string white = ArtworkImageProvider::cacheKey(QColor::fromRgbF(1, 1, 1, 1));
    EXPECT_EQ(red + "|" + white, "1.0000,0.0000,0.0000,1.0000|1.0000,1.0000,1.0000,1.0000");
    EXPECT_EQ(ArtworkImageProvider::cacheKey(QColor()), "1.0000,1.0000,1.0000,1.0000");  // unreadable: white
}

TEST(ArtworkImageProvider, RendersTheHaloGlowAndTheAuroraLights) {
    BlurredArtwork::clearCache();
    // A 120-point halo at scale 1: 120 + 2 * 42.
    const auto halo =
        ArtworkImageProvider::render(ArtworkImageProvider::haloGlowSource(QColor(191, 197, 248), 120, 1).mid(16));
    ASSERT_TRUE(halo.has_value());
    EXPECT_EQ(halo->size(), QSize(204, 204));
    // The ring is strongest on the stroke and dark in the middle.
    EXPECT_GT(qAlpha(halo->pixel(102, 42)), qAlpha(halo->pixel(102, 102)));
    // An aurora light is 92 + 2 * 90 points.
    const auto light =
        ArtworkImageProvider::render(ArtworkImageProvider::auroraLightSource(QColor(82, 88, 143), 2).mid(16));
    ASSERT_TRUE(light.has_value());
    EXPECT_EQ(light->size(), QSize(544, 544));
    EXPECT_FALSE(ArtworkImageProvider::render(QStringLiteral("aurora/zz/1")).has_value());
    EXPECT_FALSE(ArtworkImageProvider::render(QStringLiteral("halo-glow/ffffffff/0/1")).has_value());
    EXPECT_FALSE(ArtworkImageProvider::render(QStringLiteral("other")).has_value());
    BlurredArtwork::clearCache();
}

}  // namespace
}  // namespace sorvanto
