#pragma once
// The activity records's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.activity.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category activity{"sorvanto.activity"};

}  // namespace sorvanto::logging
