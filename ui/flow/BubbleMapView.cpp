/*
 * Paints a folder's entries as bubbles and turns mouse input into hover and open calls on the
 * screen object. The screen supplies the layout for the item's current size; relayout stores it
 * along with the circles to start from, and a timer-driven progress value blends the two. Painting
 * and hit testing both ask shown() for a bubble's circle, so the mouse meets bubbles where they
 * are during a move. Ticks and the hovered id stay on the screen and are read at each paint, which
 * is why their changes need a repaint but no new layout.
 */
#include "ui/flow/BubbleMapView.h"

#include <QFontMetricsF>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "platform/SizeFormat.h"
#include "kit/IconCache.h"
#include "kit/KitFonts.h"
#include "kit/Palette.h"

namespace sorvanto {

namespace {

// A damped spring (response 0.45 s, damping 0.85) sampled as an easing from 0 to 1.
double spring(double t) {
    // The 0.6 below maps t from 0 to 1 onto the 600 ms the animation runs, so the two must change
    // together. The curve first reaches 1 at about t = 0.59 and then overshoots by well under one
    // percent; the last line pins the end to exactly 1.
    const double omega = 2 * M_PI / 0.45;
    const double zeta = 0.85;
    const double seconds = t * 0.6;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double value =
        1 - std::exp(-zeta * omega * seconds) * (std::cos(wd * seconds) + zeta * omega / wd * std::sin(wd * seconds));
    return t >= 1 ? 1 : value;
}

CirclePacking::Circle mix(const CirclePacking::Circle& a, const CirclePacking::Circle& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.radius + (b.radius - a.radius) * t};
}

}  // namespace

BubbleMapView::BubbleMapView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(600);
    // The animation runs linearly from 0 to 1, and the spring shape is applied here.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = spring(value.toDouble());
        update();
    });
}

// An object of another type casts to null and is treated as no screen, which empties the map. The
// old screen is disconnected first, or its signals would go on triggering layouts here.
void BubbleMapView::setScreenObject(QObject* screen) {
    auto* typed = qobject_cast<SpaceMapScreen*>(screen);
    if (typed == screen_) return;
    if (screen_) disconnect(screen_, nullptr, this, nullptr);
    screen_ = typed;
    if (screen_) {
        // A change of folder brings new entries and is animated; the other two signals leave the
        // circles as they are.
        connect(screen_, &SpaceMapScreen::folderChanged, this, [this] { relayout(true); });
        connect(screen_, &SpaceMapScreen::changed, this, [this] { update(); });
        connect(screen_, &SpaceMapScreen::hoveredChanged, this, [this] { update(); });
    }
    relayout(false);
    emit screenChanged();
}

void BubbleMapView::setTint(const QColor& tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
    emit tintChanged();
}

void BubbleMapView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The layout depends on width and height, not on position, so a mere move is ignored. A resize
    // jumps straight to the new layout and ends a running animation.
    if (newGeometry.size() != oldGeometry.size()) relayout(false);
}

// Entries are matched by id between the old and new layout. An entry found in both starts from its
// old circle, and a new one starts with radius 0 at its final centre.
void BubbleMapView::relayout(bool animate) {
    auto next = screen_ ? screen_->bubbles(width(), height()) : std::vector<BubbleMap::Entry>{};
    std::vector<CirclePacking::Circle> from;
    from.reserve(next.size());
    QHash<QString, CirclePacking::Circle> before;
    // This must run before entries_, from_ and progress_ are replaced, because shown() reads all
    // three. Using it rather than the final circles lets a change of folder in mid-animation
    // continue from what is on screen.
    for (std::size_t i = 0; i < entries_.size(); ++i) before.insert(QString::fromStdString(entries_[i].id), shown(i));
    for (const auto& entry : next) {
        const auto it = before.find(QString::fromStdString(entry.id));
        from.push_back(animate && it != before.end() ? *it : CirclePacking::Circle{entry.circle.x, entry.circle.y, 0});
    }
    entries_ = std::move(next);
    from_ = std::move(from);
    animation_.stop();
    // Without a window there is nothing to animate in, so the final layout applies at once;
    // progress 1 makes shown() ignore from_.
    if (animate && window()) {
        progress_ = 0;
        animation_.start();
    } else {
        progress_ = 1;
    }
    update();
}

