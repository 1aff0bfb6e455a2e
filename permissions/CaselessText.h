#pragma once
// Case-insensitive comparison of path text in which canonically equivalent Unicode forms
// compare equal. Plain ASCII is compared without allocating; only text with other characters
// goes through full case folding and normalisation. Bytes that are not valid UTF-8 are
// compared as bytes (ASCII letters ignoring case).

#include <optional>
#include <string>
#include <string_view>

namespace sorvanto::CaselessText {

bool equal(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix` (ASCII) ignoring case.
bool endsWith(std::string_view text, std::string_view asciiSuffix);

// When `path` begins with `prefix` ignoring case, the length of the part of `path` that
// matched. The match is made component by component, so it never ends inside a component of
// `path` unless `prefix` ends there too (a prefix that does not end in "/" matches up to the
// end of a component).
std::optional<std::size_t> matchPrefix(std::string_view path, std::string_view prefix);

// Lower-cased text (full Unicode lower-casing for non-ASCII text).
std::string lowercased(std::string_view text);

}  // namespace sorvanto::CaselessText
