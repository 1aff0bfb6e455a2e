#include "model/CleanItem.h"

#include <algorithm>
#include <cstdint>

namespace sorvanto {

std::vector<AppResource> CleanItem::removableResources() const {
    std::vector<AppResource> removable;
    for (const auto& resource : resources) {
        if (resource.owners.size() == 1 && !resource.protectionReason) removable.push_back(resource);
    }
    return removable;
}

std::set<std::string> CleanItem::defaultResourceIDs() const {
    const auto removable = removableResources();
    std::set<std::string> strong;
    for (const auto& resource : removable) {
        if (std::any_of(resource.evidence.begin(), resource.evidence.end(),
                        [](AppOwnershipEvidence kind) { return isStrong(kind); })) {
            strong.insert(resource.path);
        }
    }
    if (!application && strong.empty()) {
        std::set<std::string> all;
        for (const auto& resource : removable) all.insert(resource.path);
        return all;
    }
    return strong;
}

CleanItem CleanItem::withDefaultSelection() const {
    const auto chosenIDs = defaultResourceIDs();
    std::vector<AppResource> chosen;
    for (auto& resource : removableResources()) {
        if (chosenIDs.count(resource.path)) chosen.push_back(std::move(resource));
    }
    CleanItem copy = *this;
    copy.paths.clear();
    copy.size = 0;
    for (const auto& resource : chosen) {
        const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](const AppResource& other) {
            return other.path != resource.path && resource.path.starts_with(other.path + "/");
        });
        if (covered) continue;
        copy.paths.push_back(resource.path);
        // Real sizes never come near the limit; a sum past it stays at the limit.
        copy.size = resource.size > 0 && copy.size > INT64_MAX - resource.size ? INT64_MAX : copy.size + resource.size;
    }
    return copy;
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
    return hashFields(id, name, detail, paths, size, date, icon, action, selectedByDefault, requiresAdmin, allowedRoot,
                      tags, update, application, resources, legacyLoginItem, runningApplicationBundleIDs,
                      selectionReason, appExtensions, fileProviderRemovalConfirmed, threatEvidence, resetPolicyOptions,
                      alternateAction);
}

std::vector<CleanItem> sortedBySize(std::vector<CleanItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanItem& a, const CleanItem& b) { return a.size > b.size; });
    return items;
}

}  // namespace sorvanto