CirclePacking::Circle BubbleMapView::shown(std::size_t index) const {
    if (progress_ >= 1 || index >= from_.size()) return entries_[index].circle;
    return mix(from_[index], entries_[index].circle, progress_);
}

// Both limits are exclusive: radius 60 still gives one line and radius 24 none.
int BubbleMapView::labelLines(double radius) {
    if (radius > 60) return 2;
    // The name alone from where its smallest line (10 pixels) fits under the icon: every bubble
    // but the smallest is named, not only the two largest.
    if (radius > 24) return 1;
    return 0;
}

// The size follows the radius between two limits: radius 90 gives 12 pixels, anything up to 75
// gives 10, and anything from 120 gives 16.
double BubbleMapView::labelFontSize(double radius) { return std::min(std::max(radius / 7.5, 10.0), 16.0); }

// Returns -1 when no circle holds the point. The enlargement of a hovered bubble is made in paint
// alone, so its extra rim does not count as a hit.
int BubbleMapView::entryAt(const QPointF& point) const {
    // Later bubbles are drawn on top, so they are hit first.
    for (int i = static_cast<int>(entries_.size()) - 1; i >= 0; --i) {
        const auto c = shown(static_cast<std::size_t>(i));
        if (std::hypot(point.x() - c.x, point.y() - c.y) <= c.radius) return i;
    }
    return -1;
}

void BubbleMapView::paint(QPainter* painter) {
    if (!screen_) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF visible = boundingRect();
    const QString hovered = screen_->hovered();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        auto c = shown(i);
        const QString id = QString::fromStdString(entry.id);
        const bool isHovered = hovered == id;
        // The smaller-items bubble has no node, so it is not drawn as ticked.
        const bool ticked = entry.node && screen_->isTicked(*entry.node);
        // Changes a local copy, not the layout. The labels below use the enlarged radius as well:
        // a bubble of radius 59 becomes 60.77 when hovered and then shows its size too.
        if (isHovered) c.radius *= 1.03;
        const double r = c.radius;
        if (r <= 0.5) continue;
        const QRectF square(c.x - r, c.y - r, 2 * r, 2 * r);
        if (!square.intersects(visible)) continue;

        // The gradient's centre lies 0.7 r below the middle of the bubble. The top edge is 1.7 r
        // away from it, past the gradient's radius of 1.2 r, so it has the plain outer colour.
        QRadialGradient fill(QPointF(c.x, c.y - r + 2 * r * 0.85), 1.2 * r);
        if (ticked) {
            QColor inner = Palette::blueAction();
            inner.setAlphaF(0.55);
            QColor outer = Palette::blueActionBottom();
            outer.setAlphaF(0.50);
            fill.setColorAt(0, inner);
            fill.setColorAt(1, outer);
        } else {
            fill.setColorAt(0, QColor(255, 255, 255, qRound(255 * 0.08)));
            fill.setColorAt(1, QColor(255, 255, 255, qRound(255 * 0.03)));
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(square);

        const bool strong = ticked || isHovered;
        const double line = strong ? 2.5 : 1.5;
        QColor outline = strong ? QColor(255, 255, 255, qRound(255 * 0.95)) : tint_;
        if (!strong) outline.setAlphaF(0.55);
        painter->setPen(QPen(outline, line));
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the ellipse is inset by half the line width to keep the
        // outline inside the bubble: 1.25 for the strong line of 2.5.
        painter->drawEllipse(square.adjusted(line / 2, line / 2, -line / 2, -line / 2));

        // The contents: icon, then the name and the size when the bubble is large enough.
        const int lines = labelLines(r);
        const double iconSide = 0.62 * r;
        const double spacing = 0.06 * r;
        QFont font(KitFonts::sans());
        font.setPixelSize(qRound(labelFontSize(r)));
        font.setWeight(QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double lineHeight = metrics.height();
        // Icon, gap and text are centred as one block. With r = 100 that is an icon of 62, a gap
        // of 6 and two lines; without a label the icon alone is centred.
        const double contentHeight = iconSide + (lines > 0 ? spacing + lines * lineHeight : 0);
        double y = c.y - contentHeight / 2;
        if (entry.node) {
            const QImage icon = IconCache::icon(QString::fromStdString(SpaceMap::iconPath(entry.node->path)));
            painter->drawImage(QRectF(c.x - iconSide / 2, y, iconSide, iconSide), icon);
        } else {
            // The smaller-items bubble: three dots.
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, qRound(255 * 0.5)));
            // The dot radius is 0.06 r and the centres are three dot radii apart: with r = 50,
            // radius 3 and a distance of 9.
            const double dot = 0.3 * r / 5;
            for (int k = -1; k <= 1; ++k) {
                painter->drawEllipse(QPointF(c.x + k * dot * 3, y + iconSide / 2), dot, dot);
            }
        }
        if (lines == 0) continue;
        y += iconSide + spacing;
        painter->setFont(font);
        painter->setPen(Qt::white);
        // Leaves a margin of 0.18 r on both sides, so r = 50 gives 82 for the text. Eliding in the
        // middle keeps the start of a long name and its ending, such as a file extension.
        const double textWidth = 2 * r - 2 * 0.18 * r;
        const QString title = metrics.elidedText(QString::fromStdString(entry.title), Qt::ElideMiddle, textWidth);
        painter->drawText(QRectF(c.x - textWidth / 2, y, textWidth, lineHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                          title);
        if (lines == 2) {
            painter->drawText(QRectF(c.x - textWidth / 2, y + lineHeight, textWidth, lineHeight),
                              Qt::AlignHCenter | Qt::AlignVCenter,
                              QString::fromStdString(SizeFormat::standard(entry.size)));
        }
    }
}

