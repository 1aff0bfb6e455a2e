#pragma once
// The metadata index of the system: queries for items of a content type within folders, and
// the last-used date of an item. This platform keeps no such index, so the stand-in answers as
// the system does when the index is off or the query cannot run: no results and no dates.
// Callers that must be exercised with results take these functions through their own runtime
// records and replace them in tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto::platform::SpotlightMetadata {

// The content type of application bundles.
inline constexpr const char* kApplicationBundleType = "com.apple.application-bundle";

// The paths of the items of `contentType` indexed within `scopes`, in result order, at most
// `limit` of them. Nothing here: there is no index.
std::vector<std::string> itemPaths(const std::string& contentType, const std::vector<std::string>& scopes,
                                   std::size_t limit);

// When the item at `path` was last used. Nothing here: there is no index.
std::optional<Date> lastUsedDate(const std::string& path);

}  // namespace sorvanto::platform::SpotlightMetadata
