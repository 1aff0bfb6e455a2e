#include "ui/manager/ManagerFilters.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "ui/manager/DataManagerView.h"
#include "ui/manager/ShowFilterControl.h"

namespace sorvanto::ManagerFilters {

namespace {

ManagerFilter header(const std::string& title) {
    ManagerFilter row;
    row.id = "header:" + title;
    row.title = title;
    row.isHeader = true;
    return row;
}

ManagerFilter row(std::string id, std::string title, ManagerFilter::Match match) {
    ManagerFilter filter;
    filter.id = std::move(id);
    filter.title = std::move(title);
    filter.matches = std::move(match);
    return filter;
}

// The row of the items tagged `tag`, under the tag as its id.
ManagerFilter taggedRow(const std::string& tag, std::string title);

ManagerFilter all(const std::string& title) {
    ManagerFilter filter;
    filter.id = "all";
    filter.title = title;
    return filter;
}

// The system's localised standard comparison of names.
bool localizedLess(const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode s = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(DataManagerView::collationLocale(), s));
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, s);
        return made;
    }();
    return collator->compareUTF8(a, b, status) == UCOL_LESS;
}

}  // namespace

std::optional<AccessAge> accessAgeFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AccessAge>(raw);
}

std::string title(AccessAge age) {
    switch (age) {
        case AccessAge::lastWeek:
            return tr("Last Week");
        case AccessAge::oneMonth:
            return tr("One Month Ago");
        case AccessAge::sixMonths:
            return tr("Six Months Ago");
        case AccessAge::oneYear:
            return tr("One Year Ago");
        case AccessAge::older:
            return tr("More Than a Year Ago");
    }
    return {};
}

AccessAge accessAge(const std::optional<Date>& date, Date now) {
    if (!date) return AccessAge::older;
    const double days = std::chrono::duration<double>(now - *date).count() / 86400.0;
    if (days < 7) return AccessAge::lastWeek;
    if (days < 31) return AccessAge::oneMonth;
    if (days < 183) return AccessAge::sixMonths;
    if (days < 366) return AccessAge::oneYear;
    return AccessAge::older;
}

ManagerFilter selected() {
    return row("selected", tr("Selected"), [](const CleanItem& item, const std::set<std::string>& selection) {
        return selection.count(item.id) > 0;
    });
}

ManagerFilter::Match tagged(const std::string& tag) {
    return [tag](const CleanItem& item, const std::set<std::string>&) { return item.tags.count(tag) > 0; };
}

namespace {

ManagerFilter taggedRow(const std::string& tag, std::string title) {
    ManagerFilter filter = row(tag, std::move(title), tagged(tag));
    filter.tag = tag;
    return filter;
}

}  // namespace

std::vector<ManagerFilter> applicationRows(const std::vector<const CleanItem*>& items) {
    std::vector<ManagerFilter> rows;
    rows.push_back(all(tr("All Applications")));
    rows.push_back(taggedRow("unused", tr("Unused")));
    rows.push_back(taggedRow("suspicious", tr("Suspicious")));
    rows.push_back(taggedRow("32bit", tr("32-bit")));
    rows.push_back(selected());

    rows.push_back(header(tr("Stores")));
    std::set<std::string> stores;  // ordered by code point
    std::map<std::string, int> vendorCounts;
    for (const auto* item : items) {
        for (const auto& tag : item->tags) {
            if (tag.starts_with("store:")) stores.insert(tag);
            if (tag.starts_with("vendor:")) ++vendorCounts[tag];
        }
    }
    for (const auto& store : stores) rows.push_back(taggedRow(store, store.substr(6)));
    rows.push_back(row("store:other", tr("Other"), [](const CleanItem& item, const std::set<std::string>&) {
        return std::none_of(item.tags.begin(), item.tags.end(),
                            [](const std::string& t) { return t.starts_with("store:"); });
    }));

    rows.push_back(header(tr("Vendors")));
    std::vector<std::string> vendors;
    for (const auto& [tag, count] : vendorCounts) {
        if (count >= 2) vendors.push_back(tag);
    }
    std::stable_sort(vendors.begin(), vendors.end(), [](const std::string& a, const std::string& b) {
        return localizedLess(a.substr(7), b.substr(7));
    });
    for (const auto& vendor : vendors) rows.push_back(taggedRow(vendor, vendor.substr(7)));
    const std::set<std::string> listed(vendors.begin(), vendors.end());
    rows.push_back(row("vendor:other", tr("Other"), [listed](const CleanItem& item, const std::set<std::string>&) {
        return std::none_of(item.tags.begin(), item.tags.end(),
                            [&](const std::string& t) { return listed.count(t) > 0; });
    }));
    return rows;
}