void BubbleMapView::hoverMoveEvent(QHoverEvent* event) {
    if (!screen_) return;
    const int index = entryAt(event->position());
    const QString id = index >= 0 ? QString::fromStdString(entries_[static_cast<std::size_t>(index)].id) : QString();
    const QString previous = screen_->hovered();
    if (id == previous) return;
    // Leaving a bubble clears the hover only when it is still this map's; entering takes it.
    bool ownedPrevious = false;
    for (const auto& entry : entries_) ownedPrevious = ownedPrevious || QString::fromStdString(entry.id) == previous;
    if (!id.isEmpty()) {
        screen_->setHovered(id);
    } else if (ownedPrevious) {
        screen_->leave(previous);
    }
}

// The view does not remember which bubble was hovered, so it reports leaving for every id it
// holds.
void BubbleMapView::hoverLeaveEvent(QHoverEvent*) {
    if (!screen_) return;
    for (const auto& entry : entries_) screen_->leave(QString::fromStdString(entry.id));
}

void BubbleMapView::mousePressEvent(QMouseEvent* event) {
    const int index = entryAt(event->position());
    pressed_ = index >= 0 ? QString::fromStdString(entries_[static_cast<std::size_t>(index)].id) : QString();
    // An item that ignores the press does not get the matching release, so it is accepted even
    // when no bubble was hit.
    event->accept();
}

// A click counts when press and release fall on the same bubble. They are compared by id, because
// a new layout in between can change the indices. The smaller-items bubble has no node and opens
// nothing.
void BubbleMapView::mouseReleaseEvent(QMouseEvent* event) {
    const int index = entryAt(event->position());
    const QString id = index >= 0 ? QString::fromStdString(entries_[static_cast<std::size_t>(index)].id) : QString();
    if (screen_ && !id.isEmpty() && id == pressed_ && entries_[static_cast<std::size_t>(index)].node) {
        screen_->open(id);
    }
    pressed_.clear();
}

}  // namespace sorvanto
