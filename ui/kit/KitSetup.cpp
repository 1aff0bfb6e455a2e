#include "ui/kit/KitSetup.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSurfaceFormat>

#include "ui/kit/ArtworkImageProvider.h"
#include "ui/kit/IconCache.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/SymbolImageProvider.h"

namespace sorvanto::KitSetup {

void prepareGraphics() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(4);
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

void installApplication() {
    KitFonts::install();
    QFont font(KitFonts::sans());
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Greyscale edges: coloured subpixel fringes show on the light-on-dark text of every screen.
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    QGuiApplication::setFont(font);
}

void installEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider);
    engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
}

}  // namespace sorvanto::KitSetup
