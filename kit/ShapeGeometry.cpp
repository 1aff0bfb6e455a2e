/*
 * Builds outlines as QPainterPath values from a rectangle and a few numbers, and turns finished
 * paths into SVG path data. Polygon shapes pass a list of vertices to one routine that rounds each
 * corner with a tangent arc, while rounded rectangles choose between smoothed and circular corners
 * by the space available. The capsule is kept as a list of measured segments so that it can be cut
 * at a fraction of its length. The functions share no mutable state. Outlines run clockwise on
 * screen, and since y grows downwards while Qt's arc angles grow counter-clockwise, arcs that
 * follow them have negative sweeps.
 */
#include "kit/ShapeGeometry.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvanto::ShapeGeometry {
namespace {

constexpr double kPi = std::numbers::pi;

QPointF midpoint(const QPointF& a, const QPointF& b) { return (a + b) / 2.0; }

double length(const QPointF& v) { return std::hypot(v.x(), v.y()); }

// Qt's arc angles: degrees, 0 at three o'clock, positive counter-clockwise on screen.
double screenAngle(const QPointF& centre, const QPointF& point) {
    // The y difference is negated because view coordinates grow downwards: a point straight above
    // the centre comes out at 90 degrees.
    return std::atan2(-(point.y() - centre.y()), point.x() - centre.x()) * 180.0 / kPi;
}

// The inverse of screenAngle(), with the same flipped y.
QPointF pointOnCircle(const QPointF& centre, double radius, double degrees) {
    const double a = degrees * kPi / 180.0;
    return {centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)};
}

// A straight line to where the arc tangent to (current -> corner) and (corner -> towards) begins,
// then the arc of `radius`; a plain line to the corner when there is no corner to round.
void addTangentArc(QPainterPath& path, const QPointF& corner, const QPointF& towards, double radius) {
    const QPointF from = path.currentPosition();
    const QPointF v1 = from - corner;
    const QPointF v2 = towards - corner;
    const double l1 = length(v1);
    const double l2 = length(v2);
    // An edge of no length has no direction to normalise, so the corner is kept sharp.
    if (radius <= 0 || l1 < 1e-12 || l2 < 1e-12) {
        path.lineTo(corner);
        return;
    }
    const QPointF u1 = v1 / l1;
    const QPointF u2 = v2 / l2;
    const double cross = u1.x() * u2.y() - u1.y() * u2.x();
    const double dot = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
    // Parallel edges leave nothing to round: on a straight line the bisector below would have zero
    // length, and on an edge folded back the tangent would be zero. Both would divide by zero.
    if (std::abs(cross) < 1e-12) {
        path.lineTo(corner);
        return;
    }
    const double theta = std::acos(dot);  // angle at the corner between the two edges
    // The tangent points and the centre follow from half the corner angle. For a right angle and
    // radius 10 the arc begins 10 from the corner, and its centre lies 10 / sin 45°, about 14.14,
    // along the bisector.
    const double tangentDistance = radius / std::tan(theta / 2);
    const QPointF t1 = corner + u1 * tangentDistance;
    const QPointF t2 = corner + u2 * tangentDistance;
    QPointF bisector = u1 + u2;
    bisector /= length(bisector);
    const QPointF centre = corner + bisector * (radius / std::sin(theta / 2));
    path.lineTo(t1);
    const double start = screenAngle(centre, t1);
    // The two angles may lie on either side of the 180 degree seam, so the difference is brought
    // back into -180 to 180. From 170 to -100 it is -270, which becomes 90; the arc at a corner is
    // less than a half turn, so the short way round is the right one.
    double sweep = screenAngle(centre, t2) - start;
    while (sweep > 180) sweep -= 360;
    while (sweep <= -180) sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, sweep);
}

// Maps fractions of the width and height to a point, with (0, 0) at the top left and (1, 1) at the
// bottom right.
QPointF unit(const QRectF& rect, double u, double v) {
    return {rect.left() + u * rect.width(), rect.top() + v * rect.height()};
}

// Continuous corners reach this far along each edge, in corner radii; the control points lie
// kControl radii from the corner, which puts the middle of the curve where a circular corner's
// middle would be.
constexpr double kReach = 1.28;
constexpr double kControl = 0.3544;

