#include "ui/manager/AppFileKindRow.h"

#include <algorithm>

#include "orchestration/ModuleController.h"
#include "ui/manager/AppFileList.h"

namespace sorvanto::AppFileKindRow {

Header header(const std::vector<AppResource>& resources, const CleanItem& item, const ModuleController& controller) {
    Header h;
    h.state = controller.resourceState(resources, item);
    h.enabled = std::any_of(resources.begin(), resources.end(),
                            [&](const AppResource& resource) { return controller.canSelectResource(resource, item); });
    return h;
}

std::vector<FileRow> files(const std::vector<AppResource>& resources, const CleanItem& item,
                           const ModuleController& controller,
                           const std::function<bool(const AppResource&)>& needsReview,
                           const std::function<std::string(const AppResource&)>& explanation) {
    const auto ticked = controller.selectedResourceIDs(item);
    std::vector<FileRow> rows;
    rows.reserve(resources.size());
    for (const auto& resource : resources) {
        FileRow row;
        row.path = resource.path;
        row.explanation = explanation ? explanation(resource) : std::string();
        row.checked = ticked.count(resource.path) > 0;
        row.enabled = controller.canSelectResource(resource, item);
        row.needsReview = needsReview && needsReview(resource);
        row.locked = AppFileList::isLocked(resource);
        row.tooltip = row.path + "\n" + row.explanation;
        rows.push_back(std::move(row));
    }
    return rows;
}

void clickGroup(const std::vector<AppResource>& resources, const CleanItem& item, ModuleController& controller) {
    std::set<std::string> paths;
    for (const auto& resource : resources) paths.insert(resource.path);
    const bool select = controller.resourceState(resources, item) != SelectionState::on;
    controller.setResources(paths, item, select);
}

void clickFile(const std::string& path, const CleanItem& item, ModuleController& controller) {
    const bool ticked = controller.selectedResourceIDs(item).count(path) > 0;
    controller.setResources({path}, item, !ticked);
}

}  // namespace sorvanto::AppFileKindRow
