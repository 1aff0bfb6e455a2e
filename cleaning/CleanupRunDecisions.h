#pragma once
// Answers that hold for the rest of the cleaning run being performed on this thread, keyed by the
// custom handler that records them (the quit sheet's answer for one browser, asked once per run).
// The run owns them; they are gone when it returns.

#include <map>
#include <string>

namespace sorvanto::CleanupPerformer {

// The current run's answers; nothing outside a run.
std::map<std::string, std::string>* runDecisions();

}  // namespace sorvanto::CleanupPerformer
