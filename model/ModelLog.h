#pragma once
// The model's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.model.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category model{"sorvanto.model"};

}  // namespace sorvanto::logging
