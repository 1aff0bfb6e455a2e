#pragma once
// The highlight tiles of a finished scan: which tiles a module's results screen shows, worked
// out afresh from the controller's result and selection on every draw. Each scanning module has
// a builder that knows its categories and orders its tiles; a module without one, or whose
// builder finds nothing, gets one tile per category. At most three tiles are kept, and a lone
// tile always offers the module's action on its items (unless it only reports a state).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanResult.h"
#include "orchestration/ModuleController.h"
#include "orchestration/ModuleDefinition.h"
#include "ui/flow/ResultHighlight.h"

namespace sorvanto::ResultHighlights {

inline constexpr std::size_t kMaxTiles = 3;

// The tiles of the controller's module for a result, in display order, at most three. Reads the
// controller's definition, its selection and whether its last scan ran a malware scanner.
std::vector<ResultHighlight> make(const ModuleController& controller, const ScanResult& result);

// The same, from the values the controller would give. `scannedMalware` says whether the scan
// behind the result ran a malware scanner.
std::vector<ResultHighlight> make(const ModuleDefinition& definition, const std::set<std::string>& selection,
                                  bool scannedMalware, const ScanResult& result);

// ---- What the builders share ----

// The first category of the result with the id, or null.
const CleanCategory* category(const ScanResult& result, const std::string& id);

// "<size> of <noun> Found" for a size of at least one byte, else "<count> <noun> Found".
std::string found(std::int64_t size, std::int64_t count, const std::string& noun);

// The module's run title for the selected ones among the items.
std::string actionTitle(const ModuleDefinition& definition, const std::vector<CleanItem>& items,
                        const std::set<std::string>& selection);

// One tile per category in result order, each with the module's action: the fallback.
std::vector<ResultHighlight> categories(const ScanResult& result, const ModuleDefinition& definition,
                                        const std::set<std::string>& selection);

// ---- The modules' builders, each in its own display order, uncapped ----

std::vector<ResultHighlight> cleanup(const ScanResult& result, const std::set<std::string>& selection);
std::vector<ResultHighlight> protection(const ScanResult& result, bool scannedMalware);
std::vector<ResultHighlight> performance(const ScanResult& result, const std::set<std::string>& selection);
std::vector<ResultHighlight> applications(const ScanResult& result);
std::vector<ResultHighlight> clutter(const ScanResult& result);

// Cleanup's tables: the group kinds ranked ahead of caches and logs, the fixed description of a
// kind or category id, and the kind of a group id (its part before the first ":").
const std::set<std::string>& cleanupReviewGroups();
std::optional<std::string> cleanupDescription(const std::string& kind);
std::string cleanupKind(const std::string& groupID);

}  // namespace sorvanto::ResultHighlights
