#pragma once
// The filter rows of the filtered manager layout (applications and large files): their order,
// how each matches an item, their counts, the start filter of a group and the access ages.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "platform/Dates.h"

namespace sorvanto {

struct ManagerFilter {
    using Match = std::function<bool(const CleanItem&, const std::set<std::string>&)>;
    std::string id;
    std::string title;
    bool isHeader = false;
    Match matches = [](const CleanItem&, const std::set<std::string>&) { return true; };
    // Set when the row matches exactly the items that carry this tag, so that its matches can
    // be found from the items' tags without asking `matches` item by item.
    std::optional<std::string> tag;
};

namespace ManagerFilters {

enum class AccessAge { lastWeek = 0, oneMonth = 1, sixMonths = 2, oneYear = 3, older = 4 };
inline constexpr AccessAge kAllAccessAges[] = {AccessAge::lastWeek, AccessAge::oneMonth, AccessAge::sixMonths,
                                               AccessAge::oneYear, AccessAge::older};
std::optional<AccessAge> accessAgeFromRaw(int raw);
std::string title(AccessAge age);
// The bucket of a date seen from `now`; no date counts as the distant past.
AccessAge accessAge(const std::optional<Date>& date, Date now);

ManagerFilter selected();
ManagerFilter::Match tagged(const std::string& tag);
std::vector<ManagerFilter> applicationRows(const std::vector<const CleanItem*>& items);
std::vector<ManagerFilter> fileRows(const std::vector<const CleanItem*>& items, Date now);
// The rows of a category id: applications, large files, or none.
std::vector<ManagerFilter> rows(const std::string& categoryID, const std::vector<const CleanItem*>& items, Date now);
// The same rows in two parts: those that do not depend on the present (every row but the age
// rows), and the age rows of the buckets that some item falls in, which follow them.
std::vector<ManagerFilter> fixedRows(const std::string& categoryID, const std::vector<const CleanItem*>& items);
std::vector<ManagerFilter> ageRows(const std::set<AccessAge>& present, Date now);
// The bucket an age row stands for, from its id ("age:0" to "age:4"); none for any other row.
std::optional<AccessAge> ageOfRow(const std::string& rowID);
std::optional<std::string> filterID(const std::string& groupID);
// The first non-header row with that id, or none.
const ManagerFilter* activeRow(const std::vector<ManagerFilter>& rows, const std::string& filterID);
// The value beside a row: summed sizes in "largeFiles", else a grouped count.
std::string rowValue(const ManagerFilter& row, const std::string& categoryID,
                     const std::vector<const CleanItem*>& items, const std::set<std::string>& selection);
// The same value from the number and summed sizes of the matching items.
std::string rowValue(const std::string& categoryID, std::int64_t count, std::int64_t bytes);
// A count with the locale's digit grouping.
std::string groupedCount(std::int64_t count);

// The clock the age rows read; tests replace it.
using Now = std::function<Date()>;

}  // namespace ManagerFilters
}  // namespace sorvanto
