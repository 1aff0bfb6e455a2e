#include "kit/KitFonts.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QResource>

namespace sorvanto {

QString KitFonts::mono() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

int KitFonts::install() {
    int loaded = 0;
    QDirIterator faces(QStringLiteral(":/sorvanto/fonts"), {QStringLiteral("*.otf")});
    while (faces.hasNext()) {
        const QString path = faces.next();
        // The faces are embedded uncompressed: registered over the executable's own bytes, they
        // are neither copied onto the heap nor read again when a face is first drawn (about
        // 2.4 MB for the nine faces, and again for each face in use).
        const QResource resource(path);
        const int id =
            resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                      reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())))
                : QFontDatabase::addApplicationFont(path);
        if (id >= 0) ++loaded;
    }
    return loaded;
}

}  // namespace sorvanto
