#pragma once
#include <string>
#include <string_view>

namespace sorvanto {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD, so that the
// result is always valid UTF-8.
std::string repairUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

}  // namespace sorvanto
