#pragma once
// The atomic move tool's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.atomicmove.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category atomicmove{"sorvanto.atomicmove"};

}  // namespace sorvanto::logging
