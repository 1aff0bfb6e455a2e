/*
 * Turns a path, a pixel limit and a crop flag into an upright picture without holding up the
 * thread that asks for it. The provider parses the id and queues a response on the thread pool;
 * there load() asks the cache first and on a miss calls decode(), which turns, shrinks and finally
 * crops the worker's pixels. The cache pairs a map with a recency list under one mutex, so pool
 * threads can share it.
 */
#include "ui/manager/ImageThumbnails.h"

#include <sys/stat.h>

#include <QRunnable>
#include <QThreadPool>
#include <QTransform>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <set>

#include "imagedecoder/DecoderPool.h"
#include "platform/BoundedFile.h"

namespace sorvanto::ImageThumbnails {

namespace {

// Largest file read for a thumbnail.
constexpr off_t kLargestFile = off_t{512} * 1024 * 1024;

// Only a dot after the last slash counts: "/a.b/file" gives an empty string, "/a/X.JPG" gives
// "jpg".
std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A picture read by a picture decoder worker, as a QImage turned upright.
QImage shown(const ImageDecoder::Colour& colour, int orientation) {
    if (colour.width <= 0 || colour.height <= 0 || colour.pixels.empty()) return {};
    const QImage::Format format = colour.channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // The view only borrows the buffer in colour, so the copy is what lets the picture outlive it.
    // The row length is passed because rows are packed: five RGB pixels take 15 bytes, where
    // QImage would otherwise expect 16.
    const QImage view(colour.pixels.data(), colour.width, colour.height,
                      static_cast<qsizetype>(colour.width) * colour.channels, format);
    QImage picture = view.copy();
    // The EXIF orientation: how the stored picture must be turned to stand upright.
    switch (orientation) {
        case 2:
            return picture.mirrored(true, false);
        case 3:
            return picture.mirrored(true, true);
        case 4:
            return picture.mirrored(false, true);
        // The turn comes before the flip; flipping first would give the result of case 7 instead.
        case 5:
            return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6:
            return picture.transformed(QTransform().rotate(90));
        case 7:
            return picture.transformed(QTransform().rotate(-90)).mirrored(true, false);
        case 8:
            return picture.transformed(QTransform().rotate(-90));
        default:
            return picture;
    }
}

}  // namespace

std::string cacheKey(int maxPixel, bool square, const std::string& path) {
    return std::to_string(maxPixel) + "|" + (square ? "true" : "false") + "|" + path;
}

// A 101x50 picture gives a square of side 50 at x 25, y 0.
QRect squareCrop(QSize size) {
    const int side = std::min(size.width(), size.height());
    return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

// Never enlarges, and a limit of zero or less leaves the size alone. At limit 120, 4000x3000
// becomes 120x90; 3000x10 would round to a height of 0, so each side is held to at least 1.
QSize scaledSize(QSize size, int maxPixel) {
    if (size.isEmpty() || maxPixel <= 0) return size;
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixel) return size;
    const double factor = static_cast<double>(maxPixel) / longer;
    return QSize(std::max(1, static_cast<int>(size.width() * factor + 0.5)),
                 std::max(1, static_cast<int>(size.height() * factor + 0.5)));
}

bool isImagePath(const std::string& path) {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "bmp",
                                                  "gif", "dng",  "cr2", "cr3",  "nef",  "arw", "raf",  "orf",  "rw2"};
    return extensions.count(lowerExtension(path)) > 0;
}

