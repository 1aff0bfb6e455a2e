#pragma once
// The Clutter module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.clutter.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category clutter{"sorvanto.clutter"};

}  // namespace sorvanto::logging
