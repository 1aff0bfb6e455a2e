// Fuzz target: one input is checked as an old-style text property list (the strings files
// the language cleanup reads). Nothing in it may crash the checker or exhaust its stack.

#include "modules/cleanup/OpenStepPropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)sorvanto::OpenStepPropertyList::isValid(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
