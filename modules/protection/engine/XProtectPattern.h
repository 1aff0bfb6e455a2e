#pragma once
// The byte-pattern language of legacy XProtect signatures: exact bytes, bytes with free nibbles,
// gaps of fixed or bounded length, and groups of alternative byte strings. A pattern is parsed
// once; its exact runs of four or more bytes (the pieces) feed the multi-pattern search, and a
// bounded backtracking matcher decides whether a buffer holds the whole pattern.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanto {

class XProtectPattern {
public:
    // One byte b with (b XOR value) AND mask = 0.
    struct Byte {
        std::uint8_t value = 0;
        std::uint8_t mask = 0xFF;
        bool operator==(const Byte&) const = default;
    };
    // Any run of at least `min` and at most `max` bytes.
    struct Jump {
        std::int64_t min = 0;
        std::int64_t max = kUnbounded;
        bool operator==(const Jump&) const = default;
    };
    // Any one of the alternatives; an alternative may be empty.
    struct Choice {
        std::vector<std::vector<Byte>> alternatives;
        bool operator==(const Choice&) const = default;
    };
    using Element = std::variant<Byte, Jump, Choice>;
    using Run = std::vector<std::uint8_t>;

    static constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
    // Gaps and groups are where the matcher backtracks, one level each; a pattern with more of
    // them than this is refused rather than matched with a stack that deep.
    static constexpr std::size_t kMaximumBranchPoints = 4096;
    // The step budget the signature set gives one verification.
    static constexpr std::int64_t kDefaultBudget = 2'000'000;

    // Nothing when the text is not a valid pattern.
    static std::optional<XProtectPattern> parse(std::string_view text);

    const std::vector<Element>& elements() const { return elements_; }
    const std::vector<Run>& pieces() const { return pieces_; }
    bool isLiteral() const { return isLiteral_; }
    // The longest run of exact bytes starting at an element position (empty when that element
    // is not an exact byte, and at the position after the last element).
    Run run(std::size_t element) const;

    // Whether the buffer holds the pattern, within `budget` matcher attempts (a budget of n
    // allows n - 1). A spent budget answers false.
    bool matches(const std::uint8_t* data, std::size_t length, std::int64_t budget) const;

    bool operator==(const XProtectPattern& other) const { return elements_ == other.elements_; }

private:
    XProtectPattern() = default;
    bool match(std::size_t element, std::size_t position, const std::uint8_t* data, std::size_t length,
               std::int64_t& budget) const;

    std::vector<Element> elements_;
    std::vector<Run> pieces_;
    bool isLiteral_ = false;
    // The value of each exact byte at its element position (0 elsewhere), and per position the
    // length of the exact run starting there, with one extra 0 at the end.
    std::vector<std::uint8_t> values_;
    std::vector<std::size_t> runLengths_;
};

}  // namespace sorvanto
