/*
 * Decides what the data manager shows: the category, the groups, the column widths, the row
 * styles, and the items that remain after filter, search and sort. The item list takes these steps
 * in a fixed order, and the sort is stable, so ties keep the order of the result. One path reads
 * the items directly; the other works on positions in an ItemIndex, whose parallel arrays are
 * filled by build. The index finds categories, groups and items by address, so it holds only for
 * the very objects it was built from, and they must stay in place while it is used.
 */
#include "ui/manager/DataManagerView.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <memory>
#include <mutex>

#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "ui/manager/ManagerFilters.h"

namespace sorvanto::DataManagerView {

std::string toRaw(SortKey key) {
    switch (key) {
        case SortKey::size:
            return "size";
        case SortKey::name:
            return "name";
        case SortKey::lastOpened:
            return "lastOpened";
        case SortKey::lastUpdated:
            return "lastUpdated";
    }
    return "size";
}

// Compares against toRaw, so the names have one source and a new key needs adding to this list as
// well. The match is case-sensitive, and an unknown name gives no value.
std::optional<SortKey> sortKeyFromRaw(const std::string& raw) {
    for (auto key : {SortKey::size, SortKey::name, SortKey::lastOpened, SortKey::lastUpdated}) {
        if (toRaw(key) == raw) return key;
    }
    return std::nullopt;
}

std::string title(SortKey key) {
    switch (key) {
        case SortKey::size:
            return tr("Size");
        case SortKey::name:
            return tr("Name");
        case SortKey::lastOpened:
            return tr("Last Opened");
        case SortKey::lastUpdated:
            return tr("Last Updated");
    }
    return {};
}

// One item with an update turns the whole category into the updates layout, and this is tested
// before the id, so it wins even for "largeFiles". An empty category is judged by its id alone.
Layout layout(const CleanCategory& category) {
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) {
            if (item.update) return Layout::updates;
        }
    }
    if (category.id == "uninstaller" || category.id == "largeFiles") return Layout::filtered;
    return Layout::grouped;
}

// Takes the layout that build recorded and so avoids a scan over the items; a category the index
// does not know, or a null index, falls back to that scan.
Layout layout(const CleanCategory& category, const ItemIndex* index) {
    if (index) {
        if (const auto known = index->layoutOf(category)) return *known;
    }
    return layout(category);
}

std::string title(const CleanCategory& category, ModuleKind module) {
    if (module == ModuleKind::checkup && category.id == "updater") return tr("Vital Updates");
    return category.managerTitle.value_or(category.title);
}

std::vector<SortKey> sortKeys(const CleanCategory* category) {
    if (category && category->id == "uninstaller") return {SortKey::size, SortKey::name, SortKey::lastOpened};
    if (category && category->id == "updater") {
        return {SortKey::lastOpened, SortKey::lastUpdated, SortKey::size, SortKey::name};
    }
    return {SortKey::size, SortKey::name};
}

// Each default key is also offered by sortKeys for the same category, so the two functions need
// changing together.
SortChoice defaultSort(const CleanCategory* category) {
    if (category && category->id == "uninstaller") return {SortKey::name, true};
    if (category && category->id == "updater") return {SortKey::lastOpened, false};
    return {SortKey::size, false};
}

// An id that matches nothing falls back to the first category, so the result is null only for an
// empty list. The pointer refers into the given vector.
const CleanCategory* shownCategory(const std::vector<CleanCategory>& categories,
                                   const std::optional<std::string>& managerCategoryID) {
    if (managerCategoryID) {
        for (const auto& category : categories) {
            if (category.id == *managerCategoryID) return &category;
        }
    }
    return categories.empty() ? nullptr : &categories.front();
}

// Filters whole groups: one item tagged with the kind keeps the group with its other items too.
// Without a kind even empty groups stay, whereas with one an empty group drops out. The pointers
// refer into the category.
std::vector<const CleanGroup*> shownGroups(const CleanCategory* category, const std::optional<std::string>& showKind,
                                           const ItemIndex* index) {
    std::vector<const CleanGroup*> shown;
    if (!category) return shown;
    const std::string tag = showKind ? "kind:" + *showKind : std::string();
    for (const auto& group : category->groups) {
        if (!showKind) {
            shown.push_back(&group);
            continue;
        }
        // No value means that the index does not know this group, which is not the same as false;
        // the items are then asked directly.
        const auto known = index ? index->holdsKind(group, *showKind) : std::nullopt;
        const bool holds = known ? *known
                                 : std::any_of(group.items.begin(), group.items.end(),
                                               [&](const CleanItem& item) { return item.tags.count(tag) > 0; });
        if (holds) shown.push_back(&group);
    }
    return shown;
}

// The id is searched among the shown groups only, so a chosen group that the kind filter hides
// gives way to the first one shown.
const CleanGroup* currentGroup(const std::vector<const CleanGroup*>& shown,
                               const std::optional<std::string>& managerGroupID) {
    if (managerGroupID) {
        for (const auto* group : shown) {
            if (group->id == *managerGroupID) return group;
        }
    }
    return shown.empty() ? nullptr : shown.front();
}

// A null category skips the layout test, so the answer then rests on the counts alone.
bool isSingleList(const std::vector<CleanCategory>& categories, const CleanCategory* category, const ItemIndex* index) {
    if (category && layout(*category, index) != Layout::grouped) return false;
    return categories.size() == 1 && categories.front().groups.size() == 1;
}

