#pragma once
// The sheet the complete screen opens from "View Log": the log lines of the run's report held
// in memory (not the log file on disk), as one selectable monospaced text, and "Close".

#include <optional>
#include <string>

#include "model/CleanReport.h"

namespace sorvanto::CleanLogSheet {

// The report's log lines joined by single line feeds, verbatim; nothing after the last line. No
// report reads as the empty report, so the text is empty.
std::string text(const std::optional<CleanReport>& report);

inline constexpr double kWidth = 620;
inline constexpr double kHeight = 420;
inline constexpr double kPadding = 20;
inline constexpr double kSpacing = 12;
inline constexpr double kMinimumLogHeight = 260;
inline constexpr double kTitleSize = 17;
inline constexpr double kLogSize = 11;

}  // namespace sorvanto::CleanLogSheet
