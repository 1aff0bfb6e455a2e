/*
 * Compares texts and counts their visible characters through ICU, by rules that do not depend on
 * the user's language. Valid UTF-8 is composed to NFC first, so an accented letter written as one
 * code point equals the same letter written with a combining mark. Invalid UTF-8 falls back to
 * plain bytes. Both comparisons return -1, 0 or 1.
 */
#include "modules/clutter/TextOrder.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvanto::TextOrder {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool isValidUTF8(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        // U8_NEXT moves the position on and yields a negative value for an ill-formed sequence,
        // which ends the check.
        if (c < 0) return false;
    }
    return true;
}

// The instance belongs to ICU and must not be deleted by callers.
const icu::Normalizer2* composer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? nfc : nullptr;
}

// The code points of the composed form; nothing usable for invalid text.
std::vector<UChar32> composedCodePoints(std::string_view text, bool folded = false) {
    std::vector<UChar32> points;
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // If the normalizer is unavailable or fails, the text goes on uncomposed instead of being
    // lost.
    if (const auto* nfc = composer()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString composed = nfc->normalize(unicode, status);
        if (U_SUCCESS(status)) unicode = composed;
    }
    if (folded) unicode.foldCase(U_FOLD_CASE_DEFAULT);
    points.reserve(static_cast<std::size_t>(unicode.length()));
    for (std::int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        points.push_back(c);
        // A code point outside the basic plane takes two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(c);
    }
    return points;
}

int compareBytes(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isDigit(UChar32 c) { return c >= '0' && c <= '9'; }

}  // namespace

int compareUnicode(std::string_view a, std::string_view b) {
    // Up to the first difference the texts are equal; only what follows can need composing.
    std::size_t shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
    // Back up to the start of the character the difference is in, and to a base character
    // before it, so that a combining mark after the shared part still composes with it.
    while (shared > 0 && (static_cast<unsigned char>(a[shared - 1]) >= 0x80)) --shared;
    if (shared > 0) --shared;
    a.remove_prefix(shared);
    b.remove_prefix(shared);
    // Composing leaves ASCII unchanged, and its byte order is its code point order, so plain ASCII
    // remainders skip ICU. If either side is invalid, both are compared as bytes, so that like is
    // measured against like.
    if ((isASCII(a) && isASCII(b)) || !isValidUTF8(a) || !isValidUTF8(b)) return compareBytes(a, b);
    const auto left = composedCodePoints(a);
    const auto right = composedCodePoints(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

// Ignores case and compares runs of ASCII digits by value: "IMG_9" comes before "img_10". A result
// of 0 does not mean identical texts, as "a007" and "A7" also give 0.
int compareCaselessNumeric(std::string_view a, std::string_view b) {
    std::vector<UChar32> left;
    std::vector<UChar32> right;
    if (isValidUTF8(a) && isValidUTF8(b)) {
        left = composedCodePoints(a, true);
        right = composedCodePoints(b, true);
    } else {
        // Without valid UTF-8, each byte is folded as if it were a code point of its own.
        for (unsigned char c : a) left.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        for (unsigned char c : b) right.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            std::size_t endLeft = i;
            while (endLeft < left.size() && isDigit(left[endLeft])) ++endLeft;
            std::size_t endRight = j;
            while (endRight < right.size() && isDigit(right[endRight])) ++endRight;
            // Leading zeros are skipped, but the last digit stays, so "000" is compared as "0".
            std::size_t startLeft = i;
            while (startLeft + 1 < endLeft && left[startLeft] == '0') ++startLeft;
            std::size_t startRight = j;
            while (startRight + 1 < endRight && right[startRight] == '0') ++startRight;
            const std::size_t lengthLeft = endLeft - startLeft;
            const std::size_t lengthRight = endRight - startRight;
            // With the zeros gone, the longer run is the larger number. Digits are never turned
            // into an integer, so runs of any length compare without overflow.
            if (lengthLeft != lengthRight) return lengthLeft < lengthRight ? -1 : 1;
            for (std::size_t k = 0; k < lengthLeft; ++k) {
                if (left[startLeft + k] != right[startRight + k])
                    return left[startLeft + k] < right[startRight + k] ? -1 : 1;
            }
            i = endLeft;
            j = endRight;
            continue;
        }
        if (left[i] != right[j]) return left[i] < right[j] ? -1 : 1;
        ++i;
        ++j;
    }
    const bool leftDone = i >= left.size();
    const bool rightDone = j >= right.size();
    if (leftDone && rightDone) return 0;
    // When one text is used up first, it sorts before the longer one.
    return leftDone ? -1 : 1;
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        // "\r\n" is one cluster; every other ASCII character is its own.
        std::size_t count = text.size();
        // Written as i + 1 < size because size() - 1 would wrap around for empty text. "a\r\nb"
        // has 4 bytes and one such pair, so it counts 3.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') --count;
        }
        return count;
    }
    if (!isValidUTF8(text)) return text.size();
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the count falls back to code points, which can be higher because
    // combining marks then count separately.
    if (U_FAILURE(status) || !breaks) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    // Each call to next() gives the end of one cluster; the boundary at 0 is not returned, so the
    // number of steps is the number of clusters.
    for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

}  // namespace sorvanto::TextOrder
