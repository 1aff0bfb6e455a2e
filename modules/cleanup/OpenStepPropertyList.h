#pragma once
// A checker of the old text property-list format that macOS still reads: dictionaries
// { key = value; }, arrays ( a, b ), quoted and unquoted strings, <hex data>, comments, and the
// strings-file form (dictionary entries without braces). Nothing is built; bounded nesting.
#include <string_view>

namespace sorvanto::OpenStepPropertyList {

// True when the whole text is one property list of that format.
bool isValid(std::string_view text);

}  // namespace sorvanto::OpenStepPropertyList
