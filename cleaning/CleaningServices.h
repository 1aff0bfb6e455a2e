#pragma once
// The cleaning executor's part of the services that module orchestration calls: the run, the
// run options from the user's settings, whether a quit hook is installed, and the two questions
// of the smart selection policy.

#include "cleaning/CleanupPerformer.h"
#include "orchestration/OrchestrationServices.h"

namespace sorvanto::CleaningServices {

// Fills the executor's slots of `services` with the live functions: each run uses the default
// preflight runtime, the quit hook installed at that moment, the live helper client and the
// given collaborators (the Trash emptier and module handlers, as they become available).
void fill(OrchestrationServices& services, CleanupPerformer::Collaborators collaborators = {});

}  // namespace sorvanto::CleaningServices
