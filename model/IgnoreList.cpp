#include "model/IgnoreList.h"

namespace sorvanto {

bool IgnoreList::contains(const std::string& path) const {
    for (const auto& entry : paths) {
        if (path == entry) return true;
        const bool hasSlash = !entry.empty() && entry.back() == '/';
        const std::size_t prefixLength = entry.size() + (hasSlash ? 0 : 1);
        if (path.size() >= prefixLength && path.compare(0, entry.size(), entry) == 0 &&
            (hasSlash || path[entry.size()] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace sorvanto
