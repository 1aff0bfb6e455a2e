#include "ui/manager/ImageFacts.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <fcntl.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "imagedecoder/ImageDecoder.h"
#include "platform/BoundedFile.h"
#include "platform/ExifDate.h"

namespace sorvanto {

namespace {

// What is read of a picture for its facts: its header and, in a JPEG, the EXIF segment (at most
// 64 KiB, near the start) with room for the colour profile and other segments before the frame.
constexpr qsizetype kHeaderBytes = qsizetype{1024} * 1024;

// The first bytes of the file open at `fd`, at most kHeaderBytes.
QByteArray header(int fd) {
    QByteArray bytes(kHeaderBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

bool isHeif(const QByteArray& head) {
    return head.size() >= 12 && std::memcmp(head.constData() + 4, "ftyp", 4) == 0 &&
           !(head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG"));
}

// The EXIF capture date in a JPEG header (or a bare EXIF block).
std::optional<std::string> exifCaptureText(const QByteArray& head) {
    const std::unique_ptr<ExifLoader, void (*)(ExifLoader*)> loader(exif_loader_new(), exif_loader_unref);
    if (!loader) return std::nullopt;
    exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(head.constData())),
                      static_cast<unsigned int>(head.size()));
    const std::unique_ptr<ExifData, void (*)(ExifData*)> exif(exif_loader_get_data(loader.get()), exif_data_unref);
    if (!exif) return std::nullopt;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    if (!entry) return std::nullopt;
    char text[64] = {};
    exif_entry_get_value(entry, text, sizeof text);
    return std::string(text);
}

}  // namespace

std::optional<Date> ImageFacts::parseExifDate(const std::string& text) { return platform::parseExifDate(text); }

ImageFacts ImageFacts::read(const std::string& path) {
    ImageFacts facts;
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size()) {
        std::string ext = path.substr(dot + 1);
        for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        facts.fileType = ext;
    }
    // Only a regular file is read, without following a link in its place or waiting on a pipe;
    // everything else tells nothing but its name.
    const platform::Descriptor descriptor = platform::BoundedFile::openRegular(path);
    if (!descriptor) return facts;
    struct statx info {};
    if (::statx(descriptor.get(), "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &info) == 0) {
        auto toDate = [](const statx_timestamp& ts) {
            return Date(std::chrono::seconds(ts.tv_sec)) +
                   std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(ts.tv_nsec));
        };
        if (info.stx_mask & STATX_MTIME) facts.modified = toDate(info.stx_mtime);
        if (info.stx_mask & STATX_BTIME) facts.created = toDate(info.stx_btime);
    }
    QByteArray head = header(descriptor.get());
    if (isHeif(head)) {
        // A HEIF's size and EXIF block may lie anywhere in the file: the picture decoder finds
        // them within its own bounds in the file already open (no picture is decoded for this).
        if (const auto decoded = ImageDecoder::decode(descriptor.get(), path, 0)) {
            const auto& properties = decoded->properties;
            if (properties.width > 0 && properties.height > 0) {
                facts.dimensions = std::to_string(properties.width) + "x" + std::to_string(properties.height);
            }
            if (properties.dateTimeOriginal) facts.captured = parseExifDate(*properties.dateTimeOriginal);
        }
        return facts;
    }
    QBuffer buffer(&head);
    if (buffer.open(QIODevice::ReadOnly)) {
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        if (size.isValid()) {
            facts.dimensions = std::to_string(size.width()) + "x" + std::to_string(size.height());
            const QImage::Format format = reader.imageFormat();
            if (format != QImage::Format_Invalid) {
                const bool gray = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ||
                                  format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
                facts.colorSpace = gray ? "Gray" : "RGB";
            }
        }
    }
    if (const auto text = exifCaptureText(head)) facts.captured = parseExifDate(*text);
    return facts;
}

}  // namespace sorvanto
