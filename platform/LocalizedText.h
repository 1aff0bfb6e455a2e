#pragma once
// Localisable texts with values put in: the English source keeps a "%@" (text) or "%lld"
// (count) placeholder where each value goes, as the translation key, and the values replace
// the placeholders of the translated text in order.

#include <algorithm>
#include <initializer_list>
#include <string>

#include "platform/Localization.h"

namespace sorvanto {

inline std::string localizedText(const std::string& source, std::initializer_list<std::string> values) {
    std::string text = tr(source);
    std::string result;
    auto value = values.begin();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t next = text.find('%', at);
        if (next == std::string::npos) break;
        result.append(text, at, next - at);
        std::size_t length = 0;
        if (text.compare(next, 2, "%@") == 0)
            length = 2;
        else if (text.compare(next, 4, "%lld") == 0)
            length = 4;
        if (length == 0 || value == values.end()) {
            result += '%';
            at = next + 1;
            continue;
        }
        result += *value++;
        at = next + length;
    }
    result.append(text, std::min(at, text.size()), std::string::npos);
    return result;
}

// A count with its noun in the right number: the singular source for exactly one, the plural
// source otherwise, each with its "%lld" (if any) filled with the count. English has two forms;
// a translation of the plural source covers its other counts.
inline std::string countedText(long long count, const std::string& one, const std::string& many) {
    return localizedText(count == 1 ? one : many, {std::to_string(count)});
}

}  // namespace sorvanto
