#pragma once
// The rules of the results manager screen: which columns a category gets, its titles, which
// groups and items are listed, in what order, and which item is focused. Pure functions over the
// controller's categories and the screen's own state; the QML screen only draws their answers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "model/ScanResult.h"
#include "model/ModuleKind.h"
#include "platform/Dates.h"
#include "ui/manager/ItemRow.h"
#include "ui/manager/ManagerFilters.h"

namespace sorvanto::DataManagerView {

class ItemIndex;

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
// The same, read from the index when it holds the category.
Layout layout(const CleanCategory& category, const ItemIndex* index);
// The title under which a category is listed and named in column headings.
std::string title(const CleanCategory& category, ModuleKind module);
std::vector<SortKey> sortKeys(const CleanCategory* category);
SortChoice defaultSort(const CleanCategory* category);

// The category shown: the one named by the controller, else the first; none for an empty list.
const CleanCategory* shownCategory(const std::vector<CleanCategory>& categories,
                                   const std::optional<std::string>& managerCategoryID);
// The groups the group column lists: all, or those holding an item of the chosen kind.
std::vector<const CleanGroup*> shownGroups(const CleanCategory* category, const std::optional<std::string>& showKind,
                                           const ItemIndex* index = nullptr);
const CleanGroup* currentGroup(const std::vector<const CleanGroup*>& shown,
                               const std::optional<std::string>& managerGroupID);
bool isSingleList(const std::vector<CleanCategory>& categories, const CleanCategory* category,
                  const ItemIndex* index = nullptr);
bool showsCategoryColumn(const std::vector<CleanCategory>& categories, const CleanCategory* category,
                         const ItemIndex* index = nullptr);

// Widths of the columns right of the category column (0: the column is absent; -1: fills the rest).
struct Columns {
    enum class Kind { filtered, updates, single, grouped, similarImages };
    Kind kind = Kind::grouped;
    double categoryWidth = 0;  // 258 when the category column is shown
    double firstWidth = 0;     // filter column, update list or group column; 0 for the single list
};
Columns columns(const std::vector<CleanCategory>& categories, const CleanCategory* category,
                const ItemIndex* index = nullptr);

// The filter row id a manager opened on a group starts with.
std::string initialFilterID(const std::optional<std::string>& managerGroupID);

// Row styles of the item column and of the filtered list.
RowStyle groupItemStyle(const CleanCategory* category, ModuleKind module);
RowStyle filteredItemStyle(const CleanCategory* category);

// The text of an empty item list: "No items", or "No items match your search" for any
// non-empty raw query (spaces alone included).
std::string emptyListText(const std::string& rawQuery);

// The second line of a group in the group column: the group's size, or for a group whose items
// have no size, how many items it holds ("1 item", "3 items").
std::string groupSummary(std::int64_t size, std::size_t itemCount);

// ---- Search ----
// The query as the search compares it: white space within a line trimmed at both ends (line
// breaks stay), lowercased with the locale-independent mapping, canonically decomposed.
std::string foldQuery(const std::string& query);
// A text as the search compares it (lowercased and canonically decomposed).
std::string foldText(const std::string& text);
// Whether a folded text contains a folded needle at whole-character boundaries (a match never
// ends inside a character followed by a combining mark, so "e" does not find "é").
bool foldedContains(const std::string& folded, const std::string& needle);

// The locale whose collation orders names (the current one; the root order for POSIX).
icu::Locale collationLocale();
// Collation key of a name for the name sort (compare keys bytewise).
std::string nameSortKey(const std::string& name);

// What the lists need of every item of the manager's categories, gathered once per result so
// that a keystroke, a sort, a filter row or a selection change reads small arrays instead of the
// items: folded texts for the search, each name's rank in the name collation, the sort keys,
// each category's layout, and the filter rows with their matches and totals. Items are numbered
// by position (categories, groups and items in order). The index points into the categories it
// was built from, which must stay unchanged while it is used.
class ItemIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    struct Range {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    struct Totals {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        bool operator==(const Totals&) const = default;
    };
    // Whether the item at a position is selected.
    using SelectedAt = std::function<bool(std::size_t position)>;

    void build(const std::vector<CleanCategory>& categories);

    std::size_t size() const { return items_.size(); }
    const CleanItem& item(std::size_t position) const { return *items_[position]; }
    // The position of an item of the indexed categories, by its address; npos for any other.
    std::size_t position(const CleanItem& item) const;
    // Indexed categories and groups, by address; none for any other.
    std::optional<Range> range(const CleanCategory& category) const;
    std::optional<Range> range(const CleanGroup& group) const;
    std::optional<Layout> layoutOf(const CleanCategory& category) const;
    // Whether the group holds an item tagged "kind:" + kind; none for a group not indexed.
    std::optional<bool> holdsKind(const CleanGroup& group, const std::string& kind) const;

    // The search (foldQuery's result against the item's folded name and detail).
    bool matches(std::size_t position, const std::string& foldedQuery) const;
    bool matches(const CleanItem& item, const std::string& foldedQuery) const;

