#include "ui/manager/SelectionControl.h"

#include <algorithm>

#include "orchestration/ModuleController.h"
#include "platform/Localization.h"

namespace sorvanto::SelectionControl {

bool isSmart(const std::vector<const CleanItem*>& items, const std::set<std::string>& selection) {
    if (items.empty()) return false;
    return std::all_of(items.begin(), items.end(), [&](const CleanItem* item) {
        return (selection.count(item->id) > 0) == item->selectedByDefault;
    });
}

std::string label(bool smart, SelectionState state) {
    if (smart && state == SelectionState::mixed) return tr("Smartly");
    switch (state) {
        case SelectionState::off:
            return tr("None");
        case SelectionState::mixed:
            return tr("Custom");
        case SelectionState::on:
            return tr("All");
    }
    return {};
}

std::vector<Entry> entries(const std::vector<const CleanItem*>& items, bool smart, SelectionState state) {
    const bool anyRecommended = std::any_of(
        items.begin(), items.end(), [](const CleanItem* item) { return item->tags.count("recommended-keep") > 0; });
    return menuEntries(anyRecommended, smart, state);
}

std::vector<Entry> menuEntries(bool anyRecommended, bool smart, SelectionState state) {
    std::vector<Entry> list;
    list.push_back({"smartly", tr("Smartly"), !smart});
    if (anyRecommended) list.push_back({"allButRecommended", tr("All but Recommended"), true});
    list.push_back({"selectAll", tr("Select All"), state != SelectionState::on});
    list.push_back({"deselectAll", tr("Deselect All"), state != SelectionState::off});
    return list;
}

void apply(const std::string& entryID, const std::vector<const CleanItem*>& items, ModuleController& controller) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    if (entryID == "smartly") {
        // Each item back to its default, in two calls for the whole list rather than one per item.
        for (const auto* item : items) (item->selectedByDefault ? first : second).push_back(item->id);
        if (!first.empty()) controller.setSelected(first, true);
        if (!second.empty()) controller.setSelected(second, false);
    } else if (entryID == "allButRecommended") {
        for (const auto* item : items) (item->tags.count("recommended-keep") ? second : first).push_back(item->id);
        controller.setSelected(first, true);
        controller.setSelected(second, false);
    } else if (entryID == "selectAll" || entryID == "deselectAll") {
        for (const auto* item : items) first.push_back(item->id);
        controller.setSelected(first, entryID == "selectAll");
    }
}

void apply(const std::string& entryID, const std::vector<Target>& targets, ModuleController& controller) {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    if (entryID == "smartly") {
        for (const auto& target : targets) (target.selectedByDefault ? first : second).push_back(target.slot);
        if (!first.empty()) controller.setSelectedSlots(first, true);
        if (!second.empty()) controller.setSelectedSlots(second, false);
    } else if (entryID == "allButRecommended") {
        for (const auto& target : targets) (target.recommendedKeep ? second : first).push_back(target.slot);
        controller.setSelectedSlots(first, true);
        controller.setSelectedSlots(second, false);
    } else if (entryID == "selectAll" || entryID == "deselectAll") {
        for (const auto& target : targets) first.push_back(target.slot);
        controller.setSelectedSlots(first, entryID == "selectAll");
    }
}

}  // namespace sorvanto::SelectionControl
