/*
 * Reduces the text of a start-page or search setting to a bare lower-case host name. The text is
 * decoded to UTF-16 and cut down in place: ends trimmed, scheme dropped, path or query cut off,
 * user info and port removed, then what remains is checked character by character. The order
 * matters, since each cut searches what the earlier ones left.
 */
#include "modules/protection/collectors/ThreatSettings.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace sorvanto::ThreatHomepages {

namespace {

bool isTrimmed(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::optional<std::string> host(std::string_view text) {
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    // White space and line breaks at both ends.
    int32_t begin = 0;
    int32_t end = value.length();
    while (begin < end && isTrimmed(value.char32At(begin))) begin = value.moveIndex32(begin, 1);
    while (end > begin && isTrimmed(value.char32At(value.moveIndex32(end, -1)))) end = value.moveIndex32(end, -1);
    value = icu::UnicodeString(value, begin, end - begin);

    if (const int32_t scheme = value.indexOf(u"://"); scheme >= 0) value.remove(0, scheme + 3);
    int32_t cut = value.length();
    for (const char16_t stop : {u'/', u'?', u'#', u'{'}) {
        const int32_t at = value.indexOf(stop);
        if (at >= 0 && at < cut) cut = at;
    }
    value.truncate(cut);
    // Done after the cut above, so an @ in a path or query is not taken for the end of user info.
    if (const int32_t at = value.lastIndexOf(u'@'); at >= 0) value.remove(0, at + 1);
    // A bracketed IPv6 address has colons of its own, so nothing is cut there: [::1]:80 keeps its
    // port.
    if (value.indexOf(u']') < 0) {
        if (const int32_t colon = value.lastIndexOf(u':'); colon >= 0) value.truncate(colon);
    }
    value.toLower(icu::Locale::getRoot());
    if (value.isEmpty()) return std::nullopt;
    for (int32_t i = 0; i < value.length(); i = value.moveIndex32(i, 1)) {
        const UChar32 c = value.char32At(i);
        // Letters, and digits of any script (anything with a numeric value).
        if (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) continue;
        if (c == '.' || c == '-' || c == '_' || c == '[' || c == ']' || c == ':') continue;
        return std::nullopt;
    }
    std::string out;
    value.toUTF8String(out);
    return out;
}

}  // namespace sorvanto::ThreatHomepages
