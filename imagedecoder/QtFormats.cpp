// The formats read through Qt's image readers (TIFF, WebP, GIF, BMP, raw files' TIFF previews):
// the bytes come from the descriptor the caller checked, into memory, so that the readers never
// open anything themselves. Qt's readers need no application object: QImage and the format
// plugins live in the GUI library but draw nothing.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>

#include <libexif/exif-loader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "imagedecoder/ImageDecoder.h"
#include "imagedecoder/ImageDecoderLog.h"

namespace sorvanto::ImageDecoder {

namespace {

// What is read of a file for its properties alone: its header and, where the format keeps one
// near the start, its EXIF block.
constexpr std::size_t kReaderHeaderBytes = std::size_t{1024} * 1024;

// The first `limit` bytes of the file open at `fd` (one more tells that there are more).
bool readerBytes(int fd, std::size_t limit, QByteArray& into) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return false;
    const auto want = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit + 1);
    into.resize(static_cast<qsizetype>(want));
    qsizetype got = 0;
    while (got < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + got, static_cast<std::size_t>(into.size() - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += n;
    }
    into.truncate(got);
    return true;
}

// The EXIF orientation (1 to 8) of a reader's transformation.
int readerOrientation(QImageIOHandler::Transformations transformation) {
    switch (static_cast<int>(transformation)) {
        case QImageIOHandler::TransformationMirror:
            return 2;
        case QImageIOHandler::TransformationRotate180:
            return 3;
        case QImageIOHandler::TransformationFlip:
            return 4;
        case QImageIOHandler::TransformationFlipAndRotate90:
            return 5;
        case QImageIOHandler::TransformationRotate90:
            return 6;
        case QImageIOHandler::TransformationMirrorAndRotate90:
            return 7;
        case QImageIOHandler::TransformationRotate270:
            return 8;
        default:
            return 1;
    }
}

// A share of the decode budget held for one read.
class ReaderReservation {
public:
    ReaderReservation(const Limits& limits, std::size_t bytes)
        : budget_(limits.budget ? *limits.budget : DecodeBudget::shared()), bytes_(bytes) {
        budget_.acquire(bytes_);
    }
    ~ReaderReservation() { budget_.release(bytes_); }
    ReaderReservation(const ReaderReservation&) = delete;
    ReaderReservation& operator=(const ReaderReservation&) = delete;

private:
    DecodeBudget& budget_;
    std::size_t bytes_;
};

QSize readerScaled(QSize size, int maxPixelSize) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixelSize) return size;
    const double factor = static_cast<double>(maxPixelSize) / longer;
    return QSize(std::max(1, static_cast<int>(size.width() * factor + 0.5)),
                 std::max(1, static_cast<int>(size.height() * factor + 0.5)));
}

}  // namespace

std::optional<Decoded> decodeWithReaders(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                         const Limits& limits) {
    picture = Colour{};
    // The codecs' own formats are never left to a reader without their bounds.
    if (readsFormat(fd)) return std::nullopt;
    QByteArray bytes;
    const std::size_t bound = maxPixelSize > 0 ? kMaxReaderFile : kReaderHeaderBytes;
    if (!readerBytes(fd, bound, bytes)) return std::nullopt;
    if (static_cast<std::size_t>(bytes.size()) > bound) {
        if (maxPixelSize > 0) {
            logging::info(logging::imagedecoder, "not read as a picture: {}: larger than {} MiB", name,
                          kMaxReaderFile / (1024 * 1024));
            return std::nullopt;
        }
        bytes.truncate(static_cast<qsizetype>(bound));
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    // The readers' own bound on any picture they allocate, in MiB.
    QImageReader::setAllocationLimit(static_cast<int>(limits.memoryPerDecode / (1024 * 1024)));
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format.isEmpty() || format == "jpeg" || format == "jpg" || format == "png" || format == "heic" ||
        format == "heif") {
        return std::nullopt;
    }
    Decoded decoded;
    const QSize stored = reader.size();
    if (stored.isValid()) {
        decoded.properties.width = stored.width();
        decoded.properties.height = stored.height();
    }
    {
        const std::unique_ptr<ExifLoader, void (*)(ExifLoader*)> loader(exif_loader_new(), exif_loader_unref);
        if (loader) {
            exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(bytes.data()),
                              static_cast<unsigned int>(std::min<qsizetype>(bytes.size(), kReaderHeaderBytes)));
            const unsigned char* block = nullptr;
            unsigned int length = 0;
            exif_loader_get_buf(loader.get(), &block, &length);
            if (block && length > 0) readExif(block, length, decoded.properties);
        }
    }
    if (decoded.properties.orientation == 1)
        decoded.properties.orientation = readerOrientation(reader.transformation());
    const QImage::Format model = reader.imageFormat();
    const bool grey = model == QImage::Format_Grayscale8 || model == QImage::Format_Grayscale16 ||
                      model == QImage::Format_Mono || model == QImage::Format_MonoLSB;
    const bool transparent =
        model != QImage::Format_Invalid && QImage::toPixelFormat(model).alphaUsage() == QPixelFormat::UsesAlpha;
    if (model != QImage::Format_Invalid) decoded.properties.grey = grey;
    if (maxPixelSize <= 0) {
        picture.channels = grey ? 1 : transparent ? 4 : 3;
        return decoded;
    }
    if (!stored.isValid()) {
        decoded.refusal = Refusal::unknownSize;
    } else if (static_cast<std::uint64_t>(stored.width()) * static_cast<std::uint64_t>(stored.height()) >
               limits.maxPixels) {
        decoded.refusal = Refusal::tooManyPixels;
    }
    const QSize scaled = stored.isValid() ? readerScaled(stored, maxPixelSize) : QSize();
    // A reader that cannot scale as it reads makes the whole picture first (four bytes a pixel),
    // then the scaled one; the file's bytes are held beside them.
    const std::uint64_t memory =
        decoded.refusal != Refusal::none
            ? 0
            : (static_cast<std::uint64_t>(stored.width()) * static_cast<std::uint64_t>(stored.height()) +
               static_cast<std::uint64_t>(scaled.width()) * static_cast<std::uint64_t>(scaled.height()) * 2) *
                      4 +
                  static_cast<std::uint64_t>(bytes.size());
    if (decoded.refusal == Refusal::none && memory > limits.memoryPerDecode) decoded.refusal = Refusal::tooMuchMemory;
    if (decoded.refusal != Refusal::none) {
        logging::info(logging::imagedecoder, "not shown as a picture: {} ({} x {}): {}", name, decoded.properties.width,
                      decoded.properties.height, refusalText(decoded.refusal, limits));
        return decoded;
    }
    const ReaderReservation reservation(limits, static_cast<std::size_t>(memory));
    reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull()) {
        logging::debug(logging::imagedecoder, "a picture could not be read: {}: {}", name,
                       reader.errorString().toStdString());
        return decoded;
    }
    if (image.width() > scaled.width() || image.height() > scaled.height()) {
        // Not the picture its header described.
        decoded.refusal = Refusal::notAsPlanned;
        return decoded;
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    picture.width = image.width();
    picture.height = image.height();
    picture.channels = 4;
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    picture.pixels.resize(rowBytes * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(image.constScanLine(y), rowBytes, picture.pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    }
    return decoded;
}

}  // namespace sorvanto::ImageDecoder
