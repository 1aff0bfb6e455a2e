#pragma once
// The ticks of the Space Map are a set of shown paths, and a ticked folder stands for everything
// below it. Pure rules over such sets; nothing here touches the file system.

#include <set>
#include <string>
#include <vector>

namespace sorvanto::SpaceMapSelection {

// The path with its last component removed: "/a/b" gives "/a", "/a" gives "/", "/" gives "/",
// a trailing "/" is dropped first, and a text without "/" gives "".
std::string parentPath(const std::string& path);

// True when the path or one of its ancestors is in the selection.
bool isSelected(const std::string& path, const std::set<std::string>& selection);

// The selection without the given paths, anything below them, and any ticked folder above them.
std::set<std::string> deselecting(const std::vector<std::string>& paths, const std::set<std::string>& selection);

// The top-most paths of the selection: none lies below another.
std::set<std::string> normalized(const std::set<std::string>& selection);

}  // namespace sorvanto::SpaceMapSelection
