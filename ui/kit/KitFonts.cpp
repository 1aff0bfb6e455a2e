#include "ui/kit/KitFonts.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace sorvanto {

QString KitFonts::mono() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

int KitFonts::install() {
    int loaded = 0;
    QDirIterator faces(QStringLiteral(":/sorvanto/fonts"), {QStringLiteral("*.otf")});
    while (faces.hasNext()) {
        if (QFontDatabase::addApplicationFont(faces.next()) >= 0) ++loaded;
    }
    return loaded;
}

}  // namespace sorvanto
