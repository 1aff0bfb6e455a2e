#pragma once
// The rules of the results manager screen: which columns a category gets, its titles, which
// groups and items are listed, in what order, and which item is focused. Pure functions over the
// controller's categories and the screen's own state; the QML screen only draws their answers.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "model/ScanResult.h"
#include "orchestration/ModuleKind.h"
#include "platform/Dates.h"
#include "ui/manager/ItemRow.h"

namespace sorvanto::DataManagerView {

enum class Layout { grouped, filtered, updates };

enum class SortKey { size, name, lastOpened, lastUpdated };
std::string toRaw(SortKey key);
std::optional<SortKey> sortKeyFromRaw(const std::string& raw);
std::string title(SortKey key);  // localised menu title

struct SortChoice {
    SortKey key = SortKey::size;
    bool ascending = false;
    bool operator==(const SortChoice&) const = default;
};

Layout layout(const CleanCategory& category);
// The title under which a category is listed and named in column headings.
std::string title(const CleanCategory& category, ModuleKind module);
std::vector<SortKey> sortKeys(const CleanCategory* category);
SortChoice defaultSort(const CleanCategory* category);

// The category shown: the one named by the controller, else the first; none for an empty list.
const CleanCategory* shownCategory(const std::vector<CleanCategory>& categories,
                                   const std::optional<std::string>& managerCategoryID);
// The groups the group column lists: all, or those holding an item of the chosen kind.
std::vector<const CleanGroup*> shownGroups(const CleanCategory* category, const std::optional<std::string>& showKind);
const CleanGroup* currentGroup(const std::vector<const CleanGroup*>& shown,
                               const std::optional<std::string>& managerGroupID);
bool isSingleList(const std::vector<CleanCategory>& categories, const CleanCategory* category);
bool showsCategoryColumn(const std::vector<CleanCategory>& categories, const CleanCategory* category);

// Widths of the columns right of the category column (0: the column is absent; -1: fills the rest).
struct Columns {
    enum class Kind { filtered, updates, single, grouped, similarImages };
    Kind kind = Kind::grouped;
    double categoryWidth = 0;  // 258 when the category column is shown
    double firstWidth = 0;     // filter column, update list or group column; 0 for the single list
};
Columns columns(const std::vector<CleanCategory>& categories, const CleanCategory* category);

// The filter row id a manager opened on a group starts with.
std::string initialFilterID(const std::optional<std::string>& managerGroupID);

// Row styles of the item column and of the filtered list.
RowStyle groupItemStyle(const CleanCategory* category, ModuleKind module);
RowStyle filteredItemStyle(const CleanCategory* category);

// The text of an empty item list: "No items", or "No items match your search" for any
// non-empty raw query (spaces alone included).
std::string emptyListText(const std::string& rawQuery);

// ---- Search ----
// The query as the search compares it: white space within a line trimmed at both ends (line
// breaks stay), lowercased with the locale-independent mapping, canonically decomposed.
std::string foldQuery(const std::string& query);
// A text as the search compares it (lowercased and canonically decomposed).
std::string foldText(const std::string& text);
// Whether a folded text contains a folded needle at whole-character boundaries (a match never
// ends inside a character followed by a combining mark, so "e" does not find "é").
bool foldedContains(const std::string& folded, const std::string& needle);

// Folded names and details of items, computed once per result so that each keystroke searches
// plain bytes. Keyed by the item's address inside the categories it was built from.
class SearchIndex {
public:
    void build(const std::vector<CleanCategory>& categories);
    bool matches(const CleanItem& item, const std::string& foldedQuery) const;
    // Collation key of a name (Finder-like: case-insensitive, numeric digit runs).
    const std::string* nameKey(const CleanItem& item) const;

private:
    struct Entry {
        std::string name;
        std::string detail;
        bool hasDetail = false;
        std::string nameKey;
    };
    std::vector<std::pair<const CleanItem*, Entry>> entries_;  // sorted by address
    const Entry* find(const CleanItem& item) const;
};

// The locale whose collation orders names (the current one; the root order for POSIX).
icu::Locale collationLocale();
// Collation key of a name for the name sort (compare keys bytewise).
std::string nameSortKey(const std::string& name);

struct VisibleInputs {
    const std::vector<CleanCategory>* categories = nullptr;
    std::optional<std::string> managerCategoryID;
    std::optional<std::string> managerGroupID;
    std::string filterID = "all";
    std::optional<std::string> showKind;
    std::string query;
    std::optional<SortChoice> sortOverride;
    const std::set<std::string>* selection = nullptr;
    const SearchIndex* index = nullptr;  // optional; without it texts are folded per call
    Date now{};                          // the access-age rows' present
};

// The items the list shows: base items of the layout, narrowed by the search, stably sorted.
std::vector<const CleanItem*> visibleItems(const VisibleInputs& inputs);
SortChoice sortInForce(const VisibleInputs& inputs);
// The first visible item with that id, else the first visible item, else none.
const CleanItem* focusedItem(const std::vector<const CleanItem*>& visible, const std::optional<std::string>& focusedID);

}  // namespace sorvanto::DataManagerView
