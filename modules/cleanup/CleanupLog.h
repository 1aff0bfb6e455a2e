#pragma once
// The Cleanup module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.cleanup.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category cleanup{"sorvanto.cleanup"};

}  // namespace sorvanto::logging