// With no categories, or with two and more, the column shows. A lone grouped category shows it
// with two groups but not with one, a lone filtered category shows it, and a lone updates category
// does not.
bool showsCategoryColumn(const std::vector<CleanCategory>& categories, const CleanCategory* category,
                         const ItemIndex* index) {
    if (categories.size() != 1) return true;
    if (isSingleList(categories, category, index)) return false;
    return layout(categories.front(), index) != Layout::updates;
}

Columns columns(const std::vector<CleanCategory>& categories, const CleanCategory* category, const ItemIndex* index) {
    Columns result;
    const bool withCategories = showsCategoryColumn(categories, category, index);
    result.categoryWidth = withCategories ? 258 : 0;
    // An absent category gives an empty optional, which equals neither layout below, so the
    // decision falls to the single and grouped branches.
    const auto shownLayout = category ? std::optional<Layout>(layout(*category, index)) : std::nullopt;
    if (shownLayout == Layout::filtered) {
        result.kind = Columns::Kind::filtered;
        result.firstWidth = 258;
    } else if (shownLayout == Layout::updates) {
        result.kind = Columns::Kind::updates;
        result.firstWidth = withCategories ? 300 : 313;
    } else if (isSingleList(categories, category, index)) {
        result.kind = Columns::Kind::single;
        result.firstWidth = 0;
    } else {
        result.kind =
            category && category->id == "similarImages" ? Columns::Kind::similarImages : Columns::Kind::grouped;
        result.firstWidth = 300;
    }
    return result;
}

// A missing group id and one that ManagerFilters does not translate both start on the "all" row.
std::string initialFilterID(const std::optional<std::string>& managerGroupID) {
    if (!managerGroupID) return "all";
    return ManagerFilters::filterID(*managerGroupID).value_or("all");
}

RowStyle groupItemStyle(const CleanCategory* category, ModuleKind module) {
    RowStyle style;
    const bool duplicates = category && category->id == "duplicates";
    style.detail = duplicates ? RowStyle::Detail::breadcrumb : RowStyle::Detail::text;
    style.showsDate = duplicates;
    style.reservesDisclosure = !duplicates;
    style.smartBadge = module == ModuleKind::clutter ? RowStyle::SmartBadge::hidden : RowStyle::SmartBadge::recommended;
    // The duplicates test adds nothing for "leftovers", whose id already differs; a null category
    // gives false.
    style.groupsAppFiles = !duplicates && category && category->id == "leftovers";
    return style;
}

RowStyle filteredItemStyle(const CleanCategory* category) {
    RowStyle style;
    if (category && category->id == "largeFiles") {
        // Both lists fill RowStyle by position, so reordering its members would shift values
        // between the bool fields without a compile error.
        style = {RowStyle::Detail::breadcrumb, true, false, RowStyle::SmartBadge::hidden, false};
    } else {
        style = {RowStyle::Detail::none, true, true, RowStyle::SmartBadge::always, true};
    }
    return style;
}

std::string emptyListText(const std::string& rawQuery) {
    return rawQuery.empty() ? tr("No items") : tr("No items match your search");
}

std::string groupSummary(std::int64_t size, std::size_t itemCount) {
    // A size of zero tells the reader nothing, so the number of items stands in for it.
    if (size > 0) return SizeFormat::standard(size);
    return countedText(static_cast<long long>(itemCount), "1 item", "%lld items");
}

// ---- Search ----

namespace {

// ICU owns the returned instance and shares it, so it must not be deleted.
const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    return *normalizer;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Lowers case first, then decomposes, so that an accented letter stored as one code point and the
// same letter stored as base plus mark end up as equal bytes. The root locale keeps the result
// independent of the user's language; Turkish rules, for one, would lower "I" differently. If
// normalizing fails, the lowered text is returned.
icu::UnicodeString foldUnicode(icu::UnicodeString text) {
    text.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfd().normalize(text, status);
    return U_SUCCESS(status) ? normalized : text;
}

// White space within a line: tabs and the space separators, not line breaks.
bool isLineSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isAllASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ASCII text has no decomposition and lowers byte by byte, so the short path gives the same result
// as ICU without the conversions. Names and queries must both pass through this folding, or
// foldedContains compares unlike forms.
std::string foldText(const std::string& text) {
    if (isAllASCII(text)) {
        std::string lowered = text;
        for (auto& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    return toUTF8(foldUnicode(icu::UnicodeString::fromUTF8(text)));
}

// Trims tabs and space separators at both ends but keeps those inside: "  My App " becomes "my
// app". A query of blanks folds to an empty string, which the callers treat as no search.
std::string foldQuery(const std::string& query) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(query);
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isLineSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        // Steps back by a whole code point, so a character stored as a surrogate pair is tested as
        // one.
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isLineSpace(text.char32At(previous))) break;
        end = previous;
    }
    return toUTF8(foldUnicode(text.tempSubStringBetween(start, end)));
}

