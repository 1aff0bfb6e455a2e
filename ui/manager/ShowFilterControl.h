#pragma once
// The "Show:" menu of the duplicates category: "All Files", then one entry per file kind found,
// each with its summed size.

#include <optional>
#include <string>
#include <vector>

#include "model/ScanResult.h"

namespace sorvanto::ShowFilterControl {

struct Entry {
    std::string title;
    std::string detail;  // formatted size
    bool checked = false;
    bool isSeparator = false;
    std::optional<std::string> kind;  // the kind chosen by the entry; none: all files
};

// The eight kinds in menu order and their plural titles.
const std::vector<std::string>& kinds();
std::string kindTitle(const std::string& kind);
std::string valueTitle(const std::optional<std::string>& kind);
std::vector<Entry> menuItems(const CleanCategory& category, const std::optional<std::string>& chosen);

}  // namespace sorvanto::ShowFilterControl