namespace {

// The large files' rows up to the age rows.
std::vector<ManagerFilter> fileRowsBeforeAges(const std::vector<const CleanItem*>& items) {
    std::set<std::string> tags;
    for (const auto* item : items) tags.insert(item->tags.begin(), item->tags.end());
    std::vector<ManagerFilter> rows;
    rows.push_back(all(tr("All Files")));
    rows.push_back(selected());
    rows.push_back(header(tr("By Kind")));
    for (const auto& kind : ShowFilterControl::kinds()) {
        const std::string tag = "kind:" + kind;
        if (tags.count(tag)) rows.push_back(taggedRow(tag, ShowFilterControl::kindTitle(kind)));
    }
    rows.push_back(header(tr("By Size")));
    const std::pair<const char*, std::string> sizes[] = {
        {"huge", tr("Huge")}, {"large", tr("Large")}, {"average", tr("Small")}};
    for (const auto& [name, sizeTitle] : sizes) {
        const std::string tag = std::string("size:") + name;
        if (tags.count(tag)) rows.push_back(taggedRow(tag, sizeTitle));
    }
    rows.push_back(header(tr("By Access Date")));
    return rows;
}

}  // namespace

std::vector<ManagerFilter> ageRows(const std::set<AccessAge>& present, Date now) {
    std::vector<ManagerFilter> rows;
    for (auto age : kAllAccessAges) {
        if (!present.count(age)) continue;
        rows.push_back(row("age:" + std::to_string(static_cast<int>(age)), title(age),
                           [age, now](const CleanItem& item, const std::set<std::string>&) {
                               return accessAge(item.date, now) == age;
                           }));
    }
    return rows;
}

std::optional<AccessAge> ageOfRow(const std::string& rowID) {
    if (rowID.size() != 5 || !rowID.starts_with("age:")) return std::nullopt;
    const char digit = rowID[4];
    if (digit < '0' || digit > '9') return std::nullopt;
    return accessAgeFromRaw(digit - '0');
}

std::vector<ManagerFilter> fileRows(const std::vector<const CleanItem*>& items, Date now) {
    std::set<AccessAge> ages;
    for (const auto* item : items) ages.insert(accessAge(item->date, now));
    auto rows = fileRowsBeforeAges(items);
    auto aged = ageRows(ages, now);
    rows.insert(rows.end(), std::make_move_iterator(aged.begin()), std::make_move_iterator(aged.end()));
    return rows;
}

std::vector<ManagerFilter> fixedRows(const std::string& categoryID, const std::vector<const CleanItem*>& items) {
    if (categoryID == "uninstaller") return applicationRows(items);
    if (categoryID == "largeFiles") return fileRowsBeforeAges(items);
    return {};
}

std::vector<ManagerFilter> rows(const std::string& categoryID, const std::vector<const CleanItem*>& items, Date now) {
    if (categoryID == "uninstaller") return applicationRows(items);
    if (categoryID == "largeFiles") return fileRows(items, now);
    return {};
}

std::optional<std::string> filterID(const std::string& groupID) {
    if (groupID == "unusedApps") return std::string("unused");
    if (groupID == "systemApps") return std::string("store:macOS");
    return std::nullopt;
}

const ManagerFilter* activeRow(const std::vector<ManagerFilter>& rows, const std::string& filterID) {
    for (const auto& row : rows) {
        if (!row.isHeader && row.id == filterID) return &row;
    }
    return nullptr;
}

std::string groupedCount(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format) return std::to_string(count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string rowValue(const ManagerFilter& row, const std::string& categoryID,
                     const std::vector<const CleanItem*>& items, const std::set<std::string>& selection) {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    for (const auto* item : items) {
        if (row.matches(*item, selection)) {
            ++count;
            bytes += item->size;
        }
    }
    return rowValue(categoryID, count, bytes);
}

std::string rowValue(const std::string& categoryID, std::int64_t count, std::int64_t bytes) {
    return categoryID == "largeFiles" ? SizeFormat::standard(bytes) : groupedCount(count);
}

}  // namespace sorvanto::ManagerFilters