QImage decode(const std::string& path, int maxPixel, bool square) {
    if (path.empty()) return {};
    // A link in the file's place is not followed and a pipe is not waited on; a file larger than
    // any picture shown here is not read.
    const platform::Descriptor descriptor = platform::BoundedFile::openRegular(path);
    struct stat info {};
    if (!descriptor || ::fstat(descriptor.get(), &info) != 0 || info.st_size > kLargestFile) return {};
    // Every format is read in a decoder worker, from the descriptor checked here, under the
    // worker's memory limit and time; what comes back is no larger than asked.
    ImageDecoder::Colour colour;
    const auto decoded = DecoderPool::decodeColour(descriptor.get(), path, maxPixel, colour);
    if (!decoded || decoded->refusal != ImageDecoder::Refusal::none) return {};
    QImage picture = shown(colour, decoded->properties.orientation);
    if (picture.isNull()) return {};
    const QSize upright = scaledSize(picture.size(), maxPixel);
    if (upright != picture.size()) picture = picture.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Cropping after scaling leaves a square of the shorter scaled side: 4000x3000 at 120 ends as
    // 90x90, not 120x120.
    if (square) picture = picture.copy(squareCrop(picture.size()));
    return picture;
}

bool Cache::find(const std::string& key, QImage& image) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    // Splicing moves the list node without invalidating iterators, so the entry's stored position
    // stays right.
    order_.splice(order_.begin(), order_, it->second.position);
    image = it->second.image;
    return true;
}

void Cache::insert(const std::string& key, const QImage& image) {
    const auto size = static_cast<std::size_t>(image.sizeInBytes());
    std::lock_guard lock(mutex_);
    // The old entry goes first, so its bytes do not count against the new one; a replacement above
    // the limit therefore leaves the key absent.
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= static_cast<std::size_t>(it->second.image.sizeInBytes());
        order_.erase(it->second.position);
        entries_.erase(it);
    }
    if (size > limit_) return;
    // Evicts from the least recently used end: with a limit of 64 and 60 held, adding 10 evicts
    // until at most 54 remain.
    while (bytes_ + size > limit_ && !order_.empty()) {
        auto last = entries_.find(order_.back());
        bytes_ -= static_cast<std::size_t>(last->second.image.sizeInBytes());
        entries_.erase(last);
        order_.pop_back();
    }
    order_.push_front(key);
    entries_.emplace(key, Entry{image, order_.begin()});
    bytes_ += size;
}

std::size_t Cache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t Cache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Cache& shared() {
    static Cache cache(64u * 1024u * 1024u);
    return cache;
}

QImage load(const std::string& path, int maxPixel, bool square, Cache& cache) {
    const std::string key = cacheKey(maxPixel, square, path);
    QImage image;
    if (cache.find(key, image)) return image;
    // The cache is not locked while decoding, so two threads may decode the same key; the later
    // insert replaces the earlier.
    image = decode(path, maxPixel, square);
    if (!image.isNull()) cache.insert(key, image);
    return image;
}

namespace {

class Response : public QQuickImageResponse, public QRunnable {
public:
    Response(std::string path, int maxPixel, bool square)
        : path_(std::move(path)), maxPixel_(maxPixel), square_(square) {
        // Qt Quick still asks the response for its texture after run() has ended, so the pool must
        // not delete it.
        setAutoDelete(false);
    }
    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    void run() override {
        image_ = load(path_, maxPixel_, square_);
        emit finished();
    }

private:
    std::string path_;
    int maxPixel_;
    bool square_;
    QImage image_;
};

}  // namespace

QQuickImageResponse* Provider::requestImageResponse(const QString& id, const QSize&) {
    const auto parts = id.split(QLatin1Char('/'));
    int maxPixel = 120;
    bool square = false;
    std::string path;
    if (parts.size() >= 3) {
        maxPixel = std::clamp(parts[0].toInt(), 16, 2400);
        square = parts[1] == QLatin1String("1");
        // Taking everything from the third field on keeps unescaped slashes in the path.
        // "160/1/%2Fa%2Fb.png" gives 160, square and "/a/b.png"; with fewer than three fields the
        // path stays empty and the picture null.
        path = QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 2).toUtf8()).toStdString();
    }
    auto* response = new Response(path, maxPixel, square);
    QThreadPool::globalInstance()->start(response);
    return response;
}

}  // namespace sorvanto::ImageThumbnails
