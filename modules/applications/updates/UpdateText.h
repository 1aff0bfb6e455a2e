#pragma once
// Text handling shared by the update side's readers of other makers' feeds, bundles and keys.

#include <string_view>

namespace sorvanto::UpdateText {

// `text` without white space and line breaks at either end, as the system's trimming set has
// them: space separators, tab, line feed to carriage return, next line, line and paragraph
// separators. Inner white space stays. Bytes that are not UTF-8 are never trimmed.
std::string_view trimmed(std::string_view text);

}  // namespace sorvanto::UpdateText
