/*
 * Orders two version strings by cutting each into numbers, words and periods and comparing the two
 * lists part by part. compare calls parts for both sides; parts repairs and trims the text and
 * feeds it one user-perceived character at a time to a Tokenizer, which gathers runs. The first
 * differing pair decides through compareParts, and when one list is a prefix of the other,
 * longerAgainstShorter judges the tail. Pure ASCII text takes shorter paths that need no ICU
 * calls.
 */
#include "modules/applications/updates/VersionCompare.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "modules/applications/updates/TextTrimming.h"
#include "platform/Utf8.h"

namespace sorvanto::VersionCompare {

namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

enum class Kind { digit, word };

// Builds the parts from user-perceived characters handed over one at a time.
class Tokenizer {
public:
    // A period closes the running part and stands alone, while any other character extends the run
    // or starts a new one when its kind changes. "1.2b3" becomes number 1, period, number 2, word
    // b, number 3.
    void character(std::string_view character) {
        if (character == ".") {
            close();
            parts_.emplace_back(std::in_place_type<Parts::Period>);
            return;
        }
        const Kind kind =
            character.size() == 1 && character[0] >= '0' && character[0] <= '9' ? Kind::digit : Kind::word;
        // The old run has to be closed before kind_ changes, because close reads kind_ to choose
        // between Number and Word.
        if (!run_.empty() && kind != kind_) close();
        kind_ = kind;
        run_.append(character);
    }

    std::vector<Part> finish() {
        // The last run has no following character to close it, so without this call "1.2" would
        // lose its 2. The parts are then moved out, so a tokenizer serves one string.
        close();
        return std::move(parts_);
    }

private:
    void close() {
        // Keeps empty numbers and words out of the list: "1..2" gives two periods in a row with
        // nothing between them.
        if (run_.empty()) return;
        if (kind_ == Kind::digit) {
            parts_.emplace_back(Parts::Number{std::move(run_)});
        } else {
            parts_.emplace_back(Parts::Word{std::move(run_)});
        }
        // A moved-from string has unspecified contents, so it is cleared before the next run is
        // appended.
        run_.clear();
    }

    std::vector<Part> parts_;
    std::string run_;
    Kind kind_ = Kind::word;
};

// number above period above word.
int rank(const Part& part) {
    // This order differs from the variant's index order, so index() cannot stand in for it. It
    // makes "1b" older than "1.2", since at the second part a word meets a period.
    if (std::holds_alternative<Parts::Number>(part)) return 2;
    if (std::holds_alternative<Parts::Period>(part)) return 1;
    return 0;
}

// Only the sign counts, because std::string_view::compare may return any negative or positive int.
Result fromOrder(int order) { return order < 0 ? Result::ascending : order > 0 ? Result::descending : Result::same; }

// Relies on the enumerators being -1, 0 and 1.
Result negated(Result result) { return fromOrder(-static_cast<int>(result)); }

Result compareNumbers(std::string_view left, std::string_view right) {
    const auto significant = [](std::string_view text) {
        const auto first = text.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : text.substr(first);
    };
    // Once leading zeros are gone, a longer run is the larger number, and runs of equal length
    // order as text just as they do by value. "007" against "10" becomes "7" against "10" and is
    // ascending; "0" and "000" both become empty and are the same.
    left = significant(left);
    right = significant(right);
    if (left.size() != right.size()) return left.size() < right.size() ? Result::ascending : Result::descending;
    return fromOrder(left.compare(right));
}

// The caseless, canonically decomposed form of a word.
icu::UnicodeString folded(std::string_view text) {
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        value.foldCase(U_FOLD_CASE_DEFAULT);
        return value;
    }
    icu::UnicodeString decomposed = nfd->normalize(value, status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    // Case folding can leave text that is no longer decomposed, so it is normalized a second time.
    // Otherwise canonically equal words could still differ by code point.
    icu::UnicodeString result = nfd->normalize(decomposed, status);
    return U_SUCCESS(status) ? result : decomposed;
}

// Compares the decimal digit runs starting at `i` and `j` by value and moves past them.
int compareDigitRuns(const icu::UnicodeString& a, std::int32_t& i, const icu::UnicodeString& b, std::int32_t& j) {
    const auto run = [](const icu::UnicodeString& text, std::int32_t& at) {
        std::vector<int> digits;
        while (at < text.length()) {
            const UChar32 c = text.char32At(at);
            const int value = u_charDigitValue(c);
            if (value < 0) break;
            // Leading zeros are skipped so that the count of digits can be compared before the
            // digits themselves.
            if (!(digits.empty() && value == 0)) digits.push_back(value);
            at = text.moveIndex32(at, 1);
        }
        return digits;
    };
    const std::vector<int> left = run(a, i);
    // Both runs are read to their end before anything is compared, so on a tie i and j already
    // stand behind the digits and the caller can go on from there.
    const std::vector<int> right = run(b, j);
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    for (std::size_t k = 0; k < left.size(); ++k) {
        if (left[k] != right[k]) return left[k] < right[k] ? -1 : 1;
    }
    return 0;
}

// Case-insensitive, numeric, without a locale: caseless code points in order, and runs of
// decimal digits (of any script; ASCII digits never reach a word) by their value.
Result compareWords(std::string_view left, std::string_view right) {
    // For ASCII, folding only changes A to Z and decomposition changes nothing, so bytes can be
    // compared directly. If one word is the start of the other, the shorter is older: "b" comes
    // before "beta".
    if (isAscii(left) && isAscii(right)) {
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t k = 0; k < n; ++k) {
            const auto lower = [](char c) {
                return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            };
            const unsigned char a = lower(left[k]);
            const unsigned char b = lower(right[k]);
            if (a != b) return a < b ? Result::ascending : Result::descending;
        }
        return fromOrder(left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0);
    }
    const icu::UnicodeString a = folded(left);
    const icu::UnicodeString b = folded(right);
    std::int32_t i = 0;
    std::int32_t j = 0;
    while (i < a.length() && j < b.length()) {
        const UChar32 ca = a.char32At(i);
        const UChar32 cb = b.char32At(j);
        // Values are compared only when both sides stand at a digit; a digit against a letter is
        // decided by code point below.
        if (u_charDigitValue(ca) >= 0 && u_charDigitValue(cb) >= 0) {
            const int order = compareDigitRuns(a, i, b, j);
            if (order != 0) return fromOrder(order);
            continue;
        }
        if (ca != cb) return ca < cb ? Result::ascending : Result::descending;
        i = a.moveIndex32(i, 1);
        j = b.moveIndex32(j, 1);
    }
    // The loop ends when at least one side is used up, so equal flags mean that both are, and
    // otherwise the side with text left is newer.
    const bool leftLeft = i < a.length();
    const bool rightLeft = j < b.length();
    return fromOrder(leftLeft == rightLeft ? 0 : leftLeft ? 1 : -1);
}

