#pragma once
// What the manager tells about an image file: its dates, type, capture time, pixel size and
// colour model. Reads the file system and the start of the file; call it off the GUI thread.
// Never fails: whatever cannot be read stays absent. A link or anything but a regular file in the
// file's place tells only its name's type.

#include <optional>
#include <string>

#include "platform/Dates.h"

namespace sorvanto {

struct ImageFacts {
    std::optional<Date> modified;
    std::optional<Date> created;
    std::optional<std::string> fileType;    // the extension in upper case
    std::optional<Date> captured;           // Exif original date and time, in local time
    std::optional<std::string> dimensions;  // "4032x3024", stored orientation
    std::optional<std::string> colorSpace;  // "RGB", "Gray", ...

    static ImageFacts read(const std::string& path);
    // "2023:07:14 18:02:11" in the local time zone; none for malformed text.
    static std::optional<Date> parseExifDate(const std::string& text);
};

}  // namespace sorvanto
