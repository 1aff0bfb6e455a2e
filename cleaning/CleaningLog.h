#pragma once
// The cleaning run's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.cleaning.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category cleaning{"sorvanto.cleaning"};

}  // namespace sorvanto::logging
