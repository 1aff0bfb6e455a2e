#pragma once
// The Cleanup module's record for the module catalogue, and its start-up installation.
#include "cleaning/CleanupPerformer.h"
#include "orchestration/ModuleDefinition.h"

#include <cstdint>

namespace sorvanto::CleanupModule {

// The junk the headline counts: the items the results select when they open (what Clean removes
// as offered, as the System Junk tile counts it); items left unselected for the user to decide,
// such as the system's downloaded packages that only an administrator may remove, are listed but
// not counted (the subheadline says how much they hold). When nothing is selected that way,
// everything found.
std::int64_t junkSize(const ScanResult& result);

// The Cleanup record: its texts, statistics filing, headline and the factory of its scanners.
ModuleDefinition definition();
// Installs the record in the catalogue (once at start-up).
void install();
// Puts the Trash emptier, the App Store download-cache removal and the module's custom actions
// into the cleaning executor's collaborators.
void provide(CleanupPerformer::Collaborators& collaborators);

}  // namespace sorvanto::CleanupModule
