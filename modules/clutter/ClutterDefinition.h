#pragma once
// The Clutter module's record for the module catalogue: its texts, its one scanner (large and
// old files, duplicates, similar images and the Downloads review, over the chosen folder or the
// home folder) and an initial selection that selects nothing.

#include "orchestration/ModuleDefinition.h"

namespace sorvanto::ClutterDefinition {

ModuleDefinition definition();

// Installs the record in the catalogue and registers the similar-images preference's default
// (once at start-up).
void install();

}  // namespace sorvanto::ClutterDefinition
