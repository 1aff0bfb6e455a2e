// The pictures the flow screens draw: a hero for every module with a scan flow, the hero's
// shadow, the ribbon backdrop and the product mark, served through the artwork image provider.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <set>

#include "ui/flow/FlowArtwork.h"
#include "ui/flow/FlowRules.h"
#include "ui/flow/HeroView.h"
#include "kit/ArtworkImageProvider.h"

namespace sorvanto {
namespace {

double opaqueShare(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    long opaque = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 200) ++opaque;
    return static_cast<double>(opaque) / (argb.width() * argb.height());
}

TEST(FlowArtworkTest, EveryModuleWithAScanFlowHasAHeroOfItsOwnOnATransparentGround) {
    std::set<QByteArray> seen;
    for (auto module : kAllModuleKinds) {
        const QString name = QString::fromStdString(HeroView::artworkName(module));
        const auto image = FlowArtwork::render(name);
        SCOPED_TRACE(name.toStdString());
        if (!hasScanFlow(module)) {
            EXPECT_FALSE(image.has_value());
            continue;
        }
        ASSERT_TRUE(image.has_value());
        // 380 x 320 points at two pixels per point.
        EXPECT_EQ(image->size(), QSize(760, 640));
        EXPECT_TRUE(image->hasAlphaChannel());
        // The corners are empty, so the light band and the shadow fall only where the picture is.
        for (QPoint corner : {QPoint(0, 0), QPoint(759, 0), QPoint(0, 639), QPoint(759, 639)})
            EXPECT_EQ(qAlpha(image->pixel(corner)), 0);
        // The badge at the centre is solid.
        EXPECT_EQ(qAlpha(image->pixel(380, 300)), 255);
        const double share = opaqueShare(*image);
        EXPECT_GT(share, 0.08);
        EXPECT_LT(share, 0.6);
        const QImage small = image->scaled(38, 32);
        seen.insert(QByteArray(reinterpret_cast<const char*>(small.constBits()), small.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 7u);  // no two modules share a picture
}

TEST(FlowArtworkTest, ARequestedSizeIsHonouredKeepingTheAspectRatio) {
    const QString hero = QStringLiteral("Hero-cleanup");
    EXPECT_EQ(FlowArtwork::render(hero, QSize(380, 320))->size(), QSize(380, 320));
    EXPECT_EQ(FlowArtwork::render(hero, QSize(190, 0))->size(), QSize(190, 160));
    // A size of another shape: the picture is fitted inside it.
    EXPECT_EQ(FlowArtwork::render(hero, QSize(1000, 320))->size(), QSize(380, 320));
    // Absurd sizes give nothing rather than an enormous bitmap.
    EXPECT_FALSE(FlowArtwork::render(hero, QSize(100000, 100000)).has_value());
}

TEST(FlowArtworkTest, TheRibbonBackdropCoversItsWholeFrameAndTheMarkIsSquare) {
    const auto ribbon = FlowArtwork::render(QStringLiteral("RibbonBackground"), QSize(600, 360));
    ASSERT_TRUE(ribbon.has_value());
    EXPECT_EQ(ribbon->size(), QSize(600, 360));
    EXPECT_DOUBLE_EQ(opaqueShare(*ribbon), 1.0);
    // Dark enough for white text anywhere.
    for (QPoint p : {QPoint(10, 10), QPoint(300, 180), QPoint(590, 350), QPoint(100, 300)})
        EXPECT_LT(qGray(ribbon->pixel(p)), 110) << p.x() << "," << p.y();

    const auto mark = FlowArtwork::render(QStringLiteral("BrandIcon"));
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->width(), mark->height());
    EXPECT_EQ(qAlpha(mark->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(mark->pixel(mark->width() / 2, mark->height() / 2)), 255);
}

// The mark beside "Sorvanto" is the application's own icon, as the menu entry shows it, not a
// drawing of its own that reads as some other letter or maker.
TEST(FlowArtworkTest, TheSignaturesMarkIsTheApplicationIcon) {
    const QSize side(64, 64);
    const auto mark = FlowArtwork::render(QStringLiteral("BrandIcon"), side);
    ASSERT_TRUE(mark.has_value());
    QSvgRenderer icon(QStringLiteral(SORVANTO_APP_ICON_SVG));
    ASSERT_TRUE(icon.isValid());
    QImage expected(side, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    icon.render(&painter, QRectF(0, 0, side.width(), side.height()));
    painter.end();
    ASSERT_EQ(mark->size(), side);
    EXPECT_EQ(mark->convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

TEST(FlowArtworkTest, TheHeroShadowFallsOffFromItsCentreToAClearRim) {
    const auto shadow = FlowArtwork::render(QStringLiteral("HeroShadow"));
    ASSERT_TRUE(shadow.has_value());
    ASSERT_EQ(shadow->width(), shadow->height());
    const QImage argb = shadow->convertToFormat(QImage::Format_ARGB32);
    const int side = argb.width();
    const int centre = side / 2;
    // Black throughout, at the shadow's fill in the centre.
    EXPECT_EQ(qRed(argb.pixel(centre, centre)), 0);
    EXPECT_NEAR(qAlpha(argb.pixel(centre, centre)), HeroView::kShadowFill * 255, 2);
    // At 45 % of the radius, four fifths of that.
    EXPECT_NEAR(qAlpha(argb.pixel(centre + static_cast<int>(0.45 * side / 2), centre)),
                HeroView::kShadowFill * 0.8 * 255, 2);
    // Clear at the rim and in the corners beyond it, never darker further out.
    for (QPoint p : {QPoint(0, centre), QPoint(centre, 0), QPoint(0, 0), QPoint(side - 1, side - 1)})
        EXPECT_LE(qAlpha(argb.pixel(p)), 1) << p.x() << "," << p.y();
    for (int x = centre + 1; x < side; ++x)
        ASSERT_LE(qAlpha(argb.pixel(x, centre)), qAlpha(argb.pixel(x - 1, centre))) << x;
}

TEST(FlowArtworkTest, NamesThatAreNotOursGiveNothing) {
    for (const char* name : {"Hero-", "Hero-myTools", "Hero-myActivity", "Hero-Cleanup", "hero-cleanup", "Ribbon",
                             "halo-glow", "", "Hero-cleanup/../x"})
        EXPECT_FALSE(FlowArtwork::render(QString::fromLatin1(name)).has_value()) << name;
    EXPECT_EQ(FlowArtwork::heroModule(QStringLiteral("Hero-spaceMap")), ModuleKind::spaceMap);
}

TEST(FlowArtworkTest, TheArtworkProviderServesThePicturesOnceTheyAreInstalled) {
    FlowArtwork::install();
    FlowArtwork::install();  // a second call adds nothing
    ArtworkImageProvider provider;
    QSize size;
    const QImage hero = provider.requestImage(QStringLiteral("Hero-protection"), &size, QSize(380, 320));
    EXPECT_EQ(size, QSize(380, 320));
    EXPECT_EQ(hero.size(), QSize(380, 320));
    EXPECT_TRUE(provider.requestImage(QStringLiteral("Hero-myTools"), &size, {}).isNull());
    EXPECT_TRUE(size.isEmpty());
    // The provider's own artwork still comes first.
    EXPECT_FALSE(provider.requestImage(QStringLiteral("aurora/ff7f7fff/1"), &size, {}).isNull());

    FlowRules rules;
    EXPECT_EQ(rules.heroSource(QStringLiteral("cleanup")), QStringLiteral("image://artwork/Hero-cleanup"));
    EXPECT_EQ(rules.heroSource(QStringLiteral("myActivity")), QString());
    EXPECT_EQ(rules.heroSource(QStringLiteral("nonsense")), QString());
    EXPECT_FALSE(rules.drawsHero(QString()));
}

}  // namespace
}  // namespace sorvanto
