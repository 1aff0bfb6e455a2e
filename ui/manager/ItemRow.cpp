#include "ui/manager/ItemRow.h"

#include <QDateTime>
#include <QLocale>

#include <string_view>
#include <vector>

#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ItemRow {

std::string breadcrumb(const std::string& path) {
    // The parent as the platform's path operation gives it: the last component dropped.
    const auto slash = path.find_last_of('/');
    const std::string_view parent =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash == 0 ? 1 : slash);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= parent.size()) {
        const auto end = parent.find('/', start);
        const auto part = parent.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.emplace_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.size() >= 2 && parts.front() == "Users") parts.erase(parts.begin());
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += " \u203A ";
        text += parts[i];
    }
    return text;
}

bool canExpand(const CleanItem& item, const RowStyle& style) {
    if (style.groupsAppFiles) return !item.paths.empty() || !item.resources.empty();
    return item.paths.size() > 1;
}

std::string secondLine(const CleanItem& item, const RowStyle& style) {
    switch (style.detail) {
        case RowStyle::Detail::text:
            return item.detail.value_or(std::string());
        case RowStyle::Detail::breadcrumb:
            return item.paths.empty() ? std::string() : breadcrumb(item.paths.front());
        case RowStyle::Detail::none:
            return {};
    }
    return {};
}

bool badgeShown(const RowStyle& style) { return style.smartBadge != RowStyle::SmartBadge::hidden; }

double badgeOpacity(const CleanItem& item, const RowStyle& style) {
    if (!badgeShown(style)) return 0;
    return style.smartBadge == RowStyle::SmartBadge::always || item.selectedByDefault ? 1.0 : 0.0;
}

std::string badgeTooltip(const CleanItem& item) {
    return item.selectionReason.value_or(tr("Review this recommendation before cleaning."));
}

std::string sizeText(std::int64_t size) { return size >= 1 ? SizeFormat::standard(size) : std::string(); }

std::string dateText(const std::optional<Date>& date) {
    if (!date) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).date();
    // Abbreviated month, day, year ("Jul 14, 2023" in English).
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy")).toStdString();
}

}  // namespace sorvanto::ItemRow
