#pragma once
// Trimming as the feeds' and the catalogue's texts are trimmed: either the white space of a line
// (space separators and tab) or white space and line breaks together (also line feed to carriage
// return, next line, line and paragraph separators). Inner characters are kept.

#include <cstddef>
#include <string_view>

namespace sorvanto::TextTrimming {

// `text` is UTF-8; an invalid sequence is never trimmed.
std::string_view trimmingSpaces(std::string_view text);
std::string_view trimmingSpacesAndNewlines(std::string_view text);

// A line-break character of the second set, starting at `text[at]`: its length in bytes, or 0.
std::size_t newlineLengthAt(std::string_view text, std::size_t at);

}  // namespace sorvanto::TextTrimming
