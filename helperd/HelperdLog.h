#pragma once
// The helper daemon's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.helperd.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category helperd{"sorvanto.helperd"};

}  // namespace sorvanto::logging