// Searches bytes but accepts a match only if it ends on a whole character. After folding, "café"
// is "cafe" plus an acute accent, so "cafe" finds the bytes yet is refused because the accent
// follows, while "caf" is accepted. Both arguments must already be folded, and an empty needle
// matches everything.
bool foldedContains(const std::string& folded, const std::string& needle) {
    if (needle.empty()) return true;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = folded.find(needle, from);
        if (at == std::string::npos) return false;
        const std::size_t end = at + needle.size();
        bool wholeCharacters = true;
        // A byte below 0x80 is a complete ASCII character and no combining mark, so the decoding
        // is needed only above that.
        if (end < folded.size() && static_cast<unsigned char>(folded[end]) >= 0x80) {
            // A combining mark right after the match belongs to the matched character.
            UChar32 next = 0;
            int32_t offset = static_cast<int32_t>(end);
            U8_NEXT(reinterpret_cast<const uint8_t*>(folded.data()), offset, static_cast<int32_t>(folded.size()), next);
            // U8_NEXT yields a negative value for malformed bytes, and the match then stands. The
            // combining class alone is not enough, since enclosing marks have class zero; the
            // general category catches those.
            if (next >= 0 && u_getCombiningClass(next) != 0) wholeCharacters = false;
            if (next >= 0 && (u_charType(next) == U_NON_SPACING_MARK || u_charType(next) == U_ENCLOSING_MARK)) {
                wholeCharacters = false;
            }
        }
        if (wholeCharacters) return true;
        // Moves on by one byte instead of the needle's length, so an overlapping later occurrence
        // is still found after a refused one.
        from = at + 1;
    }
}

icu::Locale collationLocale() {
    // The POSIX locale's tailoring orders by code point and ignores digit values; names then
    // compare under the root order, as they would in an English locale.
    const icu::Locale locale = icu::Locale::getDefault();
    const std::string name = locale.getName();
    if (name.find("POSIX") != std::string::npos || name == "c" || name.empty()) return icu::Locale::getRoot();
    return locale;
}

// Turns a name into bytes whose plain comparison gives the collation order, so sorting needs no
// further collator calls. Secondary strength ignores case but not accents, and numeric collation
// puts "File 2" before "File 10". The collator is made once for the process, and the mutex admits
// one caller at a time.
std::string nameSortKey(const std::string& name) {
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    static std::mutex mutex;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(collationLocale(), status));
        // If the user's locale yields no collator, the root one is tried with a fresh status,
        // because ICU calls return early on a status that already holds a failure.
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    });
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    std::lock_guard lock(mutex);
    // A first guess at the length: a name of three UTF-16 units gets 3 * 4 + 16 = 28 bytes, which
    // spares a second call when the key fits.
    std::string key(static_cast<std::size_t>(text.length()) * 4 + 16, '\0');
    int32_t length =
        collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    // getSortKey returns the length it needs even when the buffer is too short, so one resize and
    // a second call complete the key.
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    // Cuts off the unused tail of the buffer, whose zero bytes would otherwise take part in
    // comparing the strings.
    key.resize(static_cast<std::size_t>(std::max(0, length)));
    return key;
}

// ---- Visible items ----

SortChoice sortInForce(const VisibleInputs& inputs) {
    // An override holds whatever the category; the default depends on the category actually shown,
    // after the fallback in shownCategory.
    if (inputs.sortOverride) return *inputs.sortOverride;
    const CleanCategory* category =
        inputs.categories ? shownCategory(*inputs.categories, inputs.managerCategoryID) : nullptr;
    return defaultSort(category);
}

namespace {

// Lists the items group by group, the same order in which build numbers them.
std::vector<const CleanItem*> allOf(const CleanCategory& category) {
    std::vector<const CleanItem*> items;
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) items.push_back(&item);
    }
    return items;
}

// Stands in for a missing date, so such items sort as the oldest: last in a descending list, first
// in an ascending one.
Date distantPast() { return Date::min(); }

// Used for ordering alone. The size of an update takes precedence over the item's own, while the
// byte totals of the index add up item.size.
std::int64_t itemSizeKey(const CleanItem& item) {
    if (item.update && item.update->size) return *item.update->size;
    return item.size;
}

Date itemUpdatedKey(const CleanItem& item) {
    if (item.update && item.update->releaseDate) return *item.update->releaseDate;
    return distantPast();
}

// Computes each key once, sorts pairs of key and item, then copies the order back. Descending
// order swaps the operands instead of reversing the result, so equal keys keep their earlier order
// both ways: sizes 5a, 9, 5b give 9, 5a, 5b descending and 5a, 5b, 9 ascending. The call inside
// decltype is not executed, so an empty list is allowed.
template <typename Key>
void stableSortBy(std::vector<const CleanItem*>& items, bool ascending, Key key) {
    using Value = decltype(key(*items.front()));
    std::vector<std::pair<Value, const CleanItem*>> keyed;
    keyed.reserve(items.size());
    for (const auto* item : items) keyed.emplace_back(key(*item), item);
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    }
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
}

// The same method for index positions. It must order ties just as stableSortBy does, or the list
// would change depending on whether an index is present.
template <typename Key>
void stableSortPositions(std::vector<std::uint32_t>& positions, bool ascending, Key key) {
    using Value = decltype(key(std::size_t{0}));
    std::vector<std::pair<Value, std::uint32_t>> keyed;
    keyed.reserve(positions.size());
    for (const auto p : positions) keyed.emplace_back(key(p), p);
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    }
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = keyed[i].second;
}

