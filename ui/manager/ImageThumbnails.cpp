#include "ui/manager/ImageThumbnails.h"

#include <QImageReader>
#include <QRunnable>
#include <QThreadPool>
#include <QUrl>

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace sorvanto::ImageThumbnails {

namespace {

// Largest decoded picture allowed, in megabytes (a hostile file cannot ask for more).
constexpr int kAllocationLimitMB = 256;

std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

QImage decodeHeif(const std::string& path, int maxPixel) {
    heif_context* context = heif_context_alloc();
    if (!context) return {};
    QImage result;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        const int width = heif_image_handle_get_width(handle);
        const int height = heif_image_handle_get_height(handle);
        if (width > 0 && height > 0 &&
            static_cast<long long>(width) * height * 4 <= kAllocationLimitMB * 1024LL * 1024LL &&
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                heif_error_Ok) {
            int stride = 0;
            const uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int w = heif_image_get_width(image, heif_channel_interleaved);
            const int h = heif_image_get_height(image, heif_channel_interleaved);
            if (data && w > 0 && h > 0) {
                // libheif applies the file's rotation and mirroring while decoding.
                QImage full(data, w, h, stride, QImage::Format_RGBA8888);
                const QSize target = scaledSize(full.size(), maxPixel);
                result = full.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy();
            }
        }
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

}  // namespace

std::string cacheKey(int maxPixel, bool square, const std::string& path) {
    return std::to_string(maxPixel) + "|" + (square ? "true" : "false") + "|" + path;
}

QRect squareCrop(QSize size) {
    const int side = std::min(size.width(), size.height());
    return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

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
    QImage picture;
    const std::string ext = lowerExtension(path);
    if (ext == "heic" || ext == "heif") {
        picture = decodeHeif(path, maxPixel);
    } else {
        QImageReader::setAllocationLimit(kAllocationLimitMB);
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        if (stored.isValid()) {
            // Orientation swaps the sides after decoding; the longer side bounds both ways.
            reader.setScaledSize(scaledSize(stored, maxPixel));
        }
        picture = reader.read();
        if (!picture.isNull()) {
            const QSize upright = scaledSize(picture.size(), maxPixel);
            if (upright != picture.size())
                picture = picture.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (picture.isNull()) return {};
    if (square) picture = picture.copy(squareCrop(picture.size()));
    return picture;
}

bool Cache::find(const std::string& key, QImage& image) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    order_.splice(order_.begin(), order_, it->second.position);
    image = it->second.image;
    return true;
}

void Cache::insert(const std::string& key, const QImage& image) {
    const auto size = static_cast<std::size_t>(image.sizeInBytes());
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= static_cast<std::size_t>(it->second.image.sizeInBytes());
        order_.erase(it->second.position);
        entries_.erase(it);
    }
    if (size > limit_) return;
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
    image = decode(path, maxPixel, square);
    if (!image.isNull()) cache.insert(key, image);
    return image;
}

namespace {

class Response : public QQuickImageResponse, public QRunnable {
public:
    Response(std::string path, int maxPixel, bool square)
        : path_(std::move(path)), maxPixel_(maxPixel), square_(square) {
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
        path = QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 2).toUtf8()).toStdString();
    }
    auto* response = new Response(path, maxPixel, square);
    QThreadPool::globalInstance()->start(response);
    return response;
}

}  // namespace sorvanto::ImageThumbnails
