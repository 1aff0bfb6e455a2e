/*
 * Strips white space and line breaks from both ends of UTF-8 text, decoding whole characters
 * forward and then backward. It returns a view into the caller's text, which must stay alive as
 * long as the view.
 */
#include "modules/applications/updates/UpdateText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace sorvanto::UpdateText {

namespace {

// Malformed bytes decode to a negative value, so they count as content and stop either loop.
bool isTrimmed(UChar32 c) {
    return c >= 0 && (u_charType(c) == U_SPACE_SEPARATOR || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 ||
                      c == 0x2028 || c == 0x2029);
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!isTrimmed(c)) break;
        start = next;
    }
    std::int32_t end = length;
    // Bounded by start, so all-white text gives an empty view.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (!isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace sorvanto::UpdateText