// Items outside the index have no position and are left out, so the result can be shorter than the
// input.
std::vector<std::uint32_t> positionsOf(const std::vector<const CleanItem*>& items, const ItemIndex& index) {
    std::vector<std::uint32_t> positions;
    positions.reserve(items.size());
    for (const auto* item : items) {
        const std::size_t at = index.position(*item);
        if (at != ItemIndex::npos) positions.push_back(static_cast<std::uint32_t>(at));
    }
    return positions;
}

// Positions of a category or group are consecutive, so its range can be written out without
// looking at the items.
void appendRange(std::vector<std::uint32_t>& positions, ItemIndex::Range range) {
    positions.reserve(positions.size() + range.count);
    for (std::size_t p = range.first; p < range.first + range.count; ++p)
        positions.push_back(static_cast<std::uint32_t>(p));
}

// The visible items without an index: every step reads the items themselves.
std::vector<const CleanItem*> unindexedVisibleItems(const VisibleInputs& inputs) {
    // Missing categories, and below an empty list of them, give an empty result instead of an
    // error.
    if (!inputs.categories) return {};
    const CleanCategory* category = shownCategory(*inputs.categories, inputs.managerCategoryID);
    if (!category) return {};
    static const std::set<std::string> kNoSelection;
    const auto& selection = inputs.selection ? *inputs.selection : kNoSelection;

    std::vector<const CleanItem*> items;
    switch (layout(*category)) {
        case Layout::grouped: {
            const auto shown = shownGroups(category, inputs.showKind);
            if (const CleanGroup* group = currentGroup(shown, inputs.managerGroupID)) {
                for (const auto& item : group->items) items.push_back(&item);
            }
            break;
        }
        case Layout::filtered: {
            auto all = allOf(*category);
            const auto rows = ManagerFilters::rows(category->id, all, inputs.now);
            // When no row is active, the whole category is shown instead of an empty list.
            if (const ManagerFilter* row = ManagerFilters::activeRow(rows, inputs.filterID)) {
                for (const auto* item : all) {
                    if (row->matches(*item, selection)) items.push_back(item);
                }
            } else {
                items = std::move(all);
            }
            break;
        }
        case Layout::updates:
            items = allOf(*category);
            break;
    }

    const std::string query = foldQuery(inputs.query);
    if (!query.empty()) {
        // erase_if keeps the order of the remaining items, which the stable sort below relies on
        // for ties.
        std::erase_if(items, [&](const CleanItem* item) {
            return !(foldedContains(foldText(item->name), query) ||
                     (item->detail && foldedContains(foldText(*item->detail), query)));
        });
    }
    if (items.empty()) return items;

    const SortChoice sort = sortInForce(inputs);
    switch (sort.key) {
        case SortKey::size:
            stableSortBy(items, sort.ascending, itemSizeKey);
            break;
        case SortKey::name: {
            // The map owns the key strings while the sort holds views of them, so it has to live
            // until the sort is done.
            std::map<const CleanItem*, std::string> keys;
            for (const auto* item : items) keys.emplace(item, nameSortKey(item->name));
            stableSortBy(items, sort.ascending,
                         [&](const CleanItem& item) -> std::string_view { return keys.at(&item); });
            break;
        }
        case SortKey::lastOpened:
            stableSortBy(items, sort.ascending,
                         [](const CleanItem& item) { return item.date.value_or(distantPast()); });
            break;
        case SortKey::lastUpdated:
            stableSortBy(items, sort.ascending, itemUpdatedKey);
            break;
    }
    return items;
}

}  // namespace

// The indexed counterpart of unindexedVisibleItems, with the same steps in the same order, working
// on numbers instead of items. A change to a step in one needs the same change in the other.
// Without categories or an index there are no positions to give, and the result is empty.
std::vector<std::uint32_t> visiblePositions(const VisibleInputs& inputs) {
    if (!inputs.categories || !inputs.index) return {};
    const ItemIndex& index = *inputs.index;
    const CleanCategory* category = shownCategory(*inputs.categories, inputs.managerCategoryID);
    if (!category) return {};
    const auto categoryRange = index.range(*category);
    if (!categoryRange) {
        // Not the index of these categories: answer from the items, in the index's terms.
        VisibleInputs plain = inputs;
        plain.index = nullptr;
        return positionsOf(unindexedVisibleItems(plain), index);
    }
    static const std::set<std::string> kNoSelection;
    const auto& selection = inputs.selection ? *inputs.selection : kNoSelection;
    // A caller's own test by position is preferred; otherwise the item's id is looked up in the
    // selection. The lambda refers to locals of this function, so it must not be kept beyond the
    // call.
    const ItemIndex::SelectedAt selectedAt =
        inputs.selectedAt ? inputs.selectedAt
                          : ItemIndex::SelectedAt([&](std::size_t p) { return selection.count(index.item(p).id) > 0; });

    std::vector<std::uint32_t> positions;
    switch (layout(*category, &index)) {
        case Layout::grouped: {
            const auto shown = shownGroups(category, inputs.showKind, &index);
            if (const CleanGroup* group = currentGroup(shown, inputs.managerGroupID)) {
                // The range replaces a walk over the group; a group the index does not know is
                // looked up item by item instead.
                if (const auto range = index.range(*group)) {
                    appendRange(positions, *range);
                } else {
                    std::vector<const CleanItem*> items;
                    for (const auto& item : group->items) items.push_back(&item);
                    positions = positionsOf(items, index);
                }
            }
            break;
        }
        case Layout::filtered: {
            const auto rows = index.filterRows(*category, inputs.now);
            if (const ManagerFilter* row = ManagerFilters::activeRow(rows, inputs.filterID)) {
                positions = index.matching(*category, *row, inputs.now, selectedAt);
            } else {
                appendRange(positions, *categoryRange);
            }
            break;
        }
        case Layout::updates:
            appendRange(positions, *categoryRange);
            break;
    }

    const std::string query = foldQuery(inputs.query);
    // Filtering before sorting leaves fewer positions to sort and does not disturb their order.
    if (!query.empty()) std::erase_if(positions, [&](std::uint32_t p) { return !index.matches(p, query); });
    if (positions.empty()) return positions;

    const SortChoice sort = sortInForce(inputs);
    switch (sort.key) {
        case SortKey::size:
            stableSortPositions(positions, sort.ascending, [&](std::size_t p) { return index.sizeKey(p); });
            break;
        case SortKey::name:
            // Compares small integers in place of collation keys; rankNames gives equal keys equal
            // ranks, so the ties are the same as without an index.
            stableSortPositions(positions, sort.ascending, [&](std::size_t p) { return index.nameRank(p); });
            break;
        case SortKey::lastOpened:
            stableSortPositions(positions, sort.ascending, [&](std::size_t p) { return index.openedKey(p); });
            break;
        case SortKey::lastUpdated:
            stableSortPositions(positions, sort.ascending, [&](std::size_t p) { return index.updatedKey(p); });
            break;
    }
    return positions;
}

