#pragma once
// The Space Map module's record for the module catalogue: its texts, its one scanner and its
// custom action, which hands each ticked item to the removal.

#include <cstdint>

#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto::SpaceMapDefinition {

ModuleDefinition definition();

// The custom action: items whose action is exactly "spaceMapRemove" are removed; any other is
// refused with the text asking for a new scan.
std::int64_t customAction(const CleanItem& item, const PerformOptions& options);

// Installs the record in the catalogue (once at start-up).
void install();

}  // namespace sorvanto::SpaceMapDefinition
