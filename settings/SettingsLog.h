#pragma once
// The settings's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.settings.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category settings{"sorvanto.settings"};

}  // namespace sorvanto::logging
