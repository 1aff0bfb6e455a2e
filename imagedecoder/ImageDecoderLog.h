#pragma once
// The picture decoder's log category (platform/Logging.h).
// QT_LOGGING_RULES="sorvanto.imagedecoder.debug=true" shows its trail.

#include "platform/Logging.h"

namespace sorvanto::logging {

inline constexpr Category imagedecoder{"sorvanto.imagedecoder"};

}  // namespace sorvanto::logging
