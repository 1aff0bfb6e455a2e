#include "ui/manager/SimilarImagesPane.h"

#include "orchestration/ModuleController.h"
#include "ui/manager/DataManagerView.h"

namespace sorvanto::SimilarImagesPane {

const CleanItem* focused(const std::vector<const CleanItem*>& items, const std::optional<std::string>& focusedID) {
    return DataManagerView::focusedItem(items, focusedID);
}

void toggle(const std::string& itemID, ModuleController& controller) {
    const bool selected = controller.selection().count(itemID) > 0;
    controller.setSelected({itemID}, !selected);
}

}  // namespace sorvanto::SimilarImagesPane
