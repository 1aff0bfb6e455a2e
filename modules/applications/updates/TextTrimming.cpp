/*
 * Trims UTF-8 text by code point, using one shared two-ended scan that takes the set of characters
 * to drop as a predicate. The result is a view into the caller's text, so that text must outlive
 * it.
 */
#include "modules/applications/updates/TextTrimming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace sorvanto::TextTrimming {

namespace {

bool isSpace(UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isNewline(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

template <typename Trimmed>
std::string_view trimming(std::string_view text, Trimmed trimmed) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // A negative c marks an ill-formed sequence, which ends the scan.
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    std::int32_t end = length;
    // Stopping at start makes an all-white text come out empty. With spaces only, " a \n" becomes
    // "a \n", since the line feed halts this loop at once.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trimmingSpaces(std::string_view text) { return trimming(text, isSpace); }

std::string_view trimmingSpacesAndNewlines(std::string_view text) {
    return trimming(text, [](UChar32 c) { return isSpace(c) || isNewline(c); });
}

std::size_t newlineLengthAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto next = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), c);
    // U+2028 gives 3 and a line feed 1; CR LF takes two calls.
    return c >= 0 && isNewline(c) ? static_cast<std::size_t>(next) - at : 0;
}

}  // namespace sorvanto::TextTrimming
