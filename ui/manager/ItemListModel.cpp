/*
 * Presents a flat list of items to Qt views, holding plain pointers to items it does not own,
 * which must stay valid while they are listed. A second list, kept row for row beside the first,
 * remembers each item's selection state as last reported, so data() reads it without asking again.
 * setItems() turns a new list into row removals, row insertions or a full reset, and
 * refreshStates() then announces rows whose selection differs. The focused row is tracked by id,
 * so it survives changes to the list.
 */
#include "ui/manager/ItemListModel.h"

#include <QStringList>

#include <algorithm>

#include "ui/manager/ImageThumbnails.h"

namespace sorvanto {

ItemListModel::ItemListModel(QObject* parent) : QAbstractListModel(parent) {}

// Rows have no children, so a valid parent reports zero.
int ItemListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

const CleanItem* ItemListModel::at(int row) const {
    return row >= 0 && row < count() ? items_[static_cast<std::size_t>(row)] : nullptr;
}

QHash<int, QByteArray> ItemListModel::roleNames() const {
    return {{IdRole, "itemID"},
            {NameRole, "name"},
            {SecondLineRole, "secondLine"},
            {SizeTextRole, "sizeText"},
            {DateTextRole, "dateText"},
            {CheckedRole, "checked"},
            {MixedRole, "mixed"},
            {IconSymbolRole, "iconSymbol"},
            {IconPathRole, "iconPath"},
            {IsImageRole, "isImage"},
            {BadgeShownRole, "badgeShown"},
            {BadgeOpacityRole, "badgeOpacity"},
            {BadgeTooltipRole, "badgeTooltip"},
            {ReasonRole, "reason"},
            {CanExpandRole, "canExpand"},
            {PathsRole, "paths"},
            {HasThreatRole, "hasThreat"},
            {VersionRole, "version"},
            {SelectedByDefaultRole, "selectedByDefault"},
            {FocusedRole, "focused"}};
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    // The row is used below to index both lists unchecked, so a stale or foreign index must stop
    // here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const CleanItem& item = *items_[static_cast<std::size_t>(index.row())];
    const SelectionState state = states_[static_cast<std::size_t>(index.row())];
    // The icon holds one alternative at a time, so at most one of these pointers is set and the
    // other's role yields an empty string.
    const auto* symbol = std::get_if<ItemIcons::Symbol>(&item.icon);
    const auto* file = std::get_if<ItemIcons::File>(&item.icon);
    switch (role) {
        case IdRole:
            return QString::fromStdString(item.id);
        case NameRole:
            return QString::fromStdString(item.name);
        case SecondLineRole:
            return QString::fromStdString(ItemRow::secondLine(item, style_));
        case SizeTextRole:
            return QString::fromStdString(ItemRow::sizeText(item.size));
        case DateTextRole:
            return QString::fromStdString(ItemRow::dateText(item.date));
        case CheckedRole:
            // A mixed row also counts as checked; a view needs MixedRole to tell the two apart.
            return state == SelectionState::on || state == SelectionState::mixed;
        case MixedRole:
            return state == SelectionState::mixed;
        case IconSymbolRole:
            return symbol ? QString::fromStdString(symbol->name) : QString();
        case IconPathRole:
            return file ? QString::fromStdString(file->path) : QString();
        case IsImageRole:
            return file && ImageThumbnails::isImagePath(file->path);
        case BadgeShownRole:
            return ItemRow::badgeShown(style_);
        case BadgeOpacityRole:
            return ItemRow::badgeOpacity(item, style_);
        case BadgeTooltipRole:
            return QString::fromStdString(ItemRow::badgeTooltip(item));
        case ReasonRole:
            return QString::fromStdString(item.selectionReason.value_or(std::string()));
        case CanExpandRole:
            return ItemRow::canExpand(item, style_);
        case PathsRole: {
            QStringList paths;
            for (const auto& path : item.paths) paths.push_back(QString::fromStdString(path));
            return paths;
        }
        case HasThreatRole:
            return item.threatEvidence.has_value();
        case VersionRole:
            return QString::fromStdString(item.update ? item.update->currentVersion : std::string());
        case SelectedByDefaultRole:
            return item.selectedByDefault;
        case FocusedRole:
            return item.id == focusedID_;
        default:
            return {};
    }
}

namespace {
// Whether `small` is `big` with some entries left out, order kept.
bool isSubsequence(const std::vector<const CleanItem*>& small, const std::vector<const CleanItem*>& big) {
    // Advances through small at each match in big. For A C against A B C, i reaches 2 and the
    // answer is true; for C A it stops at 1. Pointers are compared, not item contents.
    std::size_t i = 0;
    for (const auto* item : big) {
        if (i < small.size() && small[i] == item) ++i;
    }
    return i == small.size();
}
}  // namespace

// Lists are compared by pointer, so an item altered in place at the same address looks unchanged;
// forceReset makes views read every row again.
void ItemListModel::setItems(std::vector<const CleanItem*> items, bool forceReset) {
    const auto stateOf = [&](const CleanItem* item) { return stateOf_ ? stateOf_(*item) : SelectionState::off; };
    const int before = count();
    if (!forceReset && items == items_) {
        refreshStates();
        return;
    }
    if (!forceReset && items.size() < items_.size() && isSubsequence(items, items_)) {
        // Remove the runs of rows that left, from the bottom up.
        std::vector<bool> keep(items_.size(), false);
        // Marks the old rows that stay, matching both lists in step; this relies on the
        // subsequence check above.
        std::size_t j = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (j < items.size() && items[j] == items_[i]) {
                keep[i] = true;
                ++j;
            }
        }
        // Working upwards keeps the lower row numbers, and so the marks in keep, valid after each
        // erase. From A B C D E to A D, row 4 goes first, then rows 1 to 2 as one run.
        for (int i = static_cast<int>(items_.size()) - 1; i >= 0;) {
            if (keep[static_cast<std::size_t>(i)]) {
                --i;
                continue;
            }
            int first = i;
            while (first > 0 && !keep[static_cast<std::size_t>(first - 1)]) --first;
            // Both lists must change between the begin and end calls, because views may call
            // data() as soon as the removal ends.
            beginRemoveRows(QModelIndex(), first, i);
            items_.erase(items_.begin() + first, items_.begin() + i + 1);
            states_.erase(states_.begin() + first, states_.begin() + i + 1);
            endRemoveRows();
            i = first - 1;
        }
        // Rows that stayed still carry their earlier states, which may have changed along with the
        // list.
        refreshStates();
    } else if (!forceReset && items.size() > items_.size() && isSubsequence(items_, items)) {
        // The new list holds every old row in order: insert each row that is not yet in place.
        for (std::size_t i = 0; i < items.size(); ++i) {
            // From A C to A B C D: A matches, B goes in at row 1, C then matches at row 2, and D
            // lies past the end and is appended.
            if (i < items_.size() && items_[i] == items[i]) continue;
            const int row = static_cast<int>(i);
            beginInsertRows(QModelIndex(), row, row);
            items_.insert(items_.begin() + row, items[i]);
            states_.insert(states_.begin() + row, stateOf(items[i]));
            endInsertRows();
        }
        refreshStates();
    } else {
        // Reached when forced, or when rows were reordered, replaced, or both added and removed,
        // which neither branch above can express.
        beginResetModel();
        items_ = std::move(items);
        states_.clear();
        states_.reserve(items_.size());
        for (const auto* item : items_) states_.push_back(stateOf(item));
        endResetModel();
    }
    // Sent once, after both lists agree again, and not when a reset leaves the same number of
    // rows.
    if (count() != before) emit countChanged();
}

void ItemListModel::refreshStates() {
    // Gathers the changes into one signal from the first to the last changed row; if rows 2 and 7
    // differ, 2 to 7 are announced, unchanged ones included. A first of -1 means nothing changed
    // and nothing is sent.
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const SelectionState state = stateOf_ ? stateOf_(*items_[i]) : SelectionState::off;
        if (state != states_[i]) {
            states_[i] = state;
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    }
    if (first >= 0) emit dataChanged(index(first), index(last), {CheckedRole, MixedRole});
}

void ItemListModel::setFocusedID(const std::string& id) {
    if (id == focusedID_) return;
    // The previous id is kept because the row losing focus must be redrawn as well as the one
    // gaining it. An id that matches no row simply clears the focus.
    const std::string old = focusedID_;
    focusedID_ = id;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->id == old || items_[i]->id == id) {
            emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), {FocusedRole});
        }
    }
}

}  // namespace sorvanto
