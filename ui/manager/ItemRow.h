#pragma once
// How an item row of the results manager is drawn, and the texts it derives from its item.

#include <string>

#include "model/CleanItem.h"

namespace sorvanto {

struct RowStyle {
    enum class Detail { text, breadcrumb, none };
    enum class SmartBadge { recommended, always, hidden };
    Detail detail = Detail::text;
    bool showsDate = false;
    bool reservesDisclosure = true;
    SmartBadge smartBadge = SmartBadge::recommended;
    bool groupsAppFiles = false;
    bool operator==(const RowStyle&) const = default;
};

namespace ItemRow {
// The folder of a path as "user › Library › Caches": the parent's components, without a leading
// "Users" when more follow.
std::string breadcrumb(const std::string& path);
// Whether the row can expand: to its application's files, or to more than one path.
bool canExpand(const CleanItem& item, const RowStyle& style);
// The second line under the name.
std::string secondLine(const CleanItem& item, const RowStyle& style);
// Whether the smart-selection badge is shown, and with what opacity (0 keeps its place).
bool badgeShown(const RowStyle& style);
double badgeOpacity(const CleanItem& item, const RowStyle& style);
std::string badgeTooltip(const CleanItem& item);
// The size column: the formatted size, empty below one byte.
std::string sizeText(std::int64_t size);
// The date column: an abbreviated date without time in the current locale, empty without one.
std::string dateText(const std::optional<Date>& date);
}  // namespace ItemRow

}  // namespace sorvanto
