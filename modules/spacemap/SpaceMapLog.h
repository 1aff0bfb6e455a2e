#pragma once
// The Space Map module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.spacemap.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category spacemap{"sorvanto.spacemap"};

}  // namespace sorvanto::logging
