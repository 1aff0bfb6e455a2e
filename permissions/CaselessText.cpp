#include "permissions/CaselessText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/Utf8.h"

namespace sorvanto::CaselessText {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

// The canonical caseless form: decomposed, case-folded, decomposed again.
std::optional<icu::UnicodeString> folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = nfd->normalize(value, status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString result = nfd->normalize(decomposed, status);
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

}  // namespace

bool equal(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return equalASCII(a, b);
    if (!isValidUtf8(a) || !isValidUtf8(b)) return equalASCII(a, b);
    const auto fa = folded(a);
    const auto fb = folded(b);
    if (!fa || !fb) return equalASCII(a, b);
    return *fa == *fb;
}

bool endsWith(std::string_view text, std::string_view asciiSuffix) {
    // Characters before the last few bytes cannot change how those bytes fold, so plain ASCII
    // at the end settles it.
    const std::size_t n = asciiSuffix.size();
    if (text.size() >= n && isASCII(text.substr(text.size() - n))) {
        return equalASCII(text.substr(text.size() - n), asciiSuffix);
    }
    if (isASCII(text) || !isValidUtf8(text)) return false;
    const auto value = folded(text);
    if (!value) return false;
    const icu::UnicodeString suffix =
        icu::UnicodeString::fromUTF8(icu::StringPiece(asciiSuffix.data(), static_cast<int32_t>(asciiSuffix.size())));
    return value->endsWith(suffix);
}

std::optional<std::size_t> matchPrefix(std::string_view path, std::string_view prefix) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < prefix.size()) {
        if (prefix[j] == '/') {
            if (i < path.size() && path[i] == '/') {
                ++i;
                ++j;
                continue;
            }
            return std::nullopt;
        }
        std::size_t prefixEnd = prefix.find('/', j);
        if (prefixEnd == std::string_view::npos) prefixEnd = prefix.size();
        std::size_t pathEnd = path.find('/', i);
        if (pathEnd == std::string_view::npos) pathEnd = path.size();
        if (!equal(path.substr(i, pathEnd - i), prefix.substr(j, prefixEnd - j))) return std::nullopt;
        i = pathEnd;
        j = prefixEnd;
    }
    return i;
}

std::string lowercased(std::string_view text) {
    if (isASCII(text) || !isValidUtf8(text)) {
        std::string result(text);
        for (char& c : result) c = lowerASCII(c);
        return result;
    }
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value.toLower(icu::Locale::getRoot());
    std::string result;
    value.toUTF8String(result);
    return result;
}

}  // namespace sorvanto::CaselessText
