#pragma once
// When each tool last produced results: seconds since 1970 under the tool's raw value in the
// defaults dictionary "tools.lastScan", and the short relative text a tool card shows for it.
// A stored value that is not a dictionary of numbers reads as empty as a whole, and the next
// record replaces it.

#include <optional>
#include <string>

#include "modules/tools/ToolKind.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto::ToolScanHistory {

inline constexpr const char* kLastScanKey = "tools.lastScan";

std::optional<Date> lastScan(ToolKind tool, const platform::UserDefaults& defaults);
// Stores the moment for the tool; other entries stay.
void record(ToolKind tool, Date at, platform::UserDefaults& defaults);
// "today" on the same calendar day as now, else minus the number of days between the starts of
// the two days (at least 1) in the platform's named relative style: "yesterday", "3 days ago".
// Days are those of the time zone named (empty: the current one).
std::string relative(Date recorded, Date now, const std::string& timeZoneID = {});

}  // namespace sorvanto::ToolScanHistory
