/*
 * Parses a text of hexadecimal digits, wildcards, gaps and alternatives into a list of elements
 * and looks for them anywhere in a buffer. Parsing decodes the text, builds the elements, then
 * records for each position how many exact bytes follow in a row. Matching relies on those runs:
 * it compares a whole run at once and searches for the next run instead of trying every position
 * of a gap. Gaps and alternatives are resolved by backtracking, and one step budget shared by all
 * start positions limits the total work.
 */
#include "modules/protection/engine/XProtectPattern.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sorvanto {

namespace {

// Unicode's White_Space characters: skipped everywhere outside braces.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<int> hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return std::nullopt;
}

// A "?" is a half-byte that matches anything; parseElements leaves its mask bits clear.
bool isNibble(char32_t c) { return c == '?' || hexValue(c).has_value(); }

// Strict UTF-8 to code points; nothing for a malformed sequence.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // The smallest code point that needs this many bytes. Anything lower is an overlong form:
        // C0 80 would decode to 0, below 0x80, and is refused.
        char32_t lowest = 0;
        if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            cp = b0 & 0x1F;
            lowest = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            cp = b0 & 0x0F;
            lowest = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            cp = b0 & 0x07;
            lowest = 0x10000;
        } else
            return std::nullopt;
        // A sequence needs its lead byte and the extra ones: with two bytes left, a three-byte
        // form has extra 2, and 2 >= 2 refuses it.
        if (static_cast<std::size_t>(extra) >= text.size() - i) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Also refuses surrogates and values above Unicode's last code point, neither of which
        // UTF-8 may encode.
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// A decimal integer with an optional plus sign, after trimming spaces and tabs; nothing when it
// is not one or does not fit a signed 64-bit integer.
std::optional<std::int64_t> number(std::u32string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char32_t c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = static_cast<int>(c - '0');
        // Tested before multiplying, so the value can neither overflow nor pass kUnbounded.
        if (value > (XProtectPattern::kUnbounded - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

using Elements = std::vector<XProtectPattern::Element>;

// Reads elements from position on. Inside a choice it accepts only bytes and returns with position
// still on the "|" or ")", which the caller reads; this also keeps choices from nesting, so the
// recursion is one level deep.
std::optional<Elements> parseElements(const std::u32string& text, std::size_t& position, bool inChoice) {
    Elements elements;
    // The first digit of a byte, while its second is awaited (0: none).
    char32_t pending = 0;
    while (position < text.size()) {
        while (position < text.size() && isWhiteSpace(text[position])) ++position;
        if (position >= text.size()) break;
        const char32_t c = text[position];
        if (pending != 0) {
            // Checked before the other characters, so nothing but white space may stand between
            // the two digits: "4 1" is the byte 0x41, while "4*" is refused.
            if (!isNibble(c)) return std::nullopt;
            XProtectPattern::Byte byte{0, 0};
            if (auto high = hexValue(pending)) {
                byte.value = static_cast<std::uint8_t>(byte.value | (*high << 4));
                byte.mask = static_cast<std::uint8_t>(byte.mask | 0xF0);
            }
            if (auto low = hexValue(c)) {
                byte.value = static_cast<std::uint8_t>(byte.value | *low);
                byte.mask = static_cast<std::uint8_t>(byte.mask | 0x0F);
            }
            elements.emplace_back(byte);
            pending = 0;
            ++position;
            continue;
        }
        if (c == '|' || c == ')') {
            if (inChoice) return elements;
            return std::nullopt;
        }
        if (c == '*') {
            if (inChoice) return std::nullopt;
            // The same as "{-}": a gap of any length, including none.
            elements.emplace_back(XProtectPattern::Jump{0, XProtectPattern::kUnbounded});
            ++position;
            continue;
        }
        if (c == '{') {
            if (inChoice) return std::nullopt;
            const std::size_t close = text.find(U'}', position + 1);
            if (close == std::u32string::npos) return std::nullopt;
            const std::u32string_view inside(text.data() + position + 1, close - position - 1);
            std::vector<std::u32string_view> parts;
            std::size_t from = 0;
            // Splits at each dash: "{4}" has one part, "{2-6}" two, and three or more are refused
            // below.
            while (true) {
                const std::size_t dash = inside.find(U'-', from);
                parts.push_back(
                    inside.substr(from, dash == std::u32string_view::npos ? std::u32string_view::npos : dash - from));
                if (dash == std::u32string_view::npos) break;
                from = dash + 1;
            }
            XProtectPattern::Jump jump;
            if (parts.size() == 1) {
                auto n = number(parts[0]);
                if (!n || *n < 0) return std::nullopt;
                jump = {*n, *n};
            } else if (parts.size() == 2) {
                // A bound that cannot be read takes its default, so "{-6}" means 0 to 6 and "{3-}"
                // means 3 or more. "{8-3}" is refused because its maximum is below its minimum.
                jump.min = number(parts[0]).value_or(0);
                jump.max = number(parts[1]).value_or(XProtectPattern::kUnbounded);
                if (jump.min < 0 || jump.max < jump.min) return std::nullopt;
            } else {
                return std::nullopt;
            }
            elements.emplace_back(jump);
            position = close + 1;
            continue;
        }
        if (c == '(') {
            if (inChoice) return std::nullopt;
            ++position;
            XProtectPattern::Choice choice;
            while (true) {
                auto alternative = parseElements(text, position, true);
                if (!alternative || position >= text.size()) return std::nullopt;
                std::vector<XProtectPattern::Byte> bytes;
                // The get cannot throw, since inside a choice only bytes are added. An empty
                // alternative, as in "(41|)", is kept and matches without using any input.
                for (const auto& element : *alternative) bytes.push_back(std::get<XProtectPattern::Byte>(element));
                choice.alternatives.push_back(std::move(bytes));
                const char32_t next = text[position];
                ++position;
                if (next == ')') break;
            }
            elements.emplace_back(std::move(choice));
            continue;
        }
        if (isNibble(c)) {
            pending = c;
            ++position;
            continue;
        }
        return std::nullopt;
    }
    // The text ended inside an unclosed choice or after the first digit of a byte.
    if (inChoice || pending != 0) return std::nullopt;
    return elements;
}

// Only a byte with a full mask can be part of a run, because memcmp and memmem compare whole
// bytes.
bool isExact(const XProtectPattern::Element& element) {
    const auto* byte = std::get_if<XProtectPattern::Byte>(&element);
    return byte && byte->mask == 0xFF;
}

// Finds the first place where the run lies entirely within [from, end). The order test comes first
// because the subtraction is unsigned and would wrap if from were past end.
const std::uint8_t* find(const std::uint8_t* data, std::size_t from, std::size_t end, const std::uint8_t* run,
                         std::size_t length) {
    if (end < from || end - from < length) return nullptr;
    return static_cast<const std::uint8_t*>(::memmem(data + from, end - from, run, length));
}

}  // namespace

std::optional<XProtectPattern> XProtectPattern::parse(std::string_view text) {
    auto decoded = decode(text);
    if (!decoded) return std::nullopt;
    std::size_t position = 0;
    auto elements = parseElements(*decoded, position, false);
    if (!elements || elements->empty() || position < decoded->size()) return std::nullopt;

    // Counts the gaps and choices. match calls itself only at these, so the cap also bounds its
    // recursion depth; bytes are handled in its loop.
    std::size_t branchPoints = 0;
    for (const auto& element : *elements) {
        if (!std::holds_alternative<Byte>(element)) ++branchPoints;
    }
    if (branchPoints > kMaximumBranchPoints) return std::nullopt;

    XProtectPattern pattern;
    pattern.elements_ = std::move(*elements);
    const std::size_t count = pattern.elements_.size();
    // The run starting at element i is values_[i, i + runLengths_[i]): the values of consecutive
    // exact bytes lie side by side, so no run is copied.
    pattern.values_.assign(count, 0);
    // The extra zero at the end lets the entry after the last element be read without a special
    // case.
    pattern.runLengths_.assign(count + 1, 0);
    for (std::size_t i = count; i-- > 0;) {
        if (!isExact(pattern.elements_[i])) continue;
        pattern.values_[i] = std::get<Byte>(pattern.elements_[i]).value;
        pattern.runLengths_[i] = pattern.runLengths_[i + 1] + 1;
    }
    for (std::size_t i = 0; i < count;) {
        const std::size_t length = pattern.runLengths_[i];
        // Only runs of at least four exact bytes become pieces. The step below skips the whole
        // run, so each maximal run gives one piece and not its tails as well.
        if (length >= 4) pattern.pieces_.push_back(pattern.run(i));
        i += length == 0 ? 1 : length;
    }
    // True when a single run covers the whole pattern, with no wildcard, gap or choice.
    pattern.isLiteral_ = pattern.runLengths_[0] == count;
    return pattern;
}

// Returns a copy of the exact bytes from this element to the end of its run: the rest of the run
// when started in its middle, nothing for other elements or an index out of range.
XProtectPattern::Run XProtectPattern::run(std::size_t element) const {
    if (element >= runLengths_.size()) return {};
    const auto begin = values_.begin() + static_cast<std::ptrdiff_t>(element);
    return Run(begin, begin + static_cast<std::ptrdiff_t>(runLengths_[element]));
}

// The budget is this call's own copy, but match lowers it by reference, so all start positions
// draw on the same amount. False can therefore mean either no match or a spent budget. An empty
// buffer never matches.
bool XProtectPattern::matches(const std::uint8_t* data, std::size_t length, std::int64_t budget) const {
    if (!data || elements_.empty()) return false;
    const std::size_t leadLength = runLengths_[0];
    if (leadLength > 0) {
        std::size_t from = 0;
        // When the pattern begins with exact bytes, only places where that run occurs are tried.
        while (const std::uint8_t* hit = find(data, from, length, values_.data(), leadLength)) {
            const auto p = static_cast<std::size_t>(hit - data);
            if (match(0, p, data, length, budget)) return true;
            if (budget < 1) return false;
            // Moves on by one byte, not by the run's length, so overlapping occurrences are tried
            // too.
            from = p + 1;
        }
        return false;
    }
    for (std::size_t p = 0; p < length; ++p) {
        if (match(0, p, data, length, budget)) return true;
        if (budget <= 0) return false;  // every later attempt fails at once
    }
    return false;
}

// Tells whether the elements from i on match at p; bytes may remain after the match. p must not
// exceed n, since the remaining length n - p is unsigned, and each step below keeps to that.
bool XProtectPattern::match(std::size_t i, std::size_t p, const std::uint8_t* data, std::size_t n,
                            std::int64_t& budget) const {
    const std::size_t count = elements_.size();
    // Consecutive bytes are matched in this loop rather than one call each; every step still
    // spends the unit a call would.
    while (true) {
        // The unit that brings the budget to zero already fails. A pattern of one run needs a step
        // for the run and one for the end, so it takes a budget of at least 3.
        if (--budget <= 0) return false;
        if (i == count) return true;
        const Element& element = elements_[i];
        if (const auto* byte = std::get_if<Byte>(&element)) {
            const std::size_t length = runLengths_[i];
            if (length > 0) {
                // The length is compared first so that memcmp does not read past the buffer.
                if (length > n - p || std::memcmp(data + p, values_.data() + i, length) != 0) return false;
                i += length;
                p += length;
            } else {
                // XOR leaves the differing bits and the mask drops the ones that do not count: for
                // value 0x40 and mask 0xF0, 0x4A leaves 0x0A, masked to 0, and matches.
                if (p >= n || ((data[p] ^ byte->value) & byte->mask) != 0) return false;
                ++i;
                ++p;
            }
            continue;
        }
        if (const auto* jump = std::get_if<Jump>(&element)) {
            // Gap bounds may be as large as a signed 64-bit number: compare them with what is
            // left of the buffer instead of adding them to a position.
            const std::size_t left = n - p;
            if (static_cast<std::uint64_t>(jump->min) > left) return false;
            const std::size_t start = p + static_cast<std::size_t>(jump->min);
            // A gap at the end of the pattern only needs its minimum number of bytes to be left.
            if (i + 1 == count) return true;
            // The last position, inclusive, where the next element may start. With n = 10 and p =
            // 4, "{2-3}" gives start 6 and upper 7, while "{2-20}" is cut to upper 10.
            const std::size_t upper =
                static_cast<std::uint64_t>(jump->max) >= left ? n : p + static_cast<std::size_t>(jump->max);
            const std::size_t nextLength = runLengths_[i + 1];
            // With no run of two or more bytes to search for, each position is tried in turn, up
            // to the buffer's end, where an empty alternative or another gap can still match.
            if (nextLength < 2) {
                for (std::size_t q = start; q <= upper; ++q) {
                    if (match(i + 1, q, data, n, budget)) return true;
                    if (budget <= 0) return false;  // every later attempt fails at once
                }
                return false;
            }
            // The window reaches past upper by the run's length, so a run that starts exactly at
            // upper is still found: upper 7 and a run of 3 end the window at 10.
            const std::size_t windowEnd = std::min(upper + nextLength, n);
            std::size_t from = start;
            while (const std::uint8_t* hit = find(data, from, windowEnd, values_.data() + i + 1, nextLength)) {
                const auto q = static_cast<std::size_t>(hit - data);
                if (match(i + 1, q, data, n, budget)) return true;
                // A hit that leads nowhere costs a unit here on top of what match spent, so
                // frequent occurrences use up the budget sooner.
                if (--budget < 1) return false;
                if (q + 1 > upper) return false;
                from = q + 1;
            }
            return false;
        }
        const auto& choice = std::get<Choice>(element);
        // Alternatives are tried in order, each together with the rest of the pattern. For "(41|41
        // 42) 43" on 41 42 43, the first fits but the rest fails at 42, so the second is tried and
        // matches.
        for (const auto& alternative : choice.alternatives) {
            const std::size_t m = alternative.size();
            if (m > n - p) continue;
            bool same = true;
            for (std::size_t k = 0; k < m && same; ++k) {
                same = ((data[p + k] ^ alternative[k].value) & alternative[k].mask) == 0;
            }
            if (same && match(i + 1, p + m, data, n, budget)) return true;
            if (budget <= 0) return false;
        }
        return false;
    }
}

}  // namespace sorvanto
