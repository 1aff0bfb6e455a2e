#include "model/ScanResult.h"

#include <functional>

namespace sorvanto {

int CleanCategory::itemCount() const {
    int count = 0;
    for (const auto& group : groups) count += static_cast<int>(group.items.size());
    return count;
}

bool CleanCategory::isWorthKeeping() const { return explainsResult || tree || itemCount() > 0; }

std::int64_t CleanCategory::size() const {
    std::int64_t total = 0;
    for (const auto& group : groups) {
        for (const auto& item : group.items) total += item.size;
    }
    return total;
}

std::vector<CleanItem> CleanCategory::allItems() const {
    std::vector<CleanItem> items;
    for (const auto& group : groups) items.insert(items.end(), group.items.begin(), group.items.end());
    return items;
}

std::size_t CleanCategory::hash() const {
    return hashFields(id, title, summary, symbol, groups, note, managerTitle, std::hash<const SpaceNode*>{}(tree.get()),
                      explainsResult);
}

bool ScanResult::isEmpty() const {
    for (const auto& category : categories) {
        if (category.tree || category.itemCount() > 0) return false;
    }
    return true;
}

std::int64_t ScanResult::totalSize() const {
    std::int64_t total = 0;
    for (const auto& category : categories) total += category.size();
    return total;
}

std::vector<CleanItem> ScanResult::allItems() const {
    std::vector<CleanItem> items;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) items.insert(items.end(), group.items.begin(), group.items.end());
    }
    return items;
}

std::set<std::string> ScanResult::defaultSelection() const {
    std::set<std::string> selection;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.selectedByDefault) selection.insert(item.id);
            }
        }
    }
    return selection;
}

}  // namespace sorvanto
