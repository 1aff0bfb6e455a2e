/*
 * Turns the stored favourites text into a set and back, and picks the tools a query keeps.
 * sections joins the two: it filters by the query first and then sorts each match into one of two
 * lists.
 */
#include "modules/tools/ToolsGrid.h"

namespace sorvanto::ToolsGrid {

std::set<ToolKind> favorites(std::string_view stored) {
    std::set<ToolKind> result;
    std::size_t start = 0;
    // With "a,b" the pieces start at 0 and 2, and the next start, 4, is past the size 3 and ends
    // the loop. The equal case reads an empty piece, which is no raw value.
    while (start <= stored.size()) {
        const auto end = std::min(stored.find(',', start), stored.size());
        if (const auto tool = toolKindFromRaw(stored.substr(start, end - start))) result.insert(*tool);
        start = end + 1;
    }
    return result;
}

std::string favoritesText(const std::set<ToolKind>& favorites) {
    std::string text;
    for (auto tool : kAllToolKinds) {
        if (!favorites.contains(tool)) continue;
        if (!text.empty()) text += ',';
        text += toRaw(tool);
    }
    return text;
}

std::string toggled(std::string_view stored, ToolKind tool) {
    auto set = favorites(stored);
    // erase returns 0 when the tool was not in the set, and only then is it added.
    if (!set.erase(tool)) set.insert(tool);
    return favoritesText(set);
}

bool matches(ToolKind tool, std::string_view query) {
    const auto queryWords = ToolSearch::words(query);
    if (queryWords.empty()) return true;
    std::string text = title(tool) + " " + summary(tool);
    for (const auto& keyword : searchKeywords(tool)) text += " " + keyword;
    const auto toolWords = ToolSearch::words(text);
    for (const auto& word : queryWords) {
        bool found = false;
        for (const auto& candidate : toolWords) {
            if (candidate.starts_with(word)) {
                found = true;
                break;
            }
        }
        // One query word without a match rejects the tool, whatever the other words found.
        if (!found) return false;
    }
    return true;
}

std::vector<ToolKind> filtered(std::string_view query) {
    std::vector<ToolKind> result;
    for (auto tool : kAllToolKinds) {
        if (matches(tool, query)) result.push_back(tool);
    }
    return result;
}

Sections sections(std::string_view query, std::string_view storedFavorites) {
    const auto favoriteSet = favorites(storedFavorites);
    Sections result;
    // filtered yields catalogue order, so both lists keep it.
    for (auto tool : filtered(query)) {
        (favoriteSet.contains(tool) ? result.favorites : result.others).push_back(tool);
    }
    result.showsTitles = !result.favorites.empty();
    return result;
}

}  // namespace sorvanto::ToolsGrid