    // Sort keys and facts of a position.
    std::int64_t sizeKey(std::size_t position) const { return sizeKeys_[position]; }
    std::uint32_t nameRank(std::size_t position) const {  // equal names, equal ranks
        if (!ranked_) rankNames();
        return nameRanks_[position];
    }
    Date openedKey(std::size_t position) const { return opened_[position]; }  // distant past without a date
    Date updatedKey(std::size_t position) const { return updated_[position]; }
    std::int64_t size(std::size_t position) const { return sizes_[position]; }
    bool selectedByDefault(std::size_t position) const { return (flags_[position] & kSelectedByDefault) != 0; }
    bool recommendedKeep(std::size_t position) const { return (flags_[position] & kRecommendedKeep) != 0; }

    // The filter rows of an indexed category at `now`, as ManagerFilters::rows gives them.
    std::vector<ManagerFilter> filterRows(const CleanCategory& category, Date now) const;
    // The positions of the category whose items the row matches, in order, and their number and
    // summed sizes. Only the "Selected" row asks `selectedAt`.
    std::vector<std::uint32_t> matching(const CleanCategory& category, const ManagerFilter& row, Date now,
                                        const SelectedAt& selectedAt) const;
    Totals totals(const CleanCategory& category, const ManagerFilter& row, Date now,
                  const SelectedAt& selectedAt) const;

private:
    static constexpr std::uint8_t kSelectedByDefault = 1;
    static constexpr std::uint8_t kRecommendedKeep = 2;
    static constexpr std::uint8_t kHasDetail = 4;
    static constexpr std::uint8_t kHasDate = 8;

    struct CategoryEntry {
        const CleanCategory* category = nullptr;
        Range range;
        Layout layout = Layout::grouped;
        std::vector<ManagerFilter> fixedRows;           // the filter rows but the age rows
        std::map<std::string, std::vector<char>> bits;  // matches of the fixed rows that look at the item alone
        std::map<std::string, Totals> fixedTotals;
        bool ages = false;  // age rows follow the fixed rows
    };
    struct GroupEntry {
        const CleanGroup* group = nullptr;
        Range range;
        std::vector<std::string> kinds;  // sorted "kind:" tags of its items
    };
    const CategoryEntry* entry(const CleanCategory& category) const;
    ManagerFilters::AccessAge ageAt(std::size_t position, Date now) const;
    // The items of a category per access age at `now`, counted in one pass and kept for the
    // row list and the row values read at the same present.
    struct AgeCensus {
        const CategoryEntry* entry = nullptr;
        Date now{};
        Totals totals[5];
    };
    const AgeCensus& ageCensus(const CategoryEntry& entry, Date now) const;
    template <typename Visit>
    void forEachMatch(const CategoryEntry& entry, const ManagerFilter& row, Date now, const SelectedAt& selectedAt,
                      Visit visit) const;

    // The folded texts and the name ranks cost more than all else together and only a search or
    // a sort by name reads them: they are made then, once per build.
    void foldTexts() const;
    void rankNames() const;

    std::vector<const CleanItem*> items_;
    mutable std::vector<std::string> names_;    // folded
    mutable std::vector<std::string> details_;  // folded; empty without a detail
    mutable bool folded_ = false;
    std::vector<std::int64_t> sizeKeys_;
    std::vector<std::int64_t> sizes_;
    mutable std::vector<std::uint32_t> nameRanks_;
    mutable bool ranked_ = false;
    std::vector<Date> opened_;
    std::vector<Date> updated_;
    std::vector<std::uint8_t> flags_;
    // The items of one group lie side by side: positions follow from addresses.
    struct Span {
        const CleanItem* begin = nullptr;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<CategoryEntry> categories_;
    std::vector<GroupEntry> groups_;  // sorted by group address
    std::vector<Span> spans_;         // sorted by item address
    mutable std::optional<AgeCensus> census_;
};

struct VisibleInputs {
    const std::vector<CleanCategory>* categories = nullptr;
    std::optional<std::string> managerCategoryID;
    std::optional<std::string> managerGroupID;
    std::string filterID = "all";
    std::optional<std::string> showKind;
    std::string query;
    std::optional<SortChoice> sortOverride;
    const std::set<std::string>* selection = nullptr;
    // Optional: an index of `categories`. Without it every read works on the items themselves.
    const ItemIndex* index = nullptr;
    // Optional, with an index: whether the item at a position is selected (else `selection`).
    ItemIndex::SelectedAt selectedAt;
    Date now{};  // the access-age rows' present
};

// The items the list shows: base items of the layout, narrowed by the search, stably sorted.
std::vector<const CleanItem*> visibleItems(const VisibleInputs& inputs);
// The same as positions of the index; the inputs must hold an index of their categories.
std::vector<std::uint32_t> visiblePositions(const VisibleInputs& inputs);
SortChoice sortInForce(const VisibleInputs& inputs);
// The first visible item with that id, else the first visible item, else none.
const CleanItem* focusedItem(const std::vector<const CleanItem*>& visible, const std::optional<std::string>& focusedID);

}  // namespace sorvanto::DataManagerView