// Does not check r: callers must keep it between 0 and half the shorter side, or the straight
// edges would run backwards.
QPainterPath circularRoundedRect(const QRectF& rect, double r) {
    QPainterPath path;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + r, t);
    path.lineTo(rt - r, t);
    path.arcTo(QRectF(rt - 2 * r, t, 2 * r, 2 * r), 90, -90);
    path.lineTo(rt, b - r);
    path.arcTo(QRectF(rt - 2 * r, b - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(l + r, b);
    path.arcTo(QRectF(l, b - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(l, t + r);
    path.arcTo(QRectF(l, t, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

// One piece of the capsule outline: a straight line or a circular arc.
struct Segment {
    bool arc = false;
    QPointF from, to;                         // line
    QPointF centre;                           // arc
    double radius = 0, start = 0, sweep = 0;  // arc, Qt degrees
    // The qualified name is needed because this member hides the free function length(). An arc's
    // length is its angle in radians times its radius.
    double length() const { return arc ? std::abs(sweep) * kPi / 180.0 * radius : ShapeGeometry::length(to - from); }
};

// Each segment begins where the one before it ends, and the last ends at the start of the first. A
// square takes the first branch with two straight lines of zero length, which capsuleTrim() skips.
std::vector<Segment> capsuleSegments(const QRectF& rect) {
    const double r = std::min(rect.width(), rect.height()) / 2;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    std::vector<Segment> segments;
    if (rect.width() >= rect.height()) {
        segments.push_back({false, {l + r, t}, {rt - r, t}});
        segments.push_back({true, {}, {}, {rt - r, t + r}, r, 90, -180});
        segments.push_back({false, {rt - r, b}, {l + r, b}});
        segments.push_back({true, {}, {}, {l + r, t + r}, r, 270, -180});
    } else {
        segments.push_back({true, {}, {}, {l + r, t + r}, r, 180, -180});
        segments.push_back({false, {rt, t + r}, {rt, b - r}});
        segments.push_back({true, {}, {}, {l + r, b - r}, r, 0, -180});
        segments.push_back({false, {l, b - r}, {l, t + r}});
    }
    return segments;
}

// Expects the path to stand at the segment's start already, since only the end is added. A portion
// below 1 shortens the line or the sweep in proportion.
void addSegment(QPainterPath& path, const Segment& s, double portion) {
    if (!s.arc) {
        path.lineTo(s.from + (s.to - s.from) * portion);
        return;
    }
    const QRectF box(s.centre.x() - s.radius, s.centre.y() - s.radius, 2 * s.radius, 2 * s.radius);
    path.arcTo(box, s.start, s.sweep * portion);
}

QString number(double v) {
    // Values that would print as zero are set to it, so that a tiny negative does not become "-0".
    if (std::abs(v) < 5e-4) v = 0;
    // Three decimals are always printed, so stripping zeros stops at the decimal point at the
    // latest: "12.500" becomes "12.5", and "100.000" becomes "100" with its own zeros intact.
    QString text = QString::number(v, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

}  // namespace

QPainterPath roundedPolygon(const std::vector<QPointF>& points, double radius) {
    QPainterPath path;
    const std::size_t n = points.size();
    if (n < 3) return path;
    // Starting in the middle of an edge gives the first corner a straight run-in. Each later
    // corner starts from the end of the previous arc, which lies on their shared edge, so the
    // direction stays right while the radius is small enough for the edge.
    path.moveTo(midpoint(points[n - 1], points[0]));
    for (std::size_t k = 0; k < n; ++k) {
        addTangentArc(path, points[k], midpoint(points[k], points[(k + 1) % n]), radius);
    }
    path.closeSubpath();
    return path;
}

QPainterPath roundedPolygonShape(const QRectF& rect, int sides, double cornerRadius, double rotationDegrees) {
    // Checked before the reserve below, where a negative count would turn into a huge unsigned
    // one.
    if (sides < 3) return {};
    const QPointF centre = rect.center();
    std::vector<QPointF> vertices;
    vertices.reserve(static_cast<std::size_t>(sides));
    for (int i = 0; i < sides; ++i) {
        // Subtracting 90 moves the first vertex from three o'clock to the top, and with y
        // downwards a growing angle runs clockwise. A rotation of 22.5 with eight sides puts
        // vertices at -67.5 and -112.5 degrees, which gives a flat top.
        const double degrees = static_cast<double>(i) / sides * 360.0 + rotationDegrees - 90.0;
        const double a = degrees * kPi / 180.0;
        vertices.emplace_back(centre.x() + std::cos(a) * rect.width() / 2,
                              centre.y() + std::sin(a) * rect.height() / 2);
    }
    return roundedPolygon(vertices, std::min(rect.width(), rect.height()) * cornerRadius);
}

QPainterPath chevronBadge(const QRectF& rect, double cornerRadius, double notch) {
    // In a 100 x 100 rect with notch 0.2 the shoulders lie at y = 20, the peak at y = 0 and the
    // tip of the notch at y = 80.
    const std::vector<QPointF> vertices{
        unit(rect, 0, notch), unit(rect, 0.5, 0),         unit(rect, 1, notch),
        unit(rect, 1, 1),     unit(rect, 0.5, 1 - notch), unit(rect, 0, 1),
    };
    return roundedPolygon(vertices, std::min(rect.width(), rect.height()) * cornerRadius);
}

QPainterPath quatrefoil(const QRectF& rect, double inset) {
    const double i = inset;
    // The end point comes first here and the two control points after it, while cubicTo() takes
    // the end last.
    struct Curve {
        double ex, ey, c1x, c1y, c2x, c2y;
    };
    // Each curve starts where the previous one ends, so the order matters. From the middle of the
    // top edge the curves go clockwise in groups of three: half an edge, a corner, then half of
    // the next edge.
    const Curve curves[] = {
        {0.8, 0, 0.6, i, 0.66, 0},     {1, 0.2, 0.93, 0, 1, 0.07}, {1 - i, 0.5, 1, 0.34, 1 - i, 0.4},
        {1, 0.8, 1 - i, 0.6, 1, 0.66}, {0.8, 1, 1, 0.93, 0.93, 1}, {0.5, 1 - i, 0.66, 1, 0.6, 1 - i},
        {0.2, 1, 0.4, 1 - i, 0.34, 1}, {0, 0.8, 0.07, 1, 0, 0.93}, {i, 0.5, 0, 0.66, i, 0.6},
        {0, 0.2, i, 0.4, 0, 0.34},     {0.2, 0, 0, 0.07, 0.07, 0}, {0.5, i, 0.34, 0, 0.4, i},
    };
    QPainterPath path;
    path.moveTo(unit(rect, 0.5, i));
    for (const Curve& c : curves) {
        path.cubicTo(unit(rect, c.c1x, c.c1y), unit(rect, c.c2x, c.c2y), unit(rect, c.ex, c.ey));
    }
    path.closeSubpath();
    return path;
}

QPainterPath cloud(const QRectF& rect) {
    const double w = rect.width(), h = rect.height(), x = rect.left(), y = rect.top();
    // The base fills the lower 52 % of the height, and its radius is half of that. Smoothed
    // corners never fit at that size, so continuousRoundedRect() falls back to circular ones and
    // the base gets round ends.
    QPainterPath result = continuousRoundedRect(QRectF(x, y + 0.48 * h, w, 0.52 * h), 0.26 * h);
    const struct {
        // Diameters follow the width but the centres' y follows the height, so the proportions
        // matter: the largest puff stays below the top of the rect while the width is at most 1.75
        // times the height.
        double diameter, cx, cy;
    } puffs[] = {{0.48 * w, x + 0.36 * w, y + 0.42 * h},
                 {0.38 * w, x + 0.66 * w, y + 0.5 * h},
                 {0.32 * w, x + 0.2 * w, y + 0.66 * h}};
    for (const auto& puff : puffs) {
        QPainterPath circle;
        circle.addEllipse(QPointF(puff.cx, puff.cy), puff.diameter / 2, puff.diameter / 2);
        result = result.united(circle);
    }
    result.setFillRule(Qt::WindingFill);
    return result;
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    const double half = std::min(rect.width(), rect.height()) / 2;
    // The upper bound is kept at zero or more because std::clamp is undefined when its limits are
    // reversed, as a rect of negative size would make them.
    const double r = std::clamp(radius, 0.0, std::max(half, 0.0));
    QPainterPath path;
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const double a = kReach * r;
    // In a 100 x 40 rect half the shorter side is 20: radius 12 reaches 15.36 and is smoothed,
    // radius 16 would reach 20.48 and becomes circular. The look therefore switches at a radius of
    // 15.625.
    if (a > half) return circularRoundedRect(rect, r);
    const double c = kControl * r;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + a, t);
    path.lineTo(rt - a, t);
    path.cubicTo(QPointF(rt - c, t), QPointF(rt, t + c), QPointF(rt, t + a));
    path.lineTo(rt, b - a);
    path.cubicTo(QPointF(rt, b - c), QPointF(rt - c, b), QPointF(rt - a, b));
    path.lineTo(l + a, b);
    path.cubicTo(QPointF(l + c, b), QPointF(l, b - c), QPointF(l, b - a));
    path.lineTo(l, t + a);
    path.cubicTo(QPointF(l, t + c), QPointF(l + c, t), QPointF(l + a, t));
    path.closeSubpath();
    return path;
}

QPainterPath centredCircle(const QRectF& rect) {
    const double d = std::min(rect.width(), rect.height());
    QPainterPath path;
    // Starts at three o'clock and runs clockwise on screen, like the platform's circle.
    const QRectF box(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    path.moveTo(box.right(), box.center().y());
    path.arcTo(box, 0, -360);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) { return capsuleTrim(rect, 1.0); }

QPainterPath capsuleTrim(const QRectF& rect, double fraction) {
    QPainterPath path;
    if (!(rect.width() > 0) || !(rect.height() > 0)) return path;
    // NaN would pass through std::clamp unchanged, so it is turned into 0 first.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const std::vector<Segment> segments = capsuleSegments(rect);
    double total = 0;
    for (const Segment& s : segments) total += s.length();
    const Segment& first = segments.front();
    path.moveTo(first.arc ? pointOnCircle(first.centre, first.radius, first.start) : first.from);
    // The length left to draw is used up segment by segment. For 100 x 40 the total is about
    // 245.7, so a fraction of 0.25 is 61.4: the whole top line of 60, then 1.4 of the 62.8 long
    // arc, about 4 degrees.
    double remaining = f * total;
    for (const Segment& s : segments) {
        const double l = s.length();
        if (l <= 0) continue;
        if (remaining >= l) {
            addSegment(path, s, 1.0);
            remaining -= l;
        } else {
            if (remaining > 0) addSegment(path, s, remaining / l);
            break;
        }
    }
    // Only the full outline is closed; closing a partial one would add a straight line back to the
    // start. Closing also covers any rounding gap at the end of the last segment.
    if (f >= 1.0) path.closeSubpath();
    return path;
}

QPainterPath innerBorder(const QPainterPath& shape, double lineWidth) {
    if (shape.isEmpty() || lineWidth <= 0) return {};
    QPainterPathStroker stroker;
    // The stroke is centred on the outline, so half of it falls outside and the intersection cuts
    // that half away.
    stroker.setWidth(2 * lineWidth);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    QPainterPath border = stroker.createStroke(shape).intersected(shape);
    border.setFillRule(Qt::WindingFill);
    return border;
}

QPainterPath roundedRectBorder(const QRectF& rect, double radius, double lineWidth, bool continuous) {
    auto outline = [continuous](const QRectF& r, double radius) {
        return continuous ? continuousRoundedRect(r, radius)
                          : circularRoundedRect(r, std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2));
    };
    QPainterPath path = outline(rect, radius);
    const QRectF inner = rect.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);
    // Reducing the radius by the line width keeps the corners parallel: radius 8 and width 1 give
    // an inner radius of 7. When the inset leaves nothing, the outer outline stands alone and the
    // whole rectangle is filled.
    if (inner.width() > 0 && inner.height() > 0) path.addPath(outline(inner, std::max(radius - lineWidth, 0.0)));
    // Both outlines run the same way round, so the winding rule would fill the inside as well.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QPainterPath callout(const QRectF& rect, double radius, double tipX, double arrowWidth, double arrowHeight) {
    const QRectF body = rect.adjusted(0, arrowHeight, 0, 0);
    QPainterPath frame = continuousRoundedRect(body, radius);
    if (arrowHeight <= 0 || arrowWidth <= 0 || body.width() <= 0) return frame;
    const double half = arrowWidth / 2;
    // The same reach as in continuousRoundedRect(), limited to half the shorter side, so the
    // arrow's foot starts where the top edge is straight.
    const double reach = std::min(kReach * radius, std::min(body.width(), body.height()) / 2);
    const double lowest = body.left() + reach + half;
    const double highest = body.right() - reach - half;
    // For a 200 x 100 body at x = 0 with radius 10 and an arrow 20 wide, the tip stays between
    // 22.8 and 177.2, so a tipX of 5 becomes 22.8. A body too narrow for both limits gets a
    // centred tip, because std::clamp needs them in order.
    const double tip = lowest <= highest ? std::clamp(tipX, lowest, highest) : body.center().x();
    QPainterPath arrow;
    arrow.moveTo(tip - half, body.top() + 0.5);  // overlaps the body so the union has no seam
    arrow.lineTo(tip, rect.top());
    arrow.lineTo(tip + half, body.top() + 0.5);
    arrow.closeSubpath();
    QPainterPath united = frame.united(arrow);
    united.setFillRule(Qt::WindingFill);
    return united;
}

// Names must match exactly and stay in step with kModuleShapeNames. Corner sizes are fractions of
// the shorter side, so a glyph keeps its look at any size: a squircle of 100 x 100 gets radius 30.
std::optional<QPainterPath> moduleShape(std::string_view name, const QRectF& rect) {
    const double shorter = std::min(rect.width(), rect.height());
    if (name == "squircle") return continuousRoundedRect(rect, 0.3 * shorter);
    if (name == "disc") return centredCircle(rect);
    if (name == "octagon") return roundedPolygonShape(rect, 8, 0.12, 22.5);
    if (name == "chevron") return chevronBadge(rect, 0.09, 0.2);
    if (name == "hexagon") return roundedPolygonShape(rect, 6, 0.16, 0);
    if (name == "quatrefoil") return quatrefoil(rect, 0.09);
    if (name == "roundedSquare") return continuousRoundedRect(rect, 0.26 * shorter);
    if (name == "cloud") return cloud(rect.adjusted(0, 0.12 * rect.height(), 0, -0.12 * rect.height()));
    return std::nullopt;
}

QString svgPathData(const QPainterPath& path) {
    QString data;
    QPointF subpathStart;
    QPointF current;
    auto point = [](const QPointF& p) { return number(p.x()) + QLatin1Char(' ') + number(p.y()); };
    // QPainterPath stores a closed subpath as a return to its start, without a closing element, so
    // closure is recognised by position within a small tolerance. This runs before each new
    // subpath and once after the loop; the check for a trailing Z prevents a second one.
    auto closeIfReturned = [&]() {
        if (!data.isEmpty() && std::abs(current.x() - subpathStart.x()) < 1e-6 &&
            std::abs(current.y() - subpathStart.y()) < 1e-6 && !data.endsWith(QLatin1Char('Z'))) {
            data += QStringLiteral(" Z");
        }
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
            case QPainterPath::MoveToElement:
                closeIfReturned();
                if (!data.isEmpty()) data += QLatin1Char(' ');
                data += QStringLiteral("M ") + point(e);
                subpathStart = current = e;
                break;
            case QPainterPath::LineToElement:
                data += QStringLiteral(" L ") + point(e);
                current = e;
                break;
            case QPainterPath::CurveToElement: {
                const QPointF c1 = e;
                // A cubic occupies three elements: this one holds the first control point, and the
                // next two hold the second control point and the end. The index then skips those
                // two.
                const QPointF c2 = path.elementAt(i + 1);
                const QPointF end = path.elementAt(i + 2);
                data +=
                    QStringLiteral(" C ") + point(c1) + QLatin1Char(' ') + point(c2) + QLatin1Char(' ') + point(end);
                current = end;
                i += 2;
                break;
            }
            case QPainterPath::CurveToDataElement:
                break;
        }
    }
    closeIfReturned();
    return data;
}

}  // namespace sorvanto::ShapeGeometry