// Chooses between the two paths. Without an index, or with one built from other categories, the
// items are read directly; otherwise the positions are worked out and turned into item pointers in
// the same order.
std::vector<const CleanItem*> visibleItems(const VisibleInputs& inputs) {
    if (!inputs.index) return unindexedVisibleItems(inputs);
    const CleanCategory* category =
        inputs.categories ? shownCategory(*inputs.categories, inputs.managerCategoryID) : nullptr;
    if (category && !inputs.index->range(*category)) {
        // Not the index of these categories: answer from the items.
        VisibleInputs plain = inputs;
        plain.index = nullptr;
        return unindexedVisibleItems(plain);
    }
    const auto positions = visiblePositions(inputs);
    std::vector<const CleanItem*> items;
    items.reserve(positions.size());
    for (const auto p : positions) items.push_back(&inputs.index->item(p));
    return items;
}

// ---- Item index ----

void ItemIndex::build(const std::vector<CleanCategory>& categories) {
    *this = ItemIndex();
    // Counting first lets the arrays below reserve their space once.
    std::size_t total = 0;
    for (const auto& category : categories) {
        for (const auto& group : category.groups) total += group.items.size();
    }
    // These arrays run in parallel: slot p of each describes the item at position p, so each item
    // must be pushed to all of them exactly once.
    items_.reserve(total);
    sizeKeys_.reserve(total);
    sizes_.reserve(total);
    opened_.reserve(total);
    updated_.reserve(total);
    flags_.reserve(total);
    for (const auto& category : categories) {
        CategoryEntry entry;
        // The address is the key for later lookups, so the categories must neither move nor be
        // destroyed while this index is in use.
        entry.category = &category;
        entry.range.first = items_.size();
        for (const auto& group : category.groups) {
            GroupEntry groupEntry;
            groupEntry.group = &group;
            // Positions count on across groups and categories. Groups of 3 and 2 items followed by
            // a second category with one group of 4 get the ranges {0, 3}, {3, 2} and {5, 4}, and
            // the categories get {0, 5} and {5, 4}.
            groupEntry.range = {items_.size(), group.items.size()};
            std::set<std::string> kinds;
            for (const auto& item : group.items) {
                items_.push_back(&item);
                sizes_.push_back(item.size);
                sizeKeys_.push_back(itemSizeKey(item));
                opened_.push_back(item.date.value_or(distantPast()));
                updated_.push_back(itemUpdatedKey(item));
                std::uint8_t flags = 0;
                if (item.selectedByDefault) flags |= kSelectedByDefault;
                static const std::string kRecommendedKeepTag = "recommended-keep";
                if (item.tags.count(kRecommendedKeepTag)) flags |= kRecommendedKeep;
                if (item.detail) flags |= kHasDetail;
                // opened_ holds the distant past for a missing date, so this flag is what tells a
                // missing date from a real one in ageAt.
                if (item.date) flags |= kHasDate;
                flags_.push_back(flags);
                static const std::string kKindPrefix = "kind:";
                // The tags are ordered, so the ones with this prefix sit side by side: lower_bound
                // finds the first and the loop ends at the first tag without it.
                for (auto tag = item.tags.lower_bound(kKindPrefix);
                     tag != item.tags.end() && tag->rfind(kKindPrefix, 0) == 0; ++tag) {
                    kinds.insert(*tag);
                }
            }
            // A set is walked in ascending order, which leaves the vector sorted as the binary
            // search in holdsKind needs.
            groupEntry.kinds.assign(kinds.begin(), kinds.end());
            // An empty group has no item to find, and its data() may be null, so it gets no span.
            if (!group.items.empty())
                spans_.push_back({group.items.data(), groupEntry.range.first, group.items.size()});
            groups_.push_back(std::move(groupEntry));
        }
        entry.range.count = items_.size() - entry.range.first;
        entry.layout = layout(category);

        // The rows that look at the item alone match the same items until the result changes.
        const std::vector<const CleanItem*> all(items_.begin() + static_cast<std::ptrdiff_t>(entry.range.first),
                                                items_.end());
        entry.fixedRows = ManagerFilters::fixedRows(category.id, all);
        // Age rows depend on the current time, so they are not among the rows fixed here;
        // filterRows adds them when asked.
        entry.ages = category.id == "largeFiles";
        // Rows that stand for one tag are filled in one pass over the items' tags; any other
        // row asks its own test item by item.
        static const std::set<std::string> kNoSelection;
        std::vector<std::pair<std::string_view, std::size_t>> byTag;  // tag, row
        std::vector<std::vector<char>> rowBits(entry.fixedRows.size());
        std::vector<Totals> rowTotals(entry.fixedRows.size());
        for (std::size_t r = 0; r < entry.fixedRows.size(); ++r) {
            const auto& row = entry.fixedRows[r];
            // A header matches nothing, "all" is the whole range, and "selected" changes with the
            // selection, so none of them gets stored bits; forEachMatch answers them directly.
            if (row.isHeader || row.id == "all" || row.id == "selected") continue;
            rowBits[r].assign(all.size(), 0);
            // The tag is kept as a view into the row, so fixedRows must stay unchanged until the
            // pass over the tags is over.
            if (row.tag) {
                byTag.emplace_back(*row.tag, r);
                continue;
            }
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (!row.matches(*all[i], kNoSelection)) continue;
                rowBits[r][i] = 1;
                ++rowTotals[r].count;
                rowTotals[r].bytes += all[i]->size;
            }
        }
        if (!byTag.empty()) {
            // Ordered by tag, then row, so that lower_bound finds the first row of a tag and rows
            // that share it follow directly.
            std::sort(byTag.begin(), byTag.end());
            for (std::size_t i = 0; i < all.size(); ++i) {
                for (const auto& tag : all[i]->tags) {
                    auto found = std::lower_bound(byTag.begin(), byTag.end(), std::string_view(tag),
                                                  [](const auto& a, std::string_view key) { return a.first < key; });
                    // An item counts once for each row that stands for the tag. Tags within an
                    // item are distinct, so the same row is not counted twice for one item.
                    for (; found != byTag.end() && found->first == tag; ++found) {
                        rowBits[found->second][i] = 1;
                        ++rowTotals[found->second].count;
                        rowTotals[found->second].bytes += all[i]->size;
                    }
                }
            }
        }
        for (std::size_t r = 0; r < entry.fixedRows.size(); ++r) {
            const auto& row = entry.fixedRows[r];
            if (row.isHeader || row.id == "all" || row.id == "selected") continue;
            // Runs after both ways of filling are complete, because the bits are moved out of
            // rowBits and the totals copied as they stand.
            entry.bits.insert_or_assign(row.id, std::move(rowBits[r]));
            entry.fixedTotals.insert_or_assign(row.id, rowTotals[r]);
        }
        categories_.push_back(std::move(entry));
    }
    // Lookup by address uses binary search over this order. std::less is used because a bare < on
    // pointers into different vectors has no specified order.
    std::sort(groups_.begin(), groups_.end(), [](const GroupEntry& a, const GroupEntry& b) {
        return std::less<const CleanGroup*>()(a.group, b.group);
    });
    // Groups keep their items in separate vectors, whose addresses need not follow the order of
    // the groups, so the spans are sorted on their own.
    std::sort(spans_.begin(), spans_.end(),
              [](const Span& a, const Span& b) { return std::less<const CleanItem*>()(a.begin, b.begin); });
}

