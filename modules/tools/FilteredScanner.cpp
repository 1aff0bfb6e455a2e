/*
 * Runs the wrapped scanner in full and drops the categories that fail the id test afterwards, so a
 * narrow filter does not shorten the scan.
 */
#include "modules/tools/FilteredScanner.h"

namespace sorvanto {

bool FilteredScanner::keeps(const std::string& categoryID, const std::set<std::string>& categoryIDs) {
    if (categoryIDs.contains(categoryID)) return true;
    const bool login = categoryIDs.contains("loginItems");
    const bool background = categoryIDs.contains("backgroundItems");
    if (categoryID == "disabledLoginItems") return login;
    if (categoryID == "disabledBackgroundItems") return background;
    // Either id is enough: with {"loginItems", "managedLoginItems"} login is true and background
    // false, and the issue is kept.
    if (categoryID == "startupRecoveryIssue") return login || background;
    return false;
}

std::vector<CleanCategory> FilteredScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    std::vector<CleanCategory> kept;
    for (auto& category : base_->scan(context, progress)) {
        if (keeps(category.id, categoryIDs_)) kept.push_back(std::move(category));
    }
    return kept;
}

}  // namespace sorvanto
