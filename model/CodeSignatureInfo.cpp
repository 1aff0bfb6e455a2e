#include "model/CodeSignatureInfo.h"

namespace sorvanto {

namespace {
std::string trimSpacesAndTabs(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> CodeSignatureInfo::vendor() const {
    if (!authority) {
        if (isApple) return std::string("Apple");
        return std::nullopt;
    }
    const std::string& a = *authority;
    const bool hasColon = a.find(':') != std::string::npos;
    if (isApple && !hasColon) return std::string("Apple");
    if (a.starts_with("Apple Mac OS Application Signing") || a.starts_with("Apple iPhone OS Application Signing")) {
        return std::nullopt;
    }
    if (!hasColon) return a;
    std::string afterColon = trimSpacesAndTabs(a.substr(a.find(':') + 1));
    std::size_t paren = afterColon.rfind('(');
    if (paren == std::string::npos) return afterColon;
    return trimSpacesAndTabs(afterColon.substr(0, paren));
}

}  // namespace sorvanto
