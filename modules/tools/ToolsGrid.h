#pragma once
// The rules of the My Tools grid: the favourite tools stored in "favoriteTools" (raw values
// joined by ","; unknown names, empty pieces and repeats are ignored on reading and dropped at
// the next write, which lists the favourites in catalogue order), the search that keeps the
// tools whose words start with every query word, and the split into favourites and the others.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/tools/ToolKind.h"

namespace sorvanto::ToolsGrid {

inline constexpr const char* kFavoritesKey = "favoriteTools";

std::set<ToolKind> favorites(std::string_view stored);
// The stored text of a set of favourites: catalogue order, each once.
std::string favoritesText(const std::set<ToolKind>& favorites);
// The stored text after toggling one tool.
std::string toggled(std::string_view stored, ToolKind tool);

// Whether a tool matches the query: every query word is a prefix of one of the words of its
// title, summary and keywords. A query without words matches every tool.
bool matches(ToolKind tool, std::string_view query);
// The matching tools in catalogue order.
std::vector<ToolKind> filtered(std::string_view query);

struct Sections {
    std::vector<ToolKind> favorites;
    std::vector<ToolKind> others;
    // Titles show only with at least one favourite among the matches.
    bool showsTitles = false;
    bool isEmpty() const { return favorites.empty() && others.empty(); }
};
Sections sections(std::string_view query, std::string_view storedFavorites);

}  // namespace sorvanto::ToolsGrid
