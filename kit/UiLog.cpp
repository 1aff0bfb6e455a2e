/*
 * Defines the uiLog category, with debug messages off by default.
 */
#include "kit/UiLog.h"

namespace sorvanto {

Q_LOGGING_CATEGORY(uiLog, "sorvanto.ui", QtInfoMsg)

}  // namespace sorvanto
