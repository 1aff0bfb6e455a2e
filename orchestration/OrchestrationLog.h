#pragma once
// The module controllers's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.orchestration.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category orchestration{"sorvanto.orchestration"};

}  // namespace sorvanto::logging
