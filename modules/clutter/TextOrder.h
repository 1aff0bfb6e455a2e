#pragma once
// Comparisons and counts of user-visible text that the clutter results rely on, so that lists
// come out the same on every run and for every way a name may be spelt on disk.

#include <cstddef>
#include <string_view>

namespace sorvanto::TextOrder {

// Unicode string order in which canonically equivalent texts are equal: both texts are put in
// composed form and compared code point by code point. For ASCII and for texts already
// composed this is byte order. Text that is not valid UTF-8 is compared as bytes.
int compareUnicode(std::string_view a, std::string_view b);
inline bool unicodeLess(std::string_view a, std::string_view b) { return compareUnicode(a, b) < 0; }

// Case-insensitive comparison in which runs of decimal digits compare by their numeric value
// ("File 9" before "File 10"), independent of the user's locale: letters are compared by their
// Unicode case folding of the composed form, digits by value (leading zeros ignored).
// Negative, zero or positive.
int compareCaselessNumeric(std::string_view a, std::string_view b);

// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text; text that
// is not valid UTF-8 counts one per byte.
std::size_t graphemeCount(std::string_view text);

}  // namespace sorvanto::TextOrder