// Fills the folded names and details for later searches. It is const yet writes members without a
// lock, so the first search on an index must not run on two threads at once. Both vectors get
// their full size before the workers start, so each worker writes its own slots and nothing is
// reallocated.
void ItemIndex::foldTexts() const {
    const std::size_t total = items_.size();
    names_.assign(total, std::string());
    details_.assign(total, std::string());
    const auto fold = [this](std::size_t first, std::size_t end) {
        for (std::size_t p = first; p < end; ++p) {
            names_[p] = foldText(items_[p]->name);
            if (items_[p]->detail) details_[p] = foldText(*items_[p]->detail);
        }
    };
    // A large result is folded in slices side by side: the user is waiting for the first search.
    constexpr std::size_t kSlice = 8192;
    // One worker per started slice, up to the number of cores, which may be reported as 0 and then
    // counts as 1. With 20000 items and 8 cores there are 3 workers and a share of 6667, giving
    // the ranges 0 to 6667, 6667 to 13334 and 13334 to 20000.
    const std::size_t workers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), (total + kSlice - 1) / kSlice);
    if (workers < 2) {
        fold(0, total);
    } else {
        // jthread joins in its destructor, so leaving this block waits for the workers and folded_
        // is set only after the texts are complete.
        std::vector<std::jthread> threads;
        const std::size_t share = (total + workers - 1) / workers;
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back(fold, w * share, std::min(total, (w + 1) * share));
        }
    }
    folded_ = true;
}

