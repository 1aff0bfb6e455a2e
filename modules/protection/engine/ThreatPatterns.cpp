/*
 * Compiles a list of regular expressions once and searches texts for them. The constructor puts
 * each text that fails to compile in invalid_ and the rest in expressions_, so one bad pattern
 * does not cost the others; matches then tries the compiled ones in order.
 */
#include "modules/protection/engine/ThreatPatterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace sorvanto {

namespace {

// A runaway expression over a hostile text stops after this much work (the regular-expression
// engine's own steps, roughly a millisecond each) and counts as not found.
constexpr int32_t kMatchTimeLimit = 2000;

}  // namespace

// Defined here so that the header needs no ICU types; the destructor sits in this file too, as
// deleting an Expression needs its full definition.
struct ThreatPatterns::Expression {
    std::unique_ptr<icu::RegexPattern> pattern;
};

ThreatPatterns::ThreatPatterns(const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return;
    sources_ = *texts;
    for (const auto& text : *texts) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(text), UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status) || !pattern) {
            invalid_.push_back(text);
            continue;
        }
        expressions_.push_back(std::make_unique<Expression>(Expression{std::move(pattern)}));
    }
}

ThreatPatterns::~ThreatPatterns() = default;

bool ThreatPatterns::matches(const std::string& text) const {
    if (expressions_.empty()) return false;
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    for (const auto& expression : expressions_) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(expression->pattern->matcher(subject, status));
        if (U_FAILURE(status) || !matcher) continue;
        matcher->setTimeLimit(kMatchTimeLimit, status);
        status = U_ZERO_ERROR;
        const bool found = matcher->find(status);
        // A search stopped by the time limit leaves a failure status, and the loop goes on to the
        // next expression.
        if (U_SUCCESS(status) && found) return true;
    }
    return false;
}

}  // namespace sorvanto
