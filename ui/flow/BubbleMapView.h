#pragma once
// The bubble map of the Space Map results screen: the current folder's children as circles whose
// areas follow their sizes, drawn over the C++ layout (BubbleMap::bubbles). Each bubble shows the
// item's icon, and its name and size when large enough; a ticked item (or one inside a ticked
// folder) is drawn filled blue; the hovered bubble grows slightly. Hovering reports to the
// screen, clicking a bubble opens its folder. A change of folder moves bubbles that stay
// (the smaller-items bubble) and grows the new ones in, with a spring. Only bubbles that meet the
// visible area are drawn.

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "modules/spacemap/CirclePacking.h"
#include "ui/flow/SpaceMapScreen.h"

namespace sorvanto {

class BubbleMapView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* screen READ screenObject WRITE setScreenObject NOTIFY screenChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)

public:
    explicit BubbleMapView(QQuickItem* parent = nullptr);

    QObject* screenObject() const { return screen_; }
    void setScreenObject(QObject* screen);
    QColor tint() const { return tint_; }
    void setTint(const QColor& tint);

    void paint(QPainter* painter) override;

    // The entry under a point, if any (the circle itself, not its square).
    int entryAt(const QPointF& point) const;

    // The label lines a bubble of radius r shows: 0 (icon only), 1 (name) or 2 (name and size).
    static int labelLines(double radius);
    static double labelFontSize(double radius);

signals:
    void screenChanged();
    void tintChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void relayout(bool animate);
    CirclePacking::Circle shown(std::size_t index) const;

    QPointer<SpaceMapScreen> screen_;
    QColor tint_ = QColor(120, 140, 255);
    std::vector<BubbleMap::Entry> entries_;
    // Where each entry starts from in the running animation (by entry index); new entries grow
    // from their centre.
    std::vector<CirclePacking::Circle> from_;
    double progress_ = 1;
    QVariantAnimation animation_;
    QString pressed_;
};

}  // namespace sorvanto
