#pragma once
// Raised while reading a Mach-O file or an embedded signature that breaks its format. Every
// size and offset read from a file is checked before use; a failed check ends up here.

#include <stdexcept>
#include <string>

namespace sorvanto::platform::codesign {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sorvanto::platform::codesign
