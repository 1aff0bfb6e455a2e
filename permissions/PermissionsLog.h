#pragma once
// The permission checks's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.permissions.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category permissions{"sorvanto.permissions"};

}  // namespace sorvanto::logging
