#pragma once
// The Cleanup module's record for the module catalogue, and its start-up installation.
#include "cleaning/CleanupPerformer.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto::CleanupModule {

// The Cleanup record: its texts, statistics filing, headline and the factory of its scanners.
ModuleDefinition definition();
// Installs the record in the catalogue (once at start-up).
void install();
// Puts the Trash emptier, the App Store download-cache removal and the module's custom actions
// into the cleaning executor's collaborators.
void provide(CleanupPerformer::Collaborators& collaborators);

}  // namespace sorvanto::CleanupModule
