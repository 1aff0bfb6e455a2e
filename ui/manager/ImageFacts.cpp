#include "ui/manager/ImageFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "imagedecoder/DecoderPool.h"
#include "platform/BoundedFile.h"
#include "platform/ExifDate.h"

namespace sorvanto {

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
    // The size, colour model and capture date come from a decoder worker, which reads only the
    // picture's header and EXIF block from the descriptor already open (no pixel is decoded).
    const auto decoded = DecoderPool::decode(descriptor.get(), path, 0);
    if (!decoded) return facts;
    const auto& properties = decoded->properties;
    if (properties.width > 0 && properties.height > 0) {
        facts.dimensions = std::to_string(properties.width) + "x" + std::to_string(properties.height);
        if (properties.grey) facts.colorSpace = *properties.grey ? "Gray" : "RGB";
    }
    if (properties.dateTimeOriginal) facts.captured = parseExifDate(*properties.dateTimeOriginal);
    return facts;
}

}  // namespace sorvanto
