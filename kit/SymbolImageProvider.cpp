/*
 * Turns an image URL's name, colours and weight into a tinted square picture of a symbol.
 * requestImage parses the id and falls back to defaults for absent or malformed values, then
 * render draws the artwork and recolours it. source builds the URLs that requestImage reads, so
 * the two must agree on the query keys.
 */
#include "kit/SymbolImageProvider.h"

#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QUrlQuery>

#include "kit/Symbols.h"
#include "kit/UiLog.h"

namespace sorvanto {
namespace {

QColor colorFromHex(const QString& text, const QColor& fallback) {
    // Eight digits after '#' are read as alpha, red, green, blue: "ff0000ff" is opaque blue. The
    // length check keeps out the shorter forms QColor also accepts.
    if (text.size() != 8) return fallback;
    const QColor color(QLatin1Char('#') + text);
    return color.isValid() ? color : fallback;
}

void reportMissing(const QString& name) {
    // Qt may request images from several threads, so the lock covers both the lookup and the
    // insertion.
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (reported.contains(name)) return;
    reported.insert(name);
    qCWarning(uiLog, "Symbol \"%s\" is not in the symbol table", qPrintable(name));
}

}  // namespace

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString name = mark < 0 ? id : id.left(mark);
    const QUrlQuery query(mark < 0 ? QString() : id.mid(mark + 1));
    const QColor top = colorFromHex(query.queryItemValue(QStringLiteral("c")), Qt::white);
    const QColor bottom = colorFromHex(query.queryItemValue(QStringLiteral("b")), top);
    // The larger dimension decides, so a request with only one dimension set still works; 20 x 32
    // gives a square of 32.
    int side = std::max(requestedSize.width(), requestedSize.height());
    if (side <= 0) side = 48;
    bool weighted = false;
    const int weight = query.queryItemValue(QStringLiteral("w")).toInt(&weighted);
    const QImage image = render(name, std::min(side, 1024), top, bottom, weighted ? weight : 400);
    if (size) *size = image.size();
    return image;
}

QImage SymbolImageProvider::render(const QString& name, int side, const QColor& top, const QColor& bottom, int weight) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString path = Symbols::resourcePath(name, weight);
    if (path.isEmpty()) {
        reportMissing(name);
        return image;
    }
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the artwork serves only
    // as a stencil. The gradient spans the whole box, not the glyph's own bounds.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, 0, side);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(QRectF(0, 0, side, side), gradient);
    return image;
}

QString SymbolImageProvider::source(const QString& name, const QColor& color, const QColor& bottomColor, int weight) {
    // The '#' is cut off each colour because it would start a URL fragment. The weight is rounded
    // to its set, so 400 and 420 yield the same URL and can share one cached image.
    const QColor bottom = bottomColor.isValid() ? bottomColor : color;
    return QStringLiteral("image://symbol/%1?c=%2&b=%3&w=%4")
        .arg(name, color.name(QColor::HexArgb).mid(1), bottom.name(QColor::HexArgb).mid(1))
        .arg(Symbols::artworkWeight(weight));
}

}  // namespace sorvanto
