#pragma once
// The privileged runners's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.privileged.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category privileged{"sorvanto.privileged"};

}  // namespace sorvanto::logging
