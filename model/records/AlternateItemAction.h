#pragma once
// The one other action a scanner offers beside an item's own, which the user can switch the item
// to from its row.

#include <cstddef>
#include <set>
#include <string>

#include "model/ItemAction.h"
#include "platform/Hashing.h"

namespace sorvanto {

struct AlternateItemAction {
    // Short name of the item's own action, shown while the alternate is not chosen.
    std::string primaryTitle;
    // Short name of the alternate action, shown while it is chosen.
    std::string title;
    // What running the item does when the alternate is chosen; replaces the item's action.
    ItemAction action;
    // What the alternate does; the help tip while it is chosen.
    std::string explanation;
    // Tags added to the item's tags when the alternate is chosen.
    std::set<std::string> tags;

    bool operator==(const AlternateItemAction&) const = default;

    std::size_t hash() const { return hashFields(primaryTitle, title, action, explanation, tags); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AlternateItemAction);
