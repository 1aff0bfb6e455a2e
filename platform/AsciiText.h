#pragma once
// Names and identifiers compared as the system compares them: only the ASCII letters change
// case, whatever the locale (a locale's lower case of single bytes would break UTF-8 text).

#include <string>
#include <string_view>

namespace sorvanto::platform::AsciiText {

inline std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

}  // namespace sorvanto::platform::AsciiText
