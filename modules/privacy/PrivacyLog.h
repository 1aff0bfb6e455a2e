#pragma once
// The Privacy module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.privacy.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category privacy{"sorvanto.privacy"};

}  // namespace sorvanto::logging
