#pragma once
// The Performance module's record for the module catalogue, the title of its run button for a
// selection, and its start-up installation. Its scanners are the maintenance scanner and, once
// the startup items half installs it, the startup items scanner.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto::PerformanceDefinition {

// The Performance record.
ModuleDefinition definition();

// The run button's title for the selected items. An empty selection gets the plain "Run".
std::string actionTitle(const std::vector<CleanItem>& selected);
// The complete screen's line for the failed items of a run over `selected`: a re-enable or a
// switch says so; empty for a run the screen's own removal line fits.
std::string failureNote(long long failed, const std::vector<CleanItem>& selected);

// The second scanner of every Performance scan; until one is installed a scan has only the
// maintenance scanner. Installed once at start-up, before the record is first built.
void installStartupScanner(std::function<std::shared_ptr<const ModuleScanner>()> make);

// Installs the module's record, and the startup items scanner and operations beside it.
void install();

}  // namespace sorvanto::PerformanceDefinition
