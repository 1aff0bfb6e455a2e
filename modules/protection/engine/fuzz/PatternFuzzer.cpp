// Fuzz target: the input up to its first NUL byte is a pattern text; what follows is a buffer the
// pattern is matched against. Nothing may crash the parser or the matcher, read outside the
// buffer, or overflow; what the parser accepts must keep the promises the signature set and the
// byte search rely on.

#include "modules/protection/engine/XProtectPattern.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sorvanto::XProtectPattern;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textLength = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string_view text(reinterpret_cast<const char*>(data), textLength);
    const std::uint8_t* buffer = nul ? nul + 1 : data + size;
    const std::size_t bufferLength = nul ? size - textLength - 1 : 0;

    auto pattern = XProtectPattern::parse(text);
    if (!pattern) return 0;
    const auto& elements = pattern->elements();
    require(!elements.empty());
    std::size_t exactRunTotal = 0;
    for (const auto& piece : pattern->pieces()) {
        require(piece.size() >= 4);
        exactRunTotal += piece.size();
    }
    require(exactRunTotal <= elements.size());
    if (pattern->isLiteral()) {
        require(pattern->run(0).size() == elements.size());
        require(pattern->pieces().size() == (elements.size() >= 4 ? 1u : 0u));
    }
    for (const auto& element : elements) {
        if (const auto* jump = std::get_if<XProtectPattern::Jump>(&element))
            require(jump->min >= 0 && jump->max >= jump->min);
        if (const auto* choice = std::get_if<XProtectPattern::Choice>(&element)) require(!choice->alternatives.empty());
    }
    // A literal is found exactly where a plain search finds it.
    const bool found = pattern->matches(buffer, bufferLength, XProtectPattern::kDefaultBudget);
    if (pattern->isLiteral()) {
        const auto literal = pattern->run(0);
        const bool plain =
            bufferLength > 0 && ::memmem(buffer, bufferLength, literal.data(), literal.size()) != nullptr;
        require(found == plain);
    }
    // Spending the whole budget at once never matches.
    require(!pattern->matches(buffer, bufferLength, 1));
    return 0;
}
