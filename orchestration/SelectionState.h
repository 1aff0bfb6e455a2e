#pragma once
// The state of a selection checkbox over one item, a group, a category or some resources.

namespace sorvanto {

enum class SelectionState { off, mixed, on };

}  // namespace sorvanto
