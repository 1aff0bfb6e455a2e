#pragma once
// The review pane of similar pictures: a strip of ticked thumbnails beside a large preview of
// the focused picture. The rules here: which item is previewed and what a tick does.

#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"

namespace sorvanto {
class ModuleController;

namespace SimilarImagesPane {

// The item with the focused id, else the first item, else none. The fallback is not written
// back: the stored id stays as it was.
const CleanItem* focused(const std::vector<const CleanItem*>& items, const std::optional<std::string>& focusedID);
// Flips one item's selection as the controller holds it at the moment of the press.
void toggle(const std::string& itemID, ModuleController& controller);

}  // namespace SimilarImagesPane
}  // namespace sorvanto
