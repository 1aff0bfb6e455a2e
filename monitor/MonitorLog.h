#pragma once
// The system monitor's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.monitor.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category monitor{"sorvanto.monitor"};

}  // namespace sorvanto::logging
