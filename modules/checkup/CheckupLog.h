#pragma once
// The checkup module's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.checkup.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category checkup{"sorvanto.checkup"};

}  // namespace sorvanto::logging
