#pragma once
// The Performance module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.performance.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category performance{"sorvanto.performance"};

}  // namespace sorvanto::logging
