#include "kit/IconCache.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

#include "imagedecoder/DecoderPool.h"
#include "platform/BoundedFile.h"
#include "platform/DesktopEntry.h"
#include "platform/PropertyListFile.h"
#include "kit/SymbolImageProvider.h"

namespace sorvanto {

namespace IconCache {

namespace {

// The dictionary of icons. Image providers may be asked from the scene graph's loader threads, so
// the dictionary is guarded instead of being confined to the GUI thread.
struct Store {
    std::mutex lock;
    QHash<QString, QImage> icons;
};

Store& store() {
    static Store instance;
    return instance;
}

// An icon file decoded at the icon side. Icons come from bundles and desktop entries a user's
// process can write, so they are pictures like any other: read in a decoder worker.
QImage decodedIcon(const QString& path);

// The bundle's own icon: CFBundleIconFile in Contents/Resources, ".icns" added when the name has
// no extension.
QImage bundleIcon(const QString& bundle) {
    const QString plistPath = bundle + QStringLiteral("/Contents/Info.plist");
    const auto plist = platform::PropertyListFile::read(plistPath.toStdString());
    if (!plist || !platform::codesign::PropertyList::isDictionary(plist->root())) return {};
    const auto name = platform::codesign::PropertyList::string(
        platform::codesign::PropertyList::item(plist->root(), "CFBundleIconFile"));
    if (!name || name->empty()) return {};
    QString file = QString::fromStdString(*name);
    // The name is a file in Resources, never a path elsewhere.
    if (file.contains(QLatin1Char('/')) || file == QStringLiteral("..")) return {};
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".icns");
    const QFileInfo info(bundle + QStringLiteral("/Contents/Resources/") + file);
    if (!info.isFile()) return {};
    return decodedIcon(info.filePath());
}

// The icon an application's desktop entry names (its Icon, a file or a theme name).
QImage desktopEntryIcon(const QString& entryPath) {
    const auto entry = platform::DesktopEntry::read(entryPath.toStdString());
    if (!entry) return {};
    const auto file = platform::DesktopEntry::iconFile(entry->icon);
    if (!file) return {};
    return decodedIcon(QString::fromStdString(*file));
}

QImage decodedIcon(const QString& path) {
    // Icon themes link their files to one another: a link is followed, but a pipe is never
    // waited on and only a regular file is read.
    const platform::Descriptor descriptor =
        platform::BoundedFile::openRegular(path.toStdString(), platform::BoundedFile::FinalLink::follow);
    if (!descriptor) return {};
    ImageDecoder::Colour colour;
    const auto decoded = DecoderPool::decodeColour(descriptor.get(), path.toStdString(), kSide, colour);
    if (!decoded || decoded->refusal != ImageDecoder::Refusal::none || colour.pixels.empty()) return {};
    const QImage::Format format = colour.channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage image = QImage(colour.pixels.data(), colour.width, colour.height,
                          static_cast<qsizetype>(colour.width) * colour.channels, format)
                       .copy();
    if (image.isNull()) return {};
    if (image.size() != QSize(kSide, kSide))
        image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct KindLook {
    const char* symbol;
    QColor top;
    QColor bottom;
};

KindLook lookOf(const QFileInfo& info) {
    // An application without artwork of its own, a bundle or a desktop entry whose icon cannot be
    // found: the generic application glyph (a desktop entry is text by its type, not to a user).
    const KindLook application{"square.grid.2x2", QColor(0xaf, 0xb8, 0xf0), QColor(0x66, 0x6f, 0xa8)};
    if (info.isDir()) {
        if (info.suffix() == QStringLiteral("app")) return application;
        return {"folder.fill", QColor(0x7c, 0xc4, 0xff), QColor(0x2f, 0x8c, 0xe8)};
    }
    if (info.suffix() == QStringLiteral("desktop")) return application;
    static const QMimeDatabase mimes;
    // By name only: reading the content of every listed file would be slow and reads user data.
    const QMimeType type = mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    const QString name = type.name();
    if (name.startsWith(QStringLiteral("image/")))
        return {"photo.fill", QColor(0xff, 0xc8, 0x6b), QColor(0xf0, 0x8a, 0x24)};
    if (name.startsWith(QStringLiteral("audio/")))
        return {"music.note", QColor(0xff, 0x8a, 0xb4), QColor(0xe2, 0x3d, 0x74)};
    if (name.startsWith(QStringLiteral("video/"))) return {"film", QColor(0xb3, 0x9d, 0xff), QColor(0x74, 0x55, 0xe6)};
    if (type.inherits(QStringLiteral("application/x-archive")) || type.inherits(QStringLiteral("application/zip")) ||
        name.contains(QStringLiteral("compressed")) || name.contains(QStringLiteral("-tar")) ||
        name == QStringLiteral("application/x-apple-diskimage"))
        return {"archivebox", QColor(0xd9, 0xc2, 0x9b), QColor(0xa6, 0x85, 0x52)};
    if (type.inherits(QStringLiteral("text/plain")))
        return {"doc.text.fill", QColor(0xf4, 0xf6, 0xfa), QColor(0xc2, 0xc9, 0xd6)};
    return {"doc.fill", QColor(0xf4, 0xf6, 0xfa), QColor(0xc2, 0xc9, 0xd6)};
}

// A kind icon: the kind's symbol in its gradient over a soft rounded plate. Drawn once per kind;
// every path of the kind shares the image's pixels.
QImage drawKind(const KindLook& look) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    const double inset = kSide * 0.06;
    plate.addRoundedRect(QRectF(inset, inset, kSide - 2 * inset, kSide - 2 * inset), kSide * 0.22, kSide * 0.22);
    painter.fillPath(plate, QColor(255, 255, 255, 22));
    const int glyph = int(kSide * 0.72);
    const QImage symbol = SymbolImageProvider::render(QString::fromLatin1(look.symbol), glyph, look.top, look.bottom);
    painter.drawImage(QPoint((kSide - glyph) / 2, (kSide - glyph) / 2), symbol);
    return image;
}

QImage drawnIcon(const QFileInfo& info) {
    static std::mutex lock;
    static QHash<QString, QImage> kinds;
    const KindLook look = lookOf(info);
    const QString key = QString::fromLatin1(look.symbol);
    std::lock_guard guard(lock);
    auto found = kinds.constFind(key);
    if (found == kinds.cend()) found = kinds.insert(key, drawKind(look));
    return *found;
}

}  // namespace

QImage load(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && info.suffix() == QStringLiteral("app")) {
        QImage own = bundleIcon(info.filePath());
        if (!own.isNull()) return own;
    }
    if (info.isFile() && info.suffix() == QStringLiteral("desktop")) {
        QImage own = desktopEntryIcon(info.filePath());
        if (!own.isNull()) return own;
    }
    return drawnIcon(info);
}

QImage icon(const QString& path) {
    Store& cache = store();
    {
        std::lock_guard guard(cache.lock);
        const auto found = cache.icons.constFind(path);
        if (found != cache.icons.cend()) return *found;
    }
    QImage image = load(path);
    std::lock_guard guard(cache.lock);
    if (static_cast<std::size_t>(cache.icons.size()) > kLimit) cache.icons.clear();
    cache.icons.insert(path, image);
    return image;
}

std::size_t count() {
    Store& cache = store();
    std::lock_guard guard(cache.lock);
    return static_cast<std::size_t>(cache.icons.size());
}

QString source(const QString& path) {
    // Base64url keeps every path, with its slashes, spaces, "?" and "#", one opaque URL segment.
    const QByteArray key = path.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("image://fileicon/") + QString::fromLatin1(key);
}

}  // namespace IconCache

FileIconProvider::FileIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage FileIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto decoded =
        QByteArray::fromBase64Encoding(id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                          QByteArray::AbortOnBase64DecodingErrors);
    QImage image = IconCache::icon(decoded ? QString::fromUtf8(*decoded) : QString());
    if (size) *size = image.size();
    if (requestedSize.isValid() && !requestedSize.isEmpty() && requestedSize != image.size())
        return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace sorvanto
