#pragma once
// The tools module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.tools.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category tools{"sorvanto.tools"};

}  // namespace sorvanto::logging
