#pragma once
// The Applications module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.applications.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category applications{"sorvanto.applications"};

}  // namespace sorvanto::logging
