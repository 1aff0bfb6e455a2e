#pragma once
// A scanner that runs another one and keeps only some of its categories, in the order the other
// one returned them. Kept with a login-items or background-items id are the matching disabled
// items and the startup-recovery issue, which belong to both kinds.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"

namespace sorvanto {

class FilteredScanner : public ModuleScanner {
public:
    FilteredScanner(std::shared_ptr<const ModuleScanner> base, std::set<std::string> categoryIDs)
        : base_(std::move(base)), categoryIDs_(std::move(categoryIDs)) {}

    // The base scan with the same context and progress; its errors pass through unchanged.
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // Whether a category of that id is kept for these ids.
    static bool keeps(const std::string& categoryID, const std::set<std::string>& categoryIDs);

    const ModuleScanner& base() const { return *base_; }
    const std::set<std::string>& categoryIDs() const { return categoryIDs_; }

private:
    std::shared_ptr<const ModuleScanner> base_;
    std::set<std::string> categoryIDs_;
};

}  // namespace sorvanto
