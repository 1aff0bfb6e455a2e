/*
 * Joins the report's log lines, tracking the first with a flag so that an empty first line still
 * gets its line feed.
 */
#include "ui/flow/CleanLogSheet.h"

namespace sorvanto::CleanLogSheet {

std::string text(const std::optional<CleanReport>& report) {
    std::string out;
    if (!report) return out;
    bool first = true;
    for (const auto& line : report->log) {
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

}  // namespace sorvanto::CleanLogSheet
