#include "platform/ExifDate.h"

#include <cstdio>

#include "platform/CalendarDate.h"

namespace sorvanto::platform {

std::optional<Date> parseExifDate(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' ||
        std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1) return std::nullopt;
    return CalendarDate::fromLocalFields(y, mo, d, h, mi, s == 60 ? 59 : s);
}

}  // namespace sorvanto::platform
