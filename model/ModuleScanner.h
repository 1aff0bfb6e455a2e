#pragma once
#include <functional>
#include <vector>

#include "model/ProgressUpdate.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"

namespace sorvanto {

// Progress callbacks may be called from any thread, and from several at once. They must not
// block and must do their own hop to the main thread.
using ProgressCallback = std::function<void(const ProgressUpdate&)>;

// The contract of every scanner. `scan` runs off the main thread as a child task of the
// runner, checks for cancellation itself, returns its categories in display order (an empty
// list is valid) and throws only to fail the whole scan.
class ModuleScanner {
public:
    virtual ~ModuleScanner() = default;
    virtual std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const = 0;
};

}  // namespace sorvanto
