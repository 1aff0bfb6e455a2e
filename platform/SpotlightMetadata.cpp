#include "platform/SpotlightMetadata.h"

namespace sorvanto::platform::SpotlightMetadata {

std::vector<std::string> itemPaths(const std::string&, const std::vector<std::string>&, std::size_t) { return {}; }

std::optional<Date> lastUsedDate(const std::string&) { return std::nullopt; }

}  // namespace sorvanto::platform::SpotlightMetadata
