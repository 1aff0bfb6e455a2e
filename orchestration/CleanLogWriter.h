#pragma once
// One plain-text clean log per finished run, in the application's log folder of the user (platform/OwnFolders.h:
// $XDG_STATE_HOME/sorvanto), named after the module and the local time of writing: "cleanup-2025-03-07_14-05-09.log".
// The application never reads them back.
//
// A second run of the same module that finishes within the same second does not replace the
// first one's log: the later file takes the same name with "-2" (then "-3", ...) before ".log".

#include <optional>
#include <string>

#include "model/CleanReport.h"
#include "model/ModuleKind.h"
#include "platform/Dates.h"

namespace sorvanto::CleanLogWriter {

// The application's log folder of the home; empty when there is no home folder.
// Touches nothing on disk.
std::string directory();

// The log's lines joined by line feeds, without a final one: the report's log lines, then, when
// there are failures, an empty line, "Failures:" and one "path: reason" line per failure.
std::string text(const CleanReport& report);

// The file name for a module at a moment, in the local time zone, without a numeric suffix.
std::string fileName(ModuleKind module, Date date);

// Writes the log into `folder` (created with its parents when missing) at `date` and returns
// the path written, or nothing when the folder or the file could not be made. The file appears
// complete or not at all, and never replaces another file.
std::optional<std::string> write(const CleanReport& report, ModuleKind module, const std::string& folder, Date date);

// Writes into directory() at the current time. Failures are ignored: a log never fails a run.
void write(const CleanReport& report, ModuleKind module);

}  // namespace sorvanto::CleanLogWriter
