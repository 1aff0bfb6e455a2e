#include "ui/manager/ImageFacts.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <libexif/exif-data.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/ExifDate.h"

namespace sorvanto {

std::optional<Date> ImageFacts::parseExifDate(const std::string& text) { return platform::parseExifDate(text); }

ImageFacts ImageFacts::read(const std::string& path) {
    ImageFacts facts;
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) == 0) {
        auto toDate = [](const statx_timestamp& ts) {
            return Date(std::chrono::seconds(ts.tv_sec)) +
                   std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(ts.tv_nsec));
        };
        if (info.stx_mask & STATX_MTIME) facts.modified = toDate(info.stx_mtime);
        if (info.stx_mask & STATX_BTIME) facts.created = toDate(info.stx_btime);
    }
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size()) {
        std::string ext = path.substr(dot + 1);
        for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        facts.fileType = ext;
    }
    QImageReader reader(QString::fromStdString(path));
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
    if (ExifData* exif = exif_data_new_from_file(path.c_str())) {
        if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
            char text[64] = {};
            exif_entry_get_value(entry, text, sizeof text);
            facts.captured = parseExifDate(text);
        }
        exif_data_unref(exif);
    }
    return facts;
}

}  // namespace sorvanto
