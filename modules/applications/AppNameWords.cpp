#include "modules/applications/AppNameWords.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <set>

#include "permissions/CaselessText.h"

namespace sorvanto::AppNameWords {

namespace {

enum class CharacterClass { wordPart, mark, separator };

CharacterClass classify(UChar32 c) {
    if (c < 0) return CharacterClass::separator;  // an invalid byte
    if (c < 0x80) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alnum ? CharacterClass::wordPart : CharacterClass::separator;
    }
    const std::uint32_t mask = U_GET_GC_MASK(c);
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) return CharacterClass::wordPart;
    // A combining mark belongs to the character before it ("e" + U+0301 is one letter).
    if (mask & U_GC_M_MASK) return CharacterClass::mark;
    return CharacterClass::separator;
}

// The number of characters of UTF-8 text, a combining mark counting with the character before.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    bool first = true;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        if (first || classify(c) != CharacterClass::mark) ++count;
        first = false;
    }
    return count;
}

const icu::RegexPattern* versionSuffixPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(^[\s._-]*(v|version[\s._-]*)?[0-9]+([._][0-9]+)*[a-z]?$|^\s*\([0-9]+\)$)"),
            0, parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

}  // namespace

std::vector<std::string> words(std::string_view name) {
    const std::string lower = CaselessText::lowercased(name);
    std::vector<std::string> result;
    std::string current;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(lower.size());
    bool previousKept = false;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c;
        U8_NEXT(lower.data(), offset, length, c);
        CharacterClass kind = classify(c);
        if (kind == CharacterClass::mark) kind = previousKept ? CharacterClass::wordPart : CharacterClass::separator;
        if (kind == CharacterClass::wordPart) {
            current.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
            previousKept = true;
        } else {
            if (!current.empty()) result.push_back(std::move(current));
            current.clear();
            previousKept = false;
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

bool looksLikeIdentifier(std::string_view name) {
    if (name.find(' ') != std::string_view::npos) return false;
    return std::count(name.begin(), name.end(), '.') >= 2;
}

bool isVersionedVariant(std::string_view candidate, std::string_view appName) {
    const std::string lowerCandidate = CaselessText::lowercased(candidate);
    const std::string lowerName = CaselessText::lowercased(appName);
    if (characterCount(lowerCandidate) <= characterCount(lowerName)) return false;
    if (lowerCandidate.compare(0, lowerName.size(), lowerName) != 0) return false;
    const std::string rest = lowerCandidate.substr(lowerName.size());

    const icu::RegexPattern* pattern = versionSuffixPattern();
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(rest);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

bool matches(std::string_view candidate, const std::vector<std::string>& appWords, std::string_view appName) {
    if (appWords.empty()) return false;
    if (looksLikeIdentifier(candidate) || isVersionedVariant(candidate, appName)) return false;
    if (CaselessText::lowercased(candidate) == CaselessText::lowercased(appName)) return false;
    const auto candidateWords = words(candidate);
    const std::set<std::string> available(candidateWords.begin(), candidateWords.end());
    if (available.empty()) return false;
    return std::all_of(appWords.begin(), appWords.end(),
                       [&](const std::string& word) { return available.count(word) > 0; });
}

}  // namespace sorvanto::AppNameWords
