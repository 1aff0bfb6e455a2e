#include "ui/kit/KitSetup.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QSurfaceFormat>

#include "ui/kit/ArtworkImageProvider.h"
#include "ui/kit/IconCache.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/Palette.h"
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
    // Tooltips in the dark look of the windows instead of the default white box.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::ToolTipBase, Palette::controlFill());
    palette.setColor(QPalette::ToolTipText, Palette::textPrimary());
    QGuiApplication::setPalette(palette);
}

void installEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider);
    engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
}

}  // namespace sorvanto::KitSetup
