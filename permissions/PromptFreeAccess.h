#pragma once
// The Full Disk Access probe with a five-second reuse, for scanners that ask before each of
// several places in a row.

namespace sorvanto::PromptFreeAccess {

// The answer of a probe begun less than five seconds ago (or in the future, after the clock
// was set back); otherwise a fresh probe, which also refreshes FullDiskAccess's answer.
bool hasFullDiskAccess();

// Forgets the remembered probe. Tests only.
void resetForTesting();

}  // namespace sorvanto::PromptFreeAccess
