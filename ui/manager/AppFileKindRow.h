#pragma once
// One kind group of an application's files: the state and enabling of its checkbox, the rows of
// its files, and the effect of clicks on the group and on a file. The controller decides what can
// be ticked and what is ticked; these rules only read and write it.

#include <functional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "orchestration/SelectionState.h"

namespace sorvanto {
class ModuleController;

namespace AppFileKindRow {

struct Header {
    SelectionState state = SelectionState::off;
    bool enabled = false;  // at least one resource of the group can be selected
};
Header header(const std::vector<AppResource>& resources, const CleanItem& item, const ModuleController& controller);

struct FileRow {
    std::string path;
    std::string explanation;
    bool checked = false;
    bool enabled = false;
    bool needsReview = false;
    bool locked = false;
    std::string tooltip;  // the path, a line break and the explanation
};
std::vector<FileRow> files(const std::vector<AppResource>& resources, const CleanItem& item,
                           const ModuleController& controller,
                           const std::function<bool(const AppResource&)>& needsReview,
                           const std::function<std::string(const AppResource&)>& explanation);

// A click on the group's checkbox: an off or mixed group ticks every selectable file in it, an
// on group clears them. The state is read again at the moment of the click.
void clickGroup(const std::vector<AppResource>& resources, const CleanItem& item, ModuleController& controller);
// A click on a file's checkbox flips that one file, as ticked at the moment of the click.
void clickFile(const std::string& path, const CleanItem& item, ModuleController& controller);

}  // namespace AppFileKindRow
}  // namespace sorvanto
