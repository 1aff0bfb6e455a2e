#include "ui/manager/ManagerFooter.h"

#include <unordered_set>

#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ManagerFooter {

Noun noun(const std::string& categoryID) {
    if (categoryID == "updater") return Noun::update;
    if (categoryID == "uninstaller") return Noun::application;
    if (categoryID == "maintenance") return Noun::task;
    return Noun::item;
}

namespace {
std::string fill(const std::string& format, std::int64_t count) {
    std::string text = tr(format);
    const auto at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(count));
    return text;
}
}  // namespace

std::string summary(std::int64_t count, Noun noun) {
    switch (noun) {
        case Noun::item:
            return count == 0   ? tr("No Items Selected")
                   : count == 1 ? tr("1 Item Selected")
                                : fill("%lld Items Selected", count);
        case Noun::update:
            return count == 0   ? tr("No Updates Selected")
                   : count == 1 ? tr("1 Update Selected")
                                : fill("%lld Updates Selected", count);
        case Noun::application:
            return count == 0   ? tr("No Applications Selected")
                   : count == 1 ? tr("1 Application Selected")
                                : fill("%lld Applications Selected", count);
        case Noun::task:
            return count == 0   ? tr("No Tasks Selected")
                   : count == 1 ? tr("1 Task Selected")
                                : fill("%lld Tasks Selected", count);
    }
    return {};
}

std::string primaryTitle(const ModuleDefinition& definition, const std::vector<CleanItem>& selected,
                         const CleanCategory* current) {
    if (definition.managerActionTitle) return *definition.managerActionTitle;
    if (definition.actionTitleForSelection) {
        if (!selected.empty()) return definition.actionTitleForSelection(selected);
        return definition.actionTitleForSelection(current ? current->allItems() : std::vector<CleanItem>{});
    }
    return definition.actionTitle;
}

Summary summarize(const ModuleDefinition& definition, const CleanCategory* current, const Counts& counts,
                  const std::function<std::string()>& title) {
    Summary s;
    s.count = counts.count;
    s.total = counts.total;
    if (s.count > 0) {
        s.noun = counts.nouns.size() == 1 ? *counts.nouns.begin() : Noun::item;
        s.showsSize = s.total > 0;
    } else if (current) {
        s.noun = noun(current->id);
        s.showsSize = s.total > 0 || counts.currentHasSize;
    }
    s.text = summary(s.count, s.noun);
    s.sizeText = s.showsSize ? SizeFormat::standard(s.total) : std::string();
    if (definition.module == ModuleKind::checkup) {
        s.buttonTitle = tr("Done");
        s.buttonEnabled = true;
        s.closesManager = true;
    } else {
        s.buttonTitle = title();
        s.buttonEnabled = s.count > 0;
    }
    return s;
}

Summary make(const ModuleDefinition& definition, const std::vector<CleanCategory>& categories,
             const CleanCategory* current, const std::vector<CleanItem>& snapshotItems,
             const std::set<std::string>& selection) {
    Counts counts;
    std::unordered_set<std::string> shown;
    for (const auto& category : categories) {
        bool holdsSelected = false;
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                shown.insert(item.id);
                if (!holdsSelected && selection.count(item.id)) holdsSelected = true;
            }
        }
        if (holdsSelected) counts.nouns.insert(noun(category.id));
    }
    std::vector<CleanItem> selectedItems;
    for (const auto& item : snapshotItems) {
        if (shown.count(item.id)) {
            ++counts.count;
            counts.total += item.size;
            selectedItems.push_back(item);
        }
    }
    if (current) {
        for (const auto& group : current->groups) {
            for (const auto& item : group.items) counts.currentHasSize = counts.currentHasSize || item.size > 0;
        }
    }
    return summarize(definition, current, counts, [&] { return primaryTitle(definition, selectedItems, current); });
}

}  // namespace sorvanto::ManagerFooter
