#include "model/CleanItem.h"

#include <algorithm>

namespace sorvanto {

std::vector<AppResource> CleanItem::removableResources() const {
    std::vector<AppResource> removable;
    for (const auto& resource : resources) {
        if (resource.owners.size() == 1 && !resource.protectionReason) removable.push_back(resource);
    }
    return removable;
}

CleanItem CleanItem::selectingResources(const std::set<std::string>& resourceIDs) const {
    CleanItem copy = *this;
    if (resources.empty()) return copy;

    std::vector<AppResource> chosen;
    for (auto& resource : removableResources()) {
        if (resourceIDs.count(resource.path)) chosen.push_back(std::move(resource));
    }
    auto liesBelow = [](const std::string& path, const std::string& folder) {
        return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/';
    };
    copy.paths.clear();
    copy.size = 0;
    for (const auto& resource : chosen) {
        const bool nested = std::any_of(chosen.begin(), chosen.end(), [&](const AppResource& other) {
            return other.path != resource.path && liesBelow(resource.path, other.path);
        });
        if (nested) continue;
        copy.paths.push_back(resource.path);
        copy.size += resource.size;
    }
    return copy;
}

std::size_t CleanItem::hash() const {
    return hashFields(id, name, detail, paths, size, date, icon, action, selectedByDefault, requiresAdmin,
                      allowedRoot, tags, update, application, resources, legacyLoginItem,
                      runningApplicationBundleIDs, selectionReason, appExtensions, fileProviderRemovalConfirmed,
                      threatEvidence, resetPolicyOptions, alternateAction);
}

std::vector<CleanItem> sortedBySize(std::vector<CleanItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanItem& a, const CleanItem& b) { return a.size > b.size; });
    return items;
}

}  // namespace sorvanto
