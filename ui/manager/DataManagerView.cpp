#include "ui/manager/DataManagerView.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>
#include <memory>
#include <mutex>

#include "platform/Localization.h"
#include "ui/manager/ManagerFilters.h"

namespace sorvanto::DataManagerView {

std::string toRaw(SortKey key) {
    switch (key) {
        case SortKey::size: return "size";
        case SortKey::name: return "name";
        case SortKey::lastOpened: return "lastOpened";
        case SortKey::lastUpdated: return "lastUpdated";
    }
    return "size";
}

std::optional<SortKey> sortKeyFromRaw(const std::string& raw) {
    for (auto key : {SortKey::size, SortKey::name, SortKey::lastOpened, SortKey::lastUpdated}) {
        if (toRaw(key) == raw) return key;
    }
    return std::nullopt;
}

std::string title(SortKey key) {
    switch (key) {
        case SortKey::size: return tr("Size");
        case SortKey::name: return tr("Name");
        case SortKey::lastOpened: return tr("Last Opened");
        case SortKey::lastUpdated: return tr("Last Updated");
    }
    return {};
}

Layout layout(const CleanCategory& category) {
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) {
            if (item.update) return Layout::updates;
        }
    }
    if (category.id == "uninstaller" || category.id == "largeFiles") return Layout::filtered;
    return Layout::grouped;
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

SortChoice defaultSort(const CleanCategory* category) {
    if (category && category->id == "uninstaller") return {SortKey::name, true};
    if (category && category->id == "updater") return {SortKey::lastOpened, false};
    return {SortKey::size, false};
}

const CleanCategory* shownCategory(const std::vector<CleanCategory>& categories,
                                   const std::optional<std::string>& managerCategoryID) {
    if (managerCategoryID) {
        for (const auto& category : categories) {
            if (category.id == *managerCategoryID) return &category;
        }
    }
    return categories.empty() ? nullptr : &categories.front();
}

std::vector<const CleanGroup*> shownGroups(const CleanCategory* category, const std::optional<std::string>& showKind) {
    std::vector<const CleanGroup*> shown;
    if (!category) return shown;
    const std::string tag = showKind ? "kind:" + *showKind : std::string();
    for (const auto& group : category->groups) {
        if (!showKind || std::any_of(group.items.begin(), group.items.end(),
                                     [&](const CleanItem& item) { return item.tags.count(tag) > 0; })) {
            shown.push_back(&group);
        }
    }
    return shown;
}

const CleanGroup* currentGroup(const std::vector<const CleanGroup*>& shown,
                               const std::optional<std::string>& managerGroupID) {
    if (managerGroupID) {
        for (const auto* group : shown) {
            if (group->id == *managerGroupID) return group;
        }
    }
    return shown.empty() ? nullptr : shown.front();
}

bool isSingleList(const std::vector<CleanCategory>& categories, const CleanCategory* category) {
    if (category && layout(*category) != Layout::grouped) return false;
    return categories.size() == 1 && categories.front().groups.size() == 1;
}

bool showsCategoryColumn(const std::vector<CleanCategory>& categories, const CleanCategory* category) {
    if (categories.size() != 1) return true;
    if (isSingleList(categories, category)) return false;
    return layout(categories.front()) != Layout::updates;
}

Columns columns(const std::vector<CleanCategory>& categories, const CleanCategory* category) {
    Columns result;
    const bool withCategories = showsCategoryColumn(categories, category);
    result.categoryWidth = withCategories ? 258 : 0;
    const auto shownLayout = category ? std::optional<Layout>(layout(*category)) : std::nullopt;
    if (shownLayout == Layout::filtered) {
        result.kind = Columns::Kind::filtered;
        result.firstWidth = 258;
    } else if (shownLayout == Layout::updates) {
        result.kind = Columns::Kind::updates;
        result.firstWidth = withCategories ? 300 : 313;
    } else if (isSingleList(categories, category)) {
        result.kind = Columns::Kind::single;
        result.firstWidth = 0;
    } else {
        result.kind = category && category->id == "similarImages" ? Columns::Kind::similarImages
                                                                   : Columns::Kind::grouped;
        result.firstWidth = 300;
    }
    return result;
}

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
    style.groupsAppFiles = !duplicates && category && category->id == "leftovers";
    return style;
}

RowStyle filteredItemStyle(const CleanCategory* category) {
    RowStyle style;
    if (category && category->id == "largeFiles") {
        style = {RowStyle::Detail::breadcrumb, true, false, RowStyle::SmartBadge::hidden, false};
    } else {
        style = {RowStyle::Detail::none, true, true, RowStyle::SmartBadge::always, true};
    }
    return style;
}

std::string emptyListText(const std::string& rawQuery) {
    return rawQuery.empty() ? tr("No items") : tr("No items match your search");
}

// ---- Search ----

namespace {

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

std::string foldQuery(const std::string& query) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(query);
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isLineSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isLineSpace(text.char32At(previous))) break;
        end = previous;
    }
    return toUTF8(foldUnicode(text.tempSubStringBetween(start, end)));
}

