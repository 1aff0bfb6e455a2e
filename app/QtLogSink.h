#pragma once
// The sink that carries the core's log messages into Qt's logging: each category name of the
// core ("sorvanto.cleanup") becomes a QLoggingCategory of that name, debug off unless
// QT_LOGGING_RULES (or a qtlogging.ini) switches it on, warnings on. The application installs
// it at start; app/ and ui/ log through their own QLoggingCategory directly.

#include <QLoggingCategory>

#include "platform/Logging.h"

namespace sorvanto {

Q_DECLARE_LOGGING_CATEGORY(appLog)

namespace QtLogSink {

// The sink, for tests; install() puts it in place for the whole process.
logging::Sink make();
void install();

// The Qt category that carries messages of the core's category of this name.
const QLoggingCategory& category(const char* name);

}  // namespace QtLogSink
}  // namespace sorvanto
