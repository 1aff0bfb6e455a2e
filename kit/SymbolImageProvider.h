#pragma once
// Draws symbols for QML images: image://symbol/<name>?c=<colour>&b=<bottom colour>&w=<weight>,
// colours as eight hex digits, alpha first, the weight on the 100-900 scale (regular when absent).
// The artwork's 24-unit box fills the requested square; it is filled with the colour, or with a
// vertical gradient from the colour at the top to the bottom colour. A name missing from the table draws
// nothing (and is reported once on the log); the kit's tests keep that from happening.

#include <QColor>
#include <QQuickImageProvider>
#include <QString>

namespace sorvanto {

class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The symbol `name` at `weight`, its 24-unit box drawn into a square of `side` pixels.
    static QImage render(const QString& name, int side, const QColor& top, const QColor& bottom, int weight = 400);

    static QString source(const QString& name, const QColor& color, const QColor& bottomColor, int weight = 400);
};

}  // namespace sorvanto
