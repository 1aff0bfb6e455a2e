#pragma once
// Downsampled pictures of image files for the manager's icons, strips and previews: decoded off
// the GUI thread from a descriptor opened without following a link or waiting on a pipe, every
// format in a picture decoder worker (imagedecoder/DecoderPool.h: its size checks, memory budget
// and limit, and time) at most the asked size, orientation applied, kept in one process-wide cache bounded in bytes,
// and served to QML through the "thumbnail" image provider:
//   image://thumbnail/<maxPixel>/<square 0|1>/<percent-encoded path>

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sorvanto::ImageThumbnails {

// "160|true|/path": one entry per file, size and crop.
std::string cacheKey(int maxPixel, bool square, const std::string& path);
// The centre square of a picture; the surplus is halved with the remainder dropped.
QRect squareCrop(QSize size);
// The size a picture of `size` is decoded at so that its longer side is at most maxPixel.
QSize scaledSize(QSize size, int maxPixel);
// Decodes a downsampled, upright picture, cropped when asked. A null image on any failure, and
// for a picture the decoder refuses (its size a lie, too many scans, too slow).
QImage decode(const std::string& path, int maxPixel, bool square);
// Whether a path names a file kind that the manager shows as a picture (by lower-cased extension).
bool isImagePath(const std::string& path);

// A least-recently-used cache of pictures bounded by their byte size. Thread-safe.
class Cache {
public:
    explicit Cache(std::size_t byteLimit) : limit_(byteLimit) {}
    bool find(const std::string& key, QImage& image);
    void insert(const std::string& key, const QImage& image);
    std::size_t bytes() const;
    std::size_t count() const;

private:
    using Order = std::list<std::string>;
    struct Entry {
        QImage image;
        Order::iterator position;
    };
    mutable std::mutex mutex_;
    std::size_t limit_;
    std::size_t bytes_ = 0;
    Order order_;  // most recent first
    std::unordered_map<std::string, Entry> entries_;
};

// The shared cache (64 MB) and a load through it; failures are not remembered.
Cache& shared();
QImage load(const std::string& path, int maxPixel, bool square, Cache& cache = shared());

// The QML image provider; decoding runs on the global thread pool.
class Provider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

}  // namespace sorvanto::ImageThumbnails
