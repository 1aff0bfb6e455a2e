/*
 * Paints the flow screens' pictures in code and hands them out by name. install registers render
 * with the image provider; render picks the painting function for the name, and that function asks
 * canvas for a transparent image and a scale, draws from back to front and returns the image. An
 * empty image at any stage means failure, which render turns into no value. Most drawing is in
 * points under a scaled painter, while blurring and the laying of blurred layers work in pixels,
 * so the order of transforms matters. No finished picture is kept here between calls.
 */
#include "ui/flow/FlowArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QSvgRenderer>

#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

#include "orchestration/ModuleTheme.h"
#include "ui/flow/FlowScreen.h"
#include "ui/flow/HeroView.h"
#include "kit/ArtworkImageProvider.h"
#include "kit/BlurredArtwork.h"
#include "kit/ShapeGeometry.h"
#include "kit/SymbolImageProvider.h"
#include "kit/UiLog.h"

namespace sorvanto::FlowArtwork {

namespace {

// Applies only when no size is requested; otherwise canvas derives the scale from the request
// alone.
constexpr double kPixelsPerPoint = 2;

// The two colours of a module's picture, top and bottom. Each hero has a hue of its own so
// that the modules can be told apart at a glance.
struct HeroColors {
    QColor top;
    QColor bottom;
    // The lightest of the three, used for highlights, stars, the orbit line and the centre of
    // glossy balls.
    QColor accent;
};

HeroColors heroColors(ModuleKind module) {
    switch (module) {
        case ModuleKind::checkup:
            return {QColor(146, 154, 255), QColor(84, 82, 214), QColor(255, 214, 120)};
        case ModuleKind::cleanup:
            return {QColor(104, 226, 206), QColor(26, 136, 164), QColor(186, 255, 240)};
        case ModuleKind::protection:
            return {QColor(255, 134, 150), QColor(196, 48, 98), QColor(255, 206, 214)};
        case ModuleKind::performance:
            return {QColor(255, 200, 104), QColor(226, 104, 44), QColor(255, 236, 180)};
        case ModuleKind::applications:
            return {QColor(118, 188, 255), QColor(44, 96, 222), QColor(196, 226, 255)};
        case ModuleKind::clutter:
            return {QColor(214, 156, 255), QColor(128, 70, 214), QColor(240, 214, 255)};
        case ModuleKind::spaceMap:
            return {QColor(126, 236, 168), QColor(30, 150, 118), QColor(210, 255, 226)};
        // These two kinds share the neutral palette after the switch.
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
    return {QColor(160, 170, 240), QColor(90, 100, 200), QColor(230, 230, 255)};
}

// Replaces the colour's own alpha rather than multiplying it. The clamp keeps computed opacities
// within the range setAlphaF accepts.
QColor alpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

// An image of `size` pixels (or the natural size at two pixels per point, keeping the aspect
// ratio inside a requested size) with a painter scaled so that drawing happens in points.
struct Canvas {
    QImage image;
    double scale = 1;
};

// A side that is zero or negative puts no limit on the scale, and the smaller scale wins so that
// the picture fits. For the 380 by 320 hero, a request of 190 by 0 gives scale 0.5 and 190 by 160
// pixels; 760 by 320 gives scale 1 and 380 by 320.
std::optional<Canvas> canvas(double width, double height, const QSize& requested) {
    double scale = kPixelsPerPoint;
    if (requested.width() > 0 || requested.height() > 0) {
        const double sx = requested.width() > 0 ? requested.width() / width : 1e9;
        const double sy = requested.height() > 0 ? requested.height() / height : 1e9;
        scale = std::min(sx, sy);
    }
    const int w = static_cast<int>(std::lround(width * scale));
    const int h = static_cast<int>(std::lround(height * scale));
    // Checked before the image is allocated. At the upper limit of 8192 by 8192, four bytes per
    // pixel already take 256 MiB.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return std::nullopt;
    Canvas c{QImage(w, h, QImage::Format_ARGB32_Premultiplied), scale};
    // A new QImage has undefined contents, so it must be cleared before anything translucent is
    // painted on it.
    c.image.fill(Qt::transparent);
    return c;
}

// Eight corners 45 degrees apart alternate between the outer radius and the waist, which makes
// four points. The angle starts at minus 90 degrees, which is straight up because y grows
// downwards. With radius 16 and waist 0.28 the inner corners lie about 4.5 from the centre.
QPainterPath star(QPointF centre, double radius, double waist) {
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        const double angle = i * std::numbers::pi / 4 - std::numbers::pi / 2;
        const double r = i % 2 == 0 ? radius : radius * waist;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// The gradient starts up and to the left of the centre so that the light seems to come from there,
// and a small white ellipse adds the reflection. The painter's pen and brush are left changed, so
// callers must set their own afterwards.
void glossyBall(QPainter& p, QPointF centre, double radius, const HeroColors& colors, double opacity) {
    QRadialGradient fill(centre + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.4);
    fill.setColorAt(0, alpha(colors.accent, opacity));
    fill.setColorAt(0.55, alpha(colors.top, opacity));
    fill.setColorAt(1, alpha(colors.bottom, opacity));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(alpha(Qt::white, 0.55 * opacity));
    p.drawEllipse(centre + QPointF(-radius * 0.35, -radius * 0.42), radius * 0.28, radius * 0.18);
}

void tile(QPainter& p, QRectF rect, double rotation, const HeroColors& colors, double opacity) {
    p.save();
    // Moving the origin to the tile's centre first makes the rotation turn it in place; otherwise
    // it would swing around the picture's corner. The rectangle is then rebuilt around zero.
    p.translate(rect.center());
    p.rotate(rotation);
    const QRectF r(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height());
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, alpha(colors.top, opacity));
    fill.setColorAt(1, alpha(colors.bottom, opacity));
    p.setPen(QPen(alpha(Qt::white, 0.35 * opacity), 1.2));
    p.setBrush(fill);
    p.drawPath(ShapeGeometry::continuousRoundedRect(r, rect.width() * 0.24));
    p.restore();
}

// What floats around each module's badge, drawn behind it.
void decorationsBehind(QPainter& p, ModuleKind module, const HeroColors& c) {
    // Positions are in points on the 380 by 320 hero and do not follow its constants. hero draws
    // the badge afterwards, so whatever reaches under it is covered. Cases may leave the pen and
    // brush changed.
    switch (module) {
        case ModuleKind::checkup:
            p.setPen(Qt::NoPen);
            // Each row is x, y, radius and opacity.
            for (const auto& [x, y, r, o] : std::array<std::array<double, 4>, 5>{{{74.0, 86.0, 16.0, 0.95},
                                                                                  {312.0, 70.0, 11.0, 0.8},
                                                                                  {318.0, 214.0, 14.0, 0.9},
                                                                                  {62.0, 214.0, 8.0, 0.7},
                                                                                  {286.0, 122.0, 6.0, 0.6}}}) {
                p.setBrush(alpha(c.accent, o));
                p.drawPath(star(QPointF(x, y), r, 0.28));
            }
            break;
        case ModuleKind::cleanup:
            for (const auto& [x, y, r] : std::array<std::array<double, 3>, 6>{{{72.0, 112.0, 20.0},
                                                                               {96.0, 206.0, 12.0},
                                                                               {310.0, 88.0, 15.0},
                                                                               {306.0, 196.0, 24.0},
                                                                               {274.0, 248.0, 9.0},
                                                                               {118.0, 62.0, 8.0}}})
                glossyBall(p, QPointF(x, y), r, c, 0.8);
            break;
        case ModuleKind::protection: {
            p.setBrush(Qt::NoBrush);
            for (int i = 0; i < 3; ++i) {
                // The radii are 116, 135 and 154; each ring further out is also thinner and
                // fainter, with opacities 0.42, 0.30 and 0.18.
                const double r = 116 + i * 19;
                p.setPen(QPen(alpha(c.top, 0.42 - i * 0.12), 3 - i * 0.6, Qt::SolidLine, Qt::RoundCap));
                // Qt counts arc angles in sixteenths of a degree, counterclockwise from the right.
                // This arc runs from 200 to 340 degrees along the bottom and the next from 20 to
                // 160 along the top, leaving a gap of 40 degrees at either side.
                p.drawArc(QRectF(190 - r, 150 - r, 2 * r, 2 * r), 200 * 16, 140 * 16);
                p.drawArc(QRectF(190 - r, 150 - r, 2 * r, 2 * r), 20 * 16, 140 * 16);
            }
            break;
        }
        case ModuleKind::performance: {
            for (const auto& [y, x0, length, w] : std::array<std::array<double, 4>, 4>{{{110.0, 28.0, 76.0, 7.0},
                                                                                        {146.0, 12.0, 92.0, 9.0},
                                                                                        {182.0, 34.0, 70.0, 6.0},
                                                                                        {214.0, 58.0, 44.0, 5.0}}}) {
                // Each streak grows from clear at its left end to full colour at its right. The
                // right ends lie at x 102 to 104, just inside the badge's rectangle, which starts
                // at 96.
                QLinearGradient streak(x0, 0, x0 + length, 0);
                streak.setColorAt(0, alpha(c.accent, 0));
                streak.setColorAt(1, alpha(c.top, 0.9));
                p.setPen(QPen(QBrush(streak), w, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(x0, y), QPointF(x0 + length, y));
            }
            break;
        }
        case ModuleKind::applications:
            tile(p, QRectF(46, 84, 50, 50), -14, c, 0.9);
            tile(p, QRectF(296, 58, 40, 40), 12, c, 0.8);
            tile(p, QRectF(292, 190, 56, 56), 8, c, 0.9);
            tile(p, QRectF(70, 204, 34, 34), 18, c, 0.7);
            break;
        case ModuleKind::clutter: {
            for (const auto& [dx, dy, rotation, o] :
                 std::array<std::array<double, 4>, 2>{{{-52.0, 6.0, -16.0, 0.55}, {50.0, -2.0, 13.0, 0.7}}}) {
                p.save();
                // 190 and 150 are the badge's centre in hero, so these must change together. Each
                // sheet is shifted from there and turned around its own centre.
                p.translate(190 + dx, 150 + dy);
                p.rotate(rotation);
                const QRectF sheet(-62, -80, 124, 160);
                QLinearGradient fill(sheet.topLeft(), sheet.bottomLeft());
                fill.setColorAt(0, alpha(QColor(250, 248, 255), o));
                fill.setColorAt(1, alpha(c.accent, o));
                p.setPen(Qt::NoPen);
                p.setBrush(fill);
                p.drawPath(ShapeGeometry::continuousRoundedRect(sheet, 12));
                p.setPen(QPen(alpha(c.bottom, 0.35 * o), 5, Qt::SolidLine, Qt::RoundCap));
                // Four lines of text 22 points apart; the last stops at 10 instead of 40, like the
                // end of a paragraph.
                for (int line = 0; line < 4; ++line)
                    p.drawLine(QPointF(-40, -50 + line * 22), QPointF(line == 3 ? 10 : 40, -50 + line * 22));
                p.restore();
            }
            break;
        }
        case ModuleKind::spaceMap:
            for (const auto& [x, y, r] : std::array<std::array<double, 3>, 6>{{{70.0, 110.0, 30.0},
                                                                               {52.0, 176.0, 16.0},
                                                                               {96.0, 232.0, 22.0},
                                                                               {310.0, 96.0, 24.0},
                                                                               {326.0, 164.0, 14.0},
                                                                               {296.0, 226.0, 30.0}}}) {
                p.setPen(QPen(alpha(Qt::white, 0.3), 1.2));
                // The gradient's centre is shifted up and left by 0.3 of the radius, and its
                // radius of 1.3 reaches the far rim, so the bubble shades evenly across.
                QRadialGradient fill(QPointF(x - r * 0.3, y - r * 0.3), r * 1.3);
                fill.setColorAt(0, alpha(c.accent, 0.8));
                fill.setColorAt(1, alpha(c.bottom, 0.7));
                p.setBrush(fill);
                p.drawEllipse(QPointF(x, y), r, r);
            }
            break;
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
}

// Layers go down in a fixed order: glow, back of the orbit, decorations, badge shadow, badge,
// symbol, front of the orbit and moon. Moving one changes what covers what.
QImage hero(ModuleKind module, const QSize& requested) {
    auto c = canvas(kHeroWidth, kHeroHeight, requested);
    if (!c) return {};
    const HeroColors colors = heroColors(module);
    const ModuleTheme theme = ModuleTheme::of(module);
    const QPointF centre(kHeroWidth / 2, 150);
    const double side = 188;
    // With side 188 around (190, 150) this spans x 96 to 284 and y 56 to 244, leaving room below
    // for the shadow.
    const QRectF badgeRect(centre.x() - side / 2, centre.y() - side / 2, side, side);
    // The theme's shape may yield no outline; a rounded square then stands in, so the code below
    // can rely on having a path.
    const QPainterPath badge = ShapeGeometry::moduleShape(toRaw(theme.shape), badgeRect)
                                   .value_or(ShapeGeometry::continuousRoundedRect(badgeRect, side * 0.26));

    QPainter p(&c->image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on the drawing is in points, except where the transform is reset.
    p.scale(c->scale, c->scale);

    // A soft glow of the module's colour behind everything.
    QRadialGradient glow(centre, 150);
    glow.setColorAt(0, alpha(colors.top, 0.34));
    glow.setColorAt(0.6, alpha(colors.bottom, 0.12));
    glow.setColorAt(1, alpha(colors.bottom, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, 150, 150);

    // An orbit around the badge; its back half goes behind the badge, its front half over it.
    const QRectF orbit(centre.x() - 160, centre.y() - 46, 320, 92);
    // Takes degrees, counterclockwise from the right: 0 to 180 is the upper half, 180 to 360 the
    // lower. The turn of minus 14 degrees around the badge's centre raises the right side. Both
    // halves must share this tilt and rectangle or their ends would not meet.
    auto drawOrbit = [&](int start, int span, double opacity) {
        p.save();
        p.translate(centre);
        p.rotate(-14);
        p.translate(-centre);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(alpha(colors.accent, opacity), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(orbit, start * 16, span * 16);
        p.restore();
    };
    drawOrbit(0, 180, 0.45);

    decorationsBehind(p, module, colors);

    // The badge's shadow: the outline, lower and darker, blurred.
    {
        // Sized from the picture's own pixels, so that the layer can be laid over it without
        // scaling.
        auto shadow = canvas(kHeroWidth, kHeroHeight, c->image.size());
        if (shadow) {
            QPainter s(&shadow->image);
            s.setRenderHint(QPainter::Antialiasing);
            s.scale(shadow->scale, shadow->scale);
            s.translate(0, 12);
            s.fillPath(badge, alpha(colors.bottom.darker(220), 0.7));
            // Painting must be finished before the blur works on the same pixels.
            s.end();
            BlurredArtwork::gaussianBlur(shadow->image, 12 * shadow->scale);
            p.save();
            // The layer is already in pixels. Under the point scale it would be enlarged a second
            // time and shifted.
            p.resetTransform();
            p.drawImage(0, 0, shadow->image);
            p.restore();
        }
    }

    // The badge: a vertical gradient, a gloss over its upper half and a light rim.
    QLinearGradient fill(badgeRect.topLeft(), badgeRect.bottomLeft());
    fill.setColorAt(0, colors.top);
    fill.setColorAt(1, colors.bottom);
    p.fillPath(badge, fill);
    p.save();
    // The gloss and depth are filled as plain rectangles, so the clip is what keeps them inside
    // the outline. The restore after them lifts it again; the symbol, orbit and moon are drawn
    // unclipped.
    p.setClipPath(badge);
    QRadialGradient gloss(QPointF(centre.x() - side * 0.18, badgeRect.top() + side * 0.1), side * 0.8);
    gloss.setColorAt(0, alpha(Qt::white, 0.42));
    gloss.setColorAt(0.5, alpha(Qt::white, 0.1));
    gloss.setColorAt(1, alpha(Qt::white, 0));
    p.fillRect(badgeRect, gloss);
    QLinearGradient depth(badgeRect.topLeft(), badgeRect.bottomLeft());
    // Clear down to 55 % of the height, then darkening to 18 % black at the bottom edge.
    depth.setColorAt(0.55, alpha(Qt::black, 0));
    depth.setColorAt(1, alpha(Qt::black, 0.18));
    p.fillRect(badgeRect, depth);
    p.restore();
    p.fillPath(ShapeGeometry::innerBorder(badge, 2.2), alpha(Qt::white, 0.4));

    // The module's symbol, white with a soft shadow of the badge's colour.
    const double symbolSide = side * 0.5;
    // The symbol is rendered at its final pixel size to stay sharp: 94 points at scale 2 are 188
    // pixels.
    const int symbolPixels = static_cast<int>(std::lround(symbolSide * c->scale));
    const QString symbol = QString::fromStdString(heroSymbol(module));
    const QImage glyph = SymbolImageProvider::render(symbol, symbolPixels, Qt::white, QColor(236, 240, 255));
    // If the symbol cannot be rendered, the badge is still drawn, without symbol or symbol shadow.
    if (!glyph.isNull()) {
        QImage glyphShadow = SymbolImageProvider::render(symbol, symbolPixels, alpha(colors.bottom.darker(180), 0.8),
                                                         alpha(colors.bottom.darker(180), 0.8));
        const QRectF at(centre.x() - symbolSide / 2, centre.y() - symbolSide / 2, symbolSide, symbolSide);
        if (!glyphShadow.isNull()) {
            // The extra 20 pixels on each side give the blur room to spread; without them the
            // shadow would be cut off at the glyph's edges.
            QImage padded(glyphShadow.width() + 40, glyphShadow.height() + 40, QImage::Format_ARGB32_Premultiplied);
            padded.fill(Qt::transparent);
            {
                QPainter g(&padded);
                g.drawImage(20, 20, glyphShadow);
            }
            BlurredArtwork::gaussianBlur(padded, 4 * c->scale);
            // The 20 pixels of padding expressed in points, 10 at scale 2. Growing the target by
            // as much keeps the shadow the same size as the glyph, and the added 3 moves it down.
            const double margin = 20 / c->scale;
            p.drawImage(at.adjusted(-margin, -margin + 3, margin, margin + 3), padded);
        }
        p.drawImage(at, glyph);
    }

    // Drawn after the badge and symbol, so this half passes in front of them.
    drawOrbit(180, 180, 0.7);
    // A small moon on the orbit's front.
    p.save();
    p.translate(centre);
    p.rotate(-14);
    // In the orbit's tilted frame, the lower half of the ellipse is at about y 31 where x is 118,
    // so a ball of radius 9 centred at 34 sits on the line. A change to the orbit's size or tilt
    // needs this point to follow.
    glossyBall(p, QPointF(118, 34), 9, colors, 1);
    p.restore();
    // Copying a QImage that is still being painted on makes a deep copy, so the painter is ended
    // before the return.
    p.end();
    return c->image;
}

// A curved ribbon between two cubic edges, as one closed outline.
QPainterPath ribbon(QPointF from, QPointF c1, QPointF c2, QPointF to, double width, double twist) {
    QPainterPath path(from);
    path.cubicTo(c1, c2, to);
    path.lineTo(to + QPointF(0, width));
    // The lower edge runs back from right to left, which is why c2 comes before c1. A twist of 1
    // keeps both edges parallel. With width 150 and twist 0.4 the offset is 60 at c2 and 240 at
    // c1, so the ribbon swells on the left and narrows on the right, while its ends stay 150 high.
    path.cubicTo(c2 + QPointF(0, width * twist), c1 + QPointF(0, width * (2 - twist)), from + QPointF(0, width));
    path.closeSubpath();
    return path;
}

QImage ribbonBackground(const QSize& requested) {
    auto c = canvas(kRibbonWidth, kRibbonHeight, requested);
    if (!c) return {};
    // The bands are blurred on their own, then laid on the solid ground: blurred together,
    // the ground itself would fade out towards the edges.
    // The layer reaches past the frame by three blur radii, so that the bands do not fade out
    // at the picture's edges.
    const double blur = 26;
    // In pixels, as is the blur: at scale 2 this is 156, so the layer measures 2712 by 1752 for a
    // picture of 2400 by 1440.
    const int margin = static_cast<int>(std::ceil(3 * blur * c->scale));
    QImage bandsLayer(c->image.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    bandsLayer.fill(Qt::transparent);
    QPainter p(&bandsLayer);
    p.setRenderHint(QPainter::Antialiasing);
    // The shift comes before the scale because the margin is already in pixels; the other way
    // round it would be scaled too.
    p.translate(margin, margin);
    p.scale(c->scale, c->scale);

    // Coordinates are in points on the 1200 by 720 frame. The curves start and end outside it, so
    // the ribbons' cut ends stay out of sight.
    struct Band {
        QPointF from, c1, c2, to;
        double width, twist;
        QColor left, right;
        double opacity;
    };
    const Band bands[] = {
        {{-80, 520}, {260, 300}, {620, 760}, {1290, 380}, 150, 0.4, QColor(70, 84, 220), QColor(150, 70, 210), 0.34},
        {{-60, 610}, {340, 470}, {760, 820}, {1280, 520}, 90, 1.4, QColor(40, 150, 200), QColor(90, 90, 230), 0.26},
        {{-100, 120}, {300, 40}, {760, 300}, {1300, 60}, 110, 0.7, QColor(110, 60, 190), QColor(50, 80, 190), 0.2},
        {{200, 760}, {520, 560}, {900, 700}, {1300, 640}, 70, 1.1, QColor(160, 80, 200), QColor(60, 150, 210), 0.22},
    };
    for (const auto& band : bands) {
        // Spans the frame, not the single band, so all bands fade at the same places: full
        // strength on the left, a quarter of it on the right.
        QLinearGradient fill(0, 0, kRibbonWidth, 0);
        fill.setColorAt(0, alpha(band.left, band.opacity));
        fill.setColorAt(0.55, alpha(band.right, band.opacity * 0.8));
        fill.setColorAt(1, alpha(band.right, band.opacity * 0.25));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(ribbon(band.from, band.c1, band.c2, band.to, band.width, band.twist));
    }
    p.end();
    BlurredArtwork::gaussianBlur(bandsLayer, blur * c->scale);

    QPainter q(&c->image);
    // Opaque, so the finished backdrop has no see-through pixels.
    q.fillRect(c->image.rect(), QColor(17, 18, 31));
    // Cuts the margin off again. This copy is pixel for pixel and so has to come before the
    // painter is scaled for the threads.
    q.drawImage(QPoint(0, 0), bandsLayer, QRect(QPoint(margin, margin), c->image.size()));
    // Thin bright threads along the ribbons' upper edges, sharper than the bands.
    q.setRenderHint(QPainter::Antialiasing);
    q.scale(c->scale, c->scale);
    for (const auto& band : bands) {
        // Follows the same curve as the first edge in ribbon, so the thread stays on its band.
        QPainterPath edge(band.from);
        edge.cubicTo(band.c1, band.c2, band.to);
        QLinearGradient line(0, 0, kRibbonWidth, 0);
        line.setColorAt(0, alpha(band.left.lighter(160), 0.05));
        line.setColorAt(0.5, alpha(band.right.lighter(170), 0.22));
        line.setColorAt(1, alpha(band.right.lighter(160), 0.04));
        q.setPen(QPen(QBrush(line), 1.4));
        q.setBrush(Qt::NoBrush);
        q.drawPath(edge);
    }
    // Darker corners keep the content readable.
    QRadialGradient vignette(QPointF(kRibbonWidth * 0.45, kRibbonHeight * 0.45), kRibbonWidth * 0.75);
    // The radius is 900 points around (540, 324), and the inner half stays clear. The bottom right
    // corner is about 770 points away, or 0.86 of the radius, and gets an opacity of about 0.39.
    vignette.setColorAt(0.5, alpha(QColor(8, 9, 18), 0));
    vignette.setColorAt(1, alpha(QColor(8, 9, 18), 0.55));
    q.fillRect(QRectF(0, 0, kRibbonWidth, kRibbonHeight), vignette);
    q.end();
    return c->image;
}

// The product mark beside the product's name: the application's own icon, the picture its menu
// entry and windows show (packaging/icon), so that the signature names no other mark.
QImage brandIcon(const QSize& requested) {
    // A request with either side missing is drawn at 128 by 128 pixels here, rather than the 40 by
    // 40 that canvas would choose.
    auto c = canvas(kBrandSide, kBrandSide, requested.isEmpty() ? QSize(128, 128) : requested);
    if (!c) return {};
    QSvgRenderer renderer(QString::fromLatin1(kBrandIconResource));
    // The warning tells this case apart in the log, since render reports it to its caller just
    // like an unknown name.
    if (!renderer.isValid()) {
        qCWarning(uiLog, "the application icon %s cannot be read", kBrandIconResource);
        return {};
    }
    QPainter p(&c->image);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter is not scaled here, so the target is the whole image in pixels and the renderer
    // fits the drawing to it.
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(c->image.size())));
    p.end();
    return c->image;
}

// Black at the hero's shadow fill in the centre, a little lighter at 45 % of the radius, clear
// at the rim and beyond.
QImage heroShadow(const QSize& requested) {
    auto c = canvas(kHeroShadowSide, kHeroShadowSide, requested);
    if (!c) return {};
    QPainter p(&c->image);
    p.setRenderHint(QPainter::Antialiasing);
    // Works in pixels, with centre and radius taken from the image itself, so the disc fills any
    // size.
    const QPointF centre(c->image.width() / 2.0, c->image.height() / 2.0);
    QRadialGradient fill(centre, c->image.width() / 2.0);
    fill.setColorAt(0, QColor::fromRgbF(0, 0, 0, static_cast<float>(HeroView::kShadowFill)));
    fill.setColorAt(0.45, QColor::fromRgbF(0, 0, 0, static_cast<float>(HeroView::kShadowFill * 0.8)));
    // Qt's transparent is black with zero alpha, so the fade to the rim stays black. Beyond the
    // radius the gradient repeats its last colour, which leaves the corners clear.
    fill.setColorAt(1, Qt::transparent);
    p.fillRect(c->image.rect(), fill);
    p.end();
    return c->image;
}

}  // namespace

// The text after the prefix must be a known module's raw value, and that module must draw a hero.
// The prefix is matched with case.
std::optional<ModuleKind> heroModule(const QString& name) {
    static const QString prefix = QStringLiteral("Hero-");
    if (!name.startsWith(prefix)) return std::nullopt;
    const auto module = moduleKindFromRaw(name.mid(prefix.size()).toStdString());
    if (!module || !HeroView::drawsHero(*module)) return std::nullopt;
    return module;
}

std::optional<QImage> render(const QString& name, const QSize& requestedSize) {
    QImage image;
    if (const auto module = heroModule(name))
        image = hero(*module, requestedSize);
    else if (name == QLatin1String(kRibbonBackground))
        image = ribbonBackground(requestedSize);
    else if (name == QLatin1String(kBrandIcon))
        image = brandIcon(requestedSize);
    else if (name == QLatin1String(kHeroShadow))
        image = heroShadow(requestedSize);
    else
        return std::nullopt;
    // An oversized request or an unreadable icon ends here, so a caller cannot tell a failed
    // drawing from an unknown name.
    if (image.isNull()) return std::nullopt;
    return image;
}

void install() {
    static std::once_flag once;
    // Also holds when several threads call at once: one registers the function and the others wait
    // until it is done.
    std::call_once(once, [] { ArtworkImageProvider::addNamedArtwork(&render); });
}

// Only puts the address together; whether the name exists shows when render is asked for it.
QString source(const QString& name) { return QStringLiteral("image://artwork/") + name; }

}  // namespace sorvanto::FlowArtwork
