#pragma once
// One results tile's content: a finding of the scan, the items it stands for and the artwork
// that shows it. Made by the highlight builders of each module; the results screen draws at
// most three of them, in order.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"

namespace sorvanto {

struct ResultHighlight {
    std::string id;
    std::string title;        // plain text
    std::string description;  // plain text
    std::string categoryID;
    std::optional<std::string> groupID;
    std::vector<CleanItem> items;
    std::vector<ItemIcon> icons;
    std::optional<std::string> actionTitle;  // localised
    bool isStatus = false;
    // A status that is a warning (a check that could not run): no action and no success mark.
    bool isWarning = false;

    std::set<std::string> itemIDs() const {
        std::set<std::string> ids;
        for (const auto& item : items) ids.insert(item.id);
        return ids;
    }
};

}  // namespace sorvanto