Result compareParts(const Part& left, const Part& right) {
    if (left.index() != right.index()) return rank(left) < rank(right) ? Result::ascending : Result::descending;
    if (const auto* number = std::get_if<Parts::Number>(&left)) {
        return compareNumbers(number->text, std::get<Parts::Number>(right).text);
    }
    if (const auto* word = std::get_if<Parts::Word>(&left)) {
        return compareWords(word->text, std::get<Parts::Word>(right).text);
    }
    return Result::same;
}

// How the longer list compares with the shorter one, from its first extra part on.
Result longerAgainstShorter(const std::vector<Part>& longer, std::size_t from) {
    // Only the first extra part can mark a pre-release. "1.2b3" is older than "1.2", but "1.2.b"
    // is newer, because its tail starts with a period and the word is met in the loop. The caller
    // must pass a `from` inside the list.
    if (std::holds_alternative<Parts::Word>(longer[from])) return Result::ascending;
    for (std::size_t k = from; k < longer.size(); ++k) {
        const Part& part = longer[k];
        if (std::holds_alternative<Parts::Period>(part)) continue;
        if (const auto* number = std::get_if<Parts::Number>(&part)) {
            if (number->text.find_first_not_of('0') == std::string::npos) continue;
        }
        return Result::descending;
    }
    return Result::same;
}

}  // namespace

std::vector<Part> parts(std::string_view version) {
    // Owns the repaired bytes that version and text point into, so it has to live until the
    // tokenizer has copied them.
    std::optional<std::string> repaired;
    if (!isValidUtf8(version)) {
        repaired = repairUtf8(version);
        version = *repaired;
    }
    const std::string_view text = TextTrimming::trimmingSpacesAndNewlines(version);
    Tokenizer tokenizer;
    if (isAscii(text)) {
        // Every ASCII character is one user-perceived character, except a carriage return
        // followed by a line feed, and both of those are word characters anyway.
        for (std::size_t k = 0; k < text.size(); ++k) tokenizer.character(text.substr(k, 1));
        return tokenizer.finish();
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string character;
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every code point stands alone.
        for (std::int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
            character.clear();
            icu::UnicodeString(unicode.char32At(at)).toUTF8String(character);
            tokenizer.character(character);
        }
        return tokenizer.finish();
    }
    breaks->setText(unicode);
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        // toUTF8String appends, so the buffer is emptied for each character.
        character.clear();
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        tokenizer.character(character);
    }
    return tokenizer.finish();
}

Result compare(std::string_view left, std::string_view right) {
    const std::vector<Part> a = parts(left);
    const std::vector<Part> b = parts(right);
    // Without this return an empty list would reach the tail check, and "1" would count as newer
    // than an empty string.
    if (a.empty() || b.empty()) return Result::same;
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < shared; ++k) {
        const Result result = compareParts(a[k], b[k]);
        if (result != Result::same) return result;
    }
    if (a.size() == b.size()) return Result::same;
    // The helper answers for the longer side, so the result is turned round when that is the right
    // one: "1.2" against "1.2b3" gets ascending for the right and returns descending.
    return a.size() > b.size() ? longerAgainstShorter(a, shared) : negated(longerAgainstShorter(b, shared));
}

}  // namespace sorvanto::VersionCompare
