#pragma once
// The file icon of a path, as the file manager would show it, cached by path for the life of the
// process: drawing the icon of a path again costs one lookup instead of reading a bundle or the
// MIME database. The cache is emptied at once when a miss finds it holding more than 2000 icons;
// there is no order of use to keep.
//
// An application bundle shows the icon named by its Info.plist, an application's desktop entry
// (a running application known by its entry has the entry as its path) the icon its Icon names;
// every other path gets an icon drawn for its kind (folder, image, audio, video, archive, text, other document). Always
// returns an image, also for a path that does not exist.
//
// QML reaches it through image://fileicon/<key>, where the key comes from Kit.fileIcon(path).

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <cstddef>

namespace sorvanto {

namespace IconCache {

// Side of the icons in pixels; views scale them to their frame.
inline constexpr int kSide = 128;
// A miss that finds more icons than this empties the cache before storing its own.
inline constexpr std::size_t kLimit = 2000;

// The icon for exactly this path string (no normalisation: "/a" and "/a/" are two entries).
QImage icon(const QString& path);

// How many icons the cache holds now.
std::size_t count();

// The icon without the cache, as the cache would store it.
QImage load(const QString& path);

// The image source of the icon of `path` for QML.
QString source(const QString& path);

}  // namespace IconCache

// Serves IconCache to QML images under "fileicon".
class FileIconProvider : public QQuickImageProvider {
public:
    FileIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace sorvanto
