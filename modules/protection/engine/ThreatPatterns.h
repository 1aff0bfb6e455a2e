#pragma once
// A list of case-insensitive regular expressions (ICU syntax) compiled once and shared by
// reference between copies of a rule set. A pattern matches a text when it is found anywhere in
// it; patterns that must match whole texts carry their own anchors.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto {

class ThreatPatterns {
public:
    // None counts as an empty list. Texts that do not compile are kept in `invalid`.
    explicit ThreatPatterns(const std::optional<std::vector<std::string>>& texts = std::nullopt);
    ~ThreatPatterns();
    ThreatPatterns(const ThreatPatterns&) = delete;
    ThreatPatterns& operator=(const ThreatPatterns&) = delete;

    // Every text given, in order.
    const std::vector<std::string>& sources() const { return sources_; }
    // The texts that did not compile, in order.
    const std::vector<std::string>& invalid() const { return invalid_; }
    std::size_t expressionCount() const { return expressions_.size(); }

    // Whether any expression is found in the text; the first that is found decides.
    bool matches(const std::string& text) const;

private:
    std::vector<std::string> sources_;
    struct Expression;
    std::vector<std::unique_ptr<Expression>> expressions_;
    std::vector<std::string> invalid_;
};

}  // namespace sorvanto
