#include "platform/ConfigurationStrings.h"

namespace sorvanto::platform::ConfigurationStrings {

// Neither name exists here: confstr() would fail with EINVAL, which reads as no value.
std::optional<std::string> value(Name) { return std::nullopt; }

}  // namespace sorvanto::platform::ConfigurationStrings
