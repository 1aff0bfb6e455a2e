#pragma once
// The EXIF date and time text "yyyy:MM:dd HH:mm:ss", read strictly as local time.

#include <optional>
#include <string>

#include "platform/Dates.h"

namespace sorvanto::platform {

// Nothing for any other shape (hyphens, missing seconds, trailing text) or an impossible date.
std::optional<Date> parseExifDate(const std::string& text);

}  // namespace sorvanto::platform
