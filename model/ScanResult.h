#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/records/SpaceNode.h"
#include "platform/Dates.h"

namespace sorvanto {

// A titled group of items inside a category.
struct CleanGroup {
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    ItemIcon icon = ItemIcons::Symbol{};
    std::vector<CleanItem> items;

    bool operator==(const CleanGroup&) const = default;
    std::size_t hash() const { return hashFields(id, title, subtitle, icon, items); }
};

// A titled category of groups. The size tree counts by identity only: two categories are equal
// only when they hold the same node, or both none.
struct CleanCategory {
    std::string id;
    std::string title;
    std::string summary;
    std::string symbol;
    std::vector<CleanGroup> groups;
    std::optional<std::string> note;
    std::optional<std::string> managerTitle;
    std::shared_ptr<SpaceNode> tree;
    // The category says why the result is empty or partial (a scanned folder that is missing, a
    // check that could not run) rather than offering anything: it is kept while it holds no item,
    // through every narrowing of the result, and its title and note stand in for the words of a
    // result found complete.
    bool explainsResult = false;

    int itemCount() const;
    // Whether the category is worth keeping in a result: it holds an item or a tree, or it
    // explains the result.
    bool isWorthKeeping() const;
    std::int64_t size() const;
    std::vector<CleanItem> allItems() const;

    bool operator==(const CleanCategory&) const = default;
    std::size_t hash() const;
};

// The outcome of one scan: categories in runner order, and when it finished.
struct ScanResult {
    std::vector<CleanCategory> categories;
    Date finishedAt{};

    // Empty when no category holds an item or a tree.
    bool isEmpty() const;
    std::int64_t totalSize() const;
    std::vector<CleanItem> allItems() const;
    std::set<std::string> defaultSelection() const;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::CleanGroup);
SORVANTO_STD_HASH(sorvanto::CleanCategory);
