#pragma once
// The "Select:" menu above an item list: its label and its entries, and their effect on the
// controller. Bulk entries change the controller in one or two calls, never once per item.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "orchestration/SelectionState.h"

namespace sorvanto {
class ModuleController;

namespace SelectionControl {

struct Entry {
    std::string id;  // "smartly", "allButRecommended", "selectAll", "deselectAll"
    std::string title;
    bool enabled = true;
};

// Every item's membership equals its default pre-selection, and the list is not empty.
bool isSmart(const std::vector<const CleanItem*>& items, const std::set<std::string>& selection);
std::string label(bool smart, SelectionState state);
std::vector<Entry> entries(const std::vector<const CleanItem*>& items, bool smart, SelectionState state);
// The same, told whether some item carries "recommended-keep".
std::vector<Entry> menuEntries(bool anyRecommended, bool smart, SelectionState state);
// Applies an entry: "smartly" restores each default in one call per distinct value, the others
// make one or two calls for the whole list.
void apply(const std::string& entryID, const std::vector<const CleanItem*>& items, ModuleController& controller);

// An item of the controller's result as the bulk entries need it: its slot (see
// ModuleController::slotOf), its default pre-selection and whether it is recommended to keep.
struct Target {
    std::uint32_t slot = 0;
    bool selectedByDefault = false;
    bool recommendedKeep = false;
};
// The same entries over targets, in as many controller calls, by slot.
void apply(const std::string& entryID, const std::vector<Target>& targets, ModuleController& controller);

}  // namespace SelectionControl
}  // namespace sorvanto
