#pragma once
// The process-wide Full Disk Access answer: nothing until the first probe, then the answer of
// the latest one. The protected-location checks consult it; callers that want a fresh answer
// ask Permissions::hasFullDiskAccess(), which replaces it.

#include <optional>

namespace sorvanto::FullDiskAccess {

// The stored answer; when none is stored yet, a probe's (which is then stored).
bool current();

// The stored answer as it is, without probing.
std::optional<bool> stored();

// Stores an answer (the probe does this). The lock is held only for the write.
void store(bool granted);

// Forgets the stored answer. Tests only: the application never clears it.
void resetForTesting();

}  // namespace sorvanto::FullDiskAccess
