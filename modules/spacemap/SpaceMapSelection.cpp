/*
 * Decides what a set of ticked paths covers by climbing from a path through its parents and
 * looking up each step in the set. isSelected makes that climb with parentPath, and deselecting
 * and normalized both rely on it, so the three share one meaning of "below". The functions keep no
 * state and return new sets.
 */
#include "modules/spacemap/SpaceMapSelection.h"

#include <algorithm>

namespace sorvanto::SpaceMapSelection {

std::string parentPath(const std::string& path) {
    std::string trimmed = path;
    if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

bool isSelected(const std::string& path, const std::set<std::string>& selection) {
    if (path.empty() || selection.empty()) return false;
    std::string at = path;
    for (;;) {
        if (selection.count(at)) return true;
        std::string parent = parentPath(at);
        // The climb ends at "/", which is its own parent, or at a text without "/", whose parent
        // is empty.
        if (parent.empty() || parent == at) return false;
        at = std::move(parent);
    }
}

std::set<std::string> deselecting(const std::vector<std::string>& paths, const std::set<std::string>& selection) {
    const std::set<std::string> removed(paths.begin(), paths.end());
    std::set<std::string> ancestors;
    // A tick on "/a" would still cover "/a/b" after "/a/b" is unticked, so the folders above go
    // too.
    for (const auto& path : paths) {
        std::string at = path;
        for (;;) {
            std::string parent = parentPath(at);
            if (parent.empty() || parent == at) break;
            ancestors.insert(parent);
            at = std::move(parent);
        }
    }
    std::set<std::string> result;
    for (const auto& path : selection) {
        if (!isSelected(path, removed) && !ancestors.count(path)) result.insert(path);
    }
    return result;
}

std::set<std::string> normalized(const std::set<std::string>& selection) {
    std::vector<std::string> ordered(selection.begin(), selection.end());
    // An ancestor is shorter than what lies below it, so "/a" is already in kept when "/a/b" is
    // tested.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::set<std::string> kept;
    for (const auto& path : ordered) {
        if (!isSelected(path, kept)) kept.insert(path);
    }
    return kept;
}

}  // namespace sorvanto::SpaceMapSelection
