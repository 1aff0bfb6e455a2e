#pragma once
#include <memory>
#include <vector>

#include "model/ModuleScanner.h"

namespace sorvanto::ScannerGroup {

// Runs all scanners at once as children of the calling task and returns their categories in
// scanner order. Every progress report carries the mean of all scanners' parts. The first
// error a scanner throws cancels the others, waits for them, and is rethrown.
std::vector<CleanCategory> run(const std::vector<std::shared_ptr<const ModuleScanner>>& scanners,
                               const ScanContext& context, const ProgressCallback& progress);

}  // namespace sorvanto::ScannerGroup
