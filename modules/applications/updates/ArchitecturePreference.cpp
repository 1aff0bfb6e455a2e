/*
 * Ranks a processor requirement by reducing it to a set of lower-case names, so that order and
 * repeats do not matter, and comparing that whole set.
 */
#include "modules/applications/updates/ArchitecturePreference.h"

#include <set>

#include "modules/applications/updates/TextTrimming.h"

namespace sorvanto::AppUpdateCompatibility {

int preference(const std::optional<std::string>& requirement, std::string_view architecture) {
    if (!requirement || TextTrimming::trimmingSpacesAndNewlines(*requirement).empty()) return 1;
    // Only ASCII letters can lower-case into the names compared with, so ASCII lower-casing
    // decides exactly as full lower-casing would.
    std::set<std::string> pieces;
    std::string piece;
    for (char c : *requirement) {
        if (c == ',' || c == ' ' || c == ';') {
            if (!piece.empty()) pieces.insert(std::move(piece));
            // A moved-from string has unspecified contents, so it is emptied before the next piece
            // starts.
            piece.clear();
        } else {
            piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (!piece.empty()) pieces.insert(std::move(piece));
    if (pieces.size() == 1 && *pieces.begin() == architecture) return 3;
    // "x86_64, ARM64" gives the third set and so 2, while ";" alone gives an empty set and so 0.
    static const std::set<std::set<std::string>> universal{{"universal"}, {"universal2"}, {"arm64", "x86_64"}};
    return universal.count(pieces) ? 2 : 0;
}

}  // namespace sorvanto::AppUpdateCompatibility
