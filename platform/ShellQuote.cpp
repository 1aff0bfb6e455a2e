#include "platform/ShellQuote.h"

#include <stdexcept>

namespace sorvanto {

std::string shellQuote(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("A shell argument cannot contain a NUL byte.");
    }
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace sorvanto