// Replaces each name by its place in the collation order. For the names "b", "A" and "a" the last
// two share a key, since case is ignored, so the ranks are 1, 0 and 0. The keys are needed only
// here and are freed on return.
void ItemIndex::rankNames() const {
    const std::size_t total = items_.size();
    std::vector<std::string> nameKeys;
    nameKeys.reserve(total);
    for (const CleanItem* item : items_) nameKeys.push_back(nameSortKey(item->name));
    // The name sort compares ranks: equal collation keys share one, so a stable sort by rank
    // orders exactly as one by the keys.
    std::vector<std::uint32_t> order(total);
    for (std::size_t i = 0; i < total; ++i) order[i] = static_cast<std::uint32_t>(i);
    // An unstable sort is enough, because positions that change places among equal keys receive
    // the same rank.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return nameKeys[a] < nameKeys[b]; });
    nameRanks_.assign(total, 0);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < total; ++i) {
        // The rank grows only where the key differs from the one before, so ranks run without gaps
        // from 0.
        if (i > 0 && nameKeys[order[i]] != nameKeys[order[i - 1]]) ++rank;
        nameRanks_[order[i]] = rank;
    }
    ranked_ = true;
}

// Finds an item by its address, not its id, so a copy of an indexed item is reported as npos. The
// candidate is the last span that begins at or before the address; the distance from its start
// plus its first position gives the result.
std::size_t ItemIndex::position(const CleanItem& item) const {
    const CleanItem* address = &item;
    const std::less<const CleanItem*> before;
    auto span = std::upper_bound(spans_.begin(), spans_.end(), address,
                                 [&](const CleanItem* key, const Span& s) { return before(key, s.begin); });
    // The address lies before the first span, or there are no spans; stepping back would leave the
    // vector.
    if (span == spans_.begin()) return npos;
    --span;
    // The address may fall in the gap behind the candidate span, which means that it belongs to no
    // indexed group.
    if (!before(address, span->begin + span->count)) return npos;
    return span->first + static_cast<std::size_t>(address - span->begin);
}

// Compares addresses, so a category with equal contents at another place is unknown and gives
// null. The walk is linear in the number of categories.
const ItemIndex::CategoryEntry* ItemIndex::entry(const CleanCategory& category) const {
    for (const auto& entry : categories_) {
        if (entry.category == &category) return &entry;
    }
    return nullptr;
}

std::optional<ItemIndex::Range> ItemIndex::range(const CleanCategory& category) const {
    const CategoryEntry* found = entry(category);
    return found ? std::optional<Range>(found->range) : std::nullopt;
}

// Looks the group up in the order that build sorted by address; lower_bound may stop at a
// neighbour, hence the equality test.
std::optional<ItemIndex::Range> ItemIndex::range(const CleanGroup& group) const {
    const std::less<const CleanGroup*> before;
    auto found =
        std::lower_bound(groups_.begin(), groups_.end(), &group,
                         [&](const GroupEntry& entry, const CleanGroup* key) { return before(entry.group, key); });
    if (found == groups_.end() || found->group != &group) return std::nullopt;
    return found->range;
}

std::optional<Layout> ItemIndex::layoutOf(const CleanCategory& category) const {
    const CategoryEntry* found = entry(category);
    return found ? std::optional<Layout>(found->layout) : std::nullopt;
}

// No value says that the group is not indexed, so that shownGroups can ask the items; false says
// that it is indexed and holds no item of this kind.
std::optional<bool> ItemIndex::holdsKind(const CleanGroup& group, const std::string& kind) const {
    const std::less<const CleanGroup*> before;
    auto found =
        std::lower_bound(groups_.begin(), groups_.end(), &group,
                         [&](const GroupEntry& entry, const CleanGroup* key) { return before(entry.group, key); });
    if (found == groups_.end() || found->group != &group) return std::nullopt;
    return std::binary_search(found->kinds.begin(), found->kinds.end(), "kind:" + kind);
}

// The position must come from this index, as it is not checked against the size. The query must
// have gone through foldQuery, since the stored texts are folded and compared as bytes.
bool ItemIndex::matches(std::size_t position, const std::string& foldedQuery) const {
    if (!folded_) foldTexts();
    return foldedContains(names_[position], foldedQuery) ||
           ((flags_[position] & kHasDetail) != 0 && foldedContains(details_[position], foldedQuery));
}

// An indexed item uses the stored texts; any other is folded on the spot, so the answer is the
// same but costs more.
bool ItemIndex::matches(const CleanItem& item, const std::string& foldedQuery) const {
    const std::size_t at = position(item);
    if (at != npos) return matches(at, foldedQuery);
    return foldedContains(foldText(item.name), foldedQuery) ||
           (item.detail && foldedContains(foldText(*item.detail), foldedQuery));
}

// Returns the rows made by build, followed for age-bearing categories by those ages that occur at
// the given time. A category outside this index has its rows made from its items.
std::vector<ManagerFilter> ItemIndex::filterRows(const CleanCategory& category, Date now) const {
    const CategoryEntry* found = entry(category);
    if (!found) return ManagerFilters::rows(category.id, allOf(category), now);
    std::vector<ManagerFilter> rows = found->fixedRows;
    if (!found->ages) return rows;
    std::set<ManagerFilters::AccessAge> present;
    const AgeCensus& census = ageCensus(*found, now);
    for (auto age : ManagerFilters::kAllAccessAges) {
        // An age without items gets no row. The enumerator's value is the slot in the census
        // array, here as well as where the census is counted and read.
        if (census.totals[static_cast<int>(age)].count > 0) present.insert(age);
    }
    auto aged = ManagerFilters::ageRows(present, now);
    rows.insert(rows.end(), std::make_move_iterator(aged.begin()), std::make_move_iterator(aged.end()));
    return rows;
}

