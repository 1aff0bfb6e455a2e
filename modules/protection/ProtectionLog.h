#pragma once
// The Protection module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.protection.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category protection{"sorvanto.protection"};

}  // namespace sorvanto::logging
