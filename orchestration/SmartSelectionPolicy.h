#pragma once
// Decides for every item of every scan whether it starts out selected and why. It may only
// take a pre-selection away, never add one, and every item leaves it with a one-sentence reason.
// Pure functions over values; any thread.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"

namespace sorvanto::SmartSelectionPolicy {

// Two answers of the cleaning executor the policy relies on.
struct Probes {
    // Whether the item's files may be removed while their application runs (plain removals of
    // regenerable caches and logs). Absent: never.
    std::function<bool(const CleanItem&)> removesWhileAppRuns;
    // Whether a bundle identifier belongs to a web browser. Absent: never.
    std::function<bool(const std::string&)> isBrowser;
};

// One item: its selection and reason decided; every other field as it came.
CleanItem evaluate(const CleanItem& item, const std::string& categoryID, const std::set<std::string>& runningIDs,
                   const std::set<std::string>& quittableIDs, bool asksToQuit, const Probes& probes);

// Every item of every group of every category through evaluate, with the context's running and
// quittable applications. Order and structure stay as they are.
std::vector<CleanCategory> apply(const std::vector<CleanCategory>& categories, const ScanContext& context,
                                 bool asksToQuit, const Probes& probes);

}  // namespace sorvanto::SmartSelectionPolicy
