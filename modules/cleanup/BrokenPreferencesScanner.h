#pragma once
// Preference files of the user that macOS cannot read: non-empty property-list files at the top
// of ~/Library/Preferences that parse in none of the property-list formats, twice, unchanged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/IgnoreList.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "platform/Dates.h"

namespace sorvanto::BrokenPreferencesScanner {

struct Candidate {
    std::string path;
    std::int64_t size = 0;
    Date modified{};
    bool operator==(const Candidate&) const = default;
};

// The test of one file.
std::optional<Candidate> candidate(const std::string& path, const IgnoreList& ignoreList, Date now);
// Whether bytes parse as a property list in any format: binary, XML, or the old text format.
bool parsesAsPropertyList(const std::string& bytes);
CleanGroup group(const ScanContext& context, Date now, std::chrono::nanoseconds recheckDelay);

}  // namespace sorvanto::BrokenPreferencesScanner
