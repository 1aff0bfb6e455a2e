#pragma once
// The user interface's log category: QT_LOGGING_RULES="sorvanto.ui.debug=true" shows its trail.

#include <QLoggingCategory>

namespace sorvanto {

Q_DECLARE_LOGGING_CATEGORY(uiLog)

}  // namespace sorvanto
