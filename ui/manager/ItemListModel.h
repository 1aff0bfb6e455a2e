#pragma once
// The rows of an item list (item column, filtered list, update list): the visible items as
// pointers into the manager's categories. A selection change signals only the check roles of
// the rows whose state moved, in one range; a list that only lost or gained rows removes or
// inserts them; only a new list of another shape resets the model.

#include <QAbstractListModel>

#include <functional>
#include <vector>

#include "model/CleanItem.h"
#include "model/ModuleKind.h"
#include "orchestration/SelectionState.h"
#include "ui/manager/ItemRow.h"

namespace sorvanto {

class ItemListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        SecondLineRole,
        SizeTextRole,
        DateTextRole,
        CheckedRole,
        MixedRole,
        IconSymbolRole,
        IconPathRole,
        IsImageRole,
        BadgeShownRole,
        BadgeOpacityRole,
        BadgeTooltipRole,
        ReasonRole,
        CanExpandRole,
        PathsRole,
        HasThreatRole,
        VersionRole,
        SelectedByDefaultRole,
        FocusedRole,
    };

    // The selection state of one item, as the controller gives it.
    using StateOf = std::function<SelectionState(const CleanItem&)>;

    explicit ItemListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setStyle(const RowStyle& style) { style_ = style; }
    void setStateOf(StateOf stateOf) { stateOf_ = std::move(stateOf); }
    // Replaces the listed items (see the class comment for which signals follow).
    void setItems(std::vector<const CleanItem*> items, bool forceReset = false);
    // Re-reads the check states and signals the rows whose state changed.
    void refreshStates();
    void setFocusedID(const std::string& id);

    int count() const { return static_cast<int>(items_.size()); }
    const CleanItem* at(int row) const;
    const std::vector<const CleanItem*>& items() const { return items_; }

signals:
    void countChanged();

private:
    std::vector<const CleanItem*> items_;
    std::vector<SelectionState> states_;
    RowStyle style_;
    StateOf stateOf_;
    std::string focusedID_;
};

}  // namespace sorvanto