bool foldedContains(const std::string& folded, const std::string& needle) {
    if (needle.empty()) return true;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = folded.find(needle, from);
        if (at == std::string::npos) return false;
        const std::size_t end = at + needle.size();
        bool wholeCharacters = true;
        if (end < folded.size() && static_cast<unsigned char>(folded[end]) >= 0x80) {
            // A combining mark right after the match belongs to the matched character.
            UChar32 next = 0;
            int32_t offset = static_cast<int32_t>(end);
            U8_NEXT(reinterpret_cast<const uint8_t*>(folded.data()), offset, static_cast<int32_t>(folded.size()), next);
            if (next >= 0 && u_getCombiningClass(next) != 0) wholeCharacters = false;
            if (next >= 0 && (u_charType(next) == U_NON_SPACING_MARK || u_charType(next) == U_ENCLOSING_MARK)) {
                wholeCharacters = false;
            }
        }
        if (wholeCharacters) return true;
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

std::string nameSortKey(const std::string& name) {
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    static std::mutex mutex;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(collationLocale(), status));
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    });
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    std::lock_guard lock(mutex);
    std::string key(static_cast<std::size_t>(text.length()) * 4 + 16, '\0');
    int32_t length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    key.resize(static_cast<std::size_t>(std::max(0, length)));
    return key;
}

void SearchIndex::build(const std::vector<CleanCategory>& categories) {
    entries_.clear();
    for (const auto& category : categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                Entry entry;
                entry.name = foldText(item.name);
                entry.hasDetail = item.detail.has_value();
                if (item.detail) entry.detail = foldText(*item.detail);
                entry.nameKey = nameSortKey(item.name);
                entries_.emplace_back(&item, std::move(entry));
            }
        }
    }
    std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const SearchIndex::Entry* SearchIndex::find(const CleanItem& item) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), &item,
                               [](const auto& entry, const CleanItem* key) { return entry.first < key; });
    return it != entries_.end() && it->first == &item ? &it->second : nullptr;
}

bool SearchIndex::matches(const CleanItem& item, const std::string& foldedQuery) const {
    const Entry* entry = find(item);
    if (!entry) {
        return foldedContains(foldText(item.name), foldedQuery) ||
               (item.detail && foldedContains(foldText(*item.detail), foldedQuery));
    }
    return foldedContains(entry->name, foldedQuery) || (entry->hasDetail && foldedContains(entry->detail, foldedQuery));
}

const std::string* SearchIndex::nameKey(const CleanItem& item) const {
    const Entry* entry = find(item);
    return entry ? &entry->nameKey : nullptr;
}

// ---- Visible items ----

SortChoice sortInForce(const VisibleInputs& inputs) {
    if (inputs.sortOverride) return *inputs.sortOverride;
    const CleanCategory* category =
        inputs.categories ? shownCategory(*inputs.categories, inputs.managerCategoryID) : nullptr;
    return defaultSort(category);
}

namespace {

std::vector<const CleanItem*> allOf(const CleanCategory& category) {
    std::vector<const CleanItem*> items;
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) items.push_back(&item);
    }
    return items;
}

Date distantPast() { return Date::min(); }

std::int64_t sizeKey(const CleanItem& item) {
    if (item.update && item.update->size) return *item.update->size;
    return item.size;
}

Date lastUpdatedKey(const CleanItem& item) {
    if (item.update && item.update->releaseDate) return *item.update->releaseDate;
    return distantPast();
}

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

}  // namespace

std::vector<const CleanItem*> visibleItems(const VisibleInputs& inputs) {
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
            if (const ManagerFilter* row = ManagerFilters::activeRow(rows, inputs.filterID)) {
                for (const auto* item : all) {
                    if (row->matches(*item, selection)) items.push_back(item);
                }
            } else {
                items = std::move(all);
            }
            break;
        }
        case Layout::updates: items = allOf(*category); break;
    }

    const std::string query = foldQuery(inputs.query);
    if (!query.empty()) {
        std::vector<const CleanItem*> found;
        for (const auto* item : items) {
            const bool hit = inputs.index ? inputs.index->matches(*item, query)
                                          : (foldedContains(foldText(item->name), query) ||
                                             (item->detail && foldedContains(foldText(*item->detail), query)));
            if (hit) found.push_back(item);
        }
        items = std::move(found);
    }
    if (items.empty()) return items;

    const SortChoice sort = sortInForce(inputs);
    switch (sort.key) {
        case SortKey::size: stableSortBy(items, sort.ascending, sizeKey); break;
        case SortKey::name:
        {
            // Collation keys compare bytewise; the index holds them, else they are made here.
            std::deque<std::string> owned;  // stable addresses: views into it stay valid
            std::map<const CleanItem*, std::size_t> ownedAt;
            if (!inputs.index) {
                for (const auto* item : items) {
                    ownedAt[item] = owned.size();
                    owned.push_back(nameSortKey(item->name));
                }
            }
            stableSortBy(items, sort.ascending, [&](const CleanItem& item) -> std::string_view {
                if (inputs.index) {
                    if (const std::string* key = inputs.index->nameKey(item)) return *key;
                }
                auto it = ownedAt.find(&item);
                if (it != ownedAt.end()) return owned[it->second];
                owned.push_back(nameSortKey(item.name));  // not in the index: made once here
                ownedAt[&item] = owned.size() - 1;
                return owned.back();
            });
            break;
        }
        case SortKey::lastOpened:
            stableSortBy(items, sort.ascending, [](const CleanItem& item) { return item.date.value_or(distantPast()); });
            break;
        case SortKey::lastUpdated: stableSortBy(items, sort.ascending, lastUpdatedKey); break;
    }
    return items;
}

const CleanItem* focusedItem(const std::vector<const CleanItem*>& visible, const std::optional<std::string>& focusedID) {
    if (focusedID) {
        for (const auto* item : visible) {
            if (item->id == *focusedID) return item;
        }
    }
    return visible.empty() ? nullptr : visible.front();
}

}  // namespace sorvanto::DataManagerView