// Counts items and bytes per age and keeps the latest result, which is reused for the same
// category and exactly the same time. Callers should therefore pass one value of now through a
// whole refresh. A call with another category or time overwrites the census behind a reference
// handed out earlier.
const ItemIndex::AgeCensus& ItemIndex::ageCensus(const CategoryEntry& entry, Date now) const {
    if (census_ && census_->entry == &entry && census_->now == now) return *census_;
    AgeCensus census;
    census.entry = &entry;
    census.now = now;
    for (std::size_t p = entry.range.first; p < entry.range.first + entry.range.count; ++p) {
        Totals& totals = census.totals[static_cast<int>(ageAt(p, now))];
        ++totals.count;
        totals.bytes += sizes_[p];
    }
    census_ = census;
    return *census_;
}

ManagerFilters::AccessAge ItemIndex::ageAt(std::size_t position, Date now) const {
    return ManagerFilters::accessAge(
        (flags_[position] & kHasDate) != 0 ? std::optional<Date>(opened_[position]) : std::nullopt, now);
}

// Visits the matching positions in ascending order, which is the order of the result. The tests
// run from rows with a fixed meaning, through ages and stored bits, to asking the row about each
// item, so the slowest way is the last resort.
template <typename Visit>
void ItemIndex::forEachMatch(const CategoryEntry& entry, const ManagerFilter& row, Date now,
                             const SelectedAt& selectedAt, Visit visit) const {
    const std::size_t first = entry.range.first;
    const std::size_t end = first + entry.range.count;
    if (row.isHeader) return;
    if (row.id == "all") {
        for (std::size_t p = first; p < end; ++p) visit(p);
        return;
    }
    if (row.id == "selected") {
        // Without a selection test nothing counts as selected; calling the empty function would
        // throw.
        if (!selectedAt) return;
        for (std::size_t p = first; p < end; ++p) {
            if (selectedAt(p)) visit(p);
        }
        return;
    }
    // The id alone is not enough: the category must also carry ages, otherwise the row goes on to
    // the tests below.
    if (const auto age = ManagerFilters::ageOfRow(row.id); age && entry.ages) {
        for (std::size_t p = first; p < end; ++p) {
            if (ageAt(p, now) == *age) visit(p);
        }
        return;
    }
    if (auto bits = entry.bits.find(row.id); bits != entry.bits.end()) {
        for (std::size_t i = 0; i < bits->second.size(); ++i) {
            // Bits are numbered from the start of the category, so first turns them back into
            // index positions. Bit 2 of a category that starts at 5 is position 7.
            if (bits->second[i]) visit(first + i);
        }
        return;
    }
    // A row this index did not make: ask it (only the "Selected" row reads the selection).
    static const std::set<std::string> kNoSelection;
    for (std::size_t p = first; p < end; ++p) {
        if (row.matches(*items_[p], kNoSelection)) visit(p);
    }
}

std::vector<std::uint32_t> ItemIndex::matching(const CleanCategory& category, const ManagerFilter& row, Date now,
                                               const SelectedAt& selectedAt) const {
    std::vector<std::uint32_t> positions;
    const CategoryEntry* found = entry(category);
    // A category outside this index yields no positions; visiblePositions checks the range
    // beforehand and does not depend on this.
    if (!found) return positions;
    forEachMatch(*found, row, now, selectedAt,
                 [&](std::size_t p) { positions.push_back(static_cast<std::uint32_t>(p)); });
    return positions;
}

// Answers from the totals counted in build, then from the age census, and walks the items only for
// what remains, such as "all" and "selected". Bytes add up item.size in each of the three ways, so
// the figures of different rows can be compared.
ItemIndex::Totals ItemIndex::totals(const CleanCategory& category, const ManagerFilter& row, Date now,
                                    const SelectedAt& selectedAt) const {
    Totals totals;
    const CategoryEntry* found = entry(category);
    if (!found) return totals;
    if (auto fixed = found->fixedTotals.find(row.id); fixed != found->fixedTotals.end()) return fixed->second;
    if (const auto age = ManagerFilters::ageOfRow(row.id); age && found->ages) {
        return ageCensus(*found, now).totals[static_cast<int>(*age)];
    }
    forEachMatch(*found, row, now, selectedAt, [&](std::size_t p) {
        ++totals.count;
        totals.bytes += sizes_[p];
    });
    return totals;
}

// An id that the filter or search has removed from the list falls back to the first visible item,
// so the result is null only for an empty list.
const CleanItem* focusedItem(const std::vector<const CleanItem*>& visible,
                             const std::optional<std::string>& focusedID) {
    if (focusedID) {
        for (const auto* item : visible) {
            if (item->id == *focusedID) return item;
        }
    }
    return visible.empty() ? nullptr : visible.front();
}

}  // namespace sorvanto::DataManagerView
