#pragma once
// The categories the results manager is limited to, and the title of that limited manager.

#include <set>
#include <string>

namespace sorvanto {

struct ManagerScope {
    std::set<std::string> categoryIDs;
    std::string title;  // localised

    bool operator==(const ManagerScope&) const = default;
};

}  // namespace sorvanto
