#include "ui/manager/RowListModel.h"

namespace sorvanto {

RowListModel::RowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int at = role - Qt::UserRole - 1;
    if (at < 0 || at >= roles_.size()) return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[at]));
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
    return names;
}

QVariantMap RowListModel::get(int row) const { return row >= 0 && row < rows_.size() ? rows_[row] : QVariantMap(); }

void RowListModel::update(const QList<QVariantMap>& rows) {
    bool sameIDs = rows.size() == rows_.size();
    for (int i = 0; sameIDs && i < rows.size(); ++i) {
        sameIDs = rows[i].value(QStringLiteral("id")) == rows_[i].value(QStringLiteral("id"));
    }
    if (!sameIDs) {
        const bool countMoves = rows.size() != rows_.size();
        beginResetModel();
        rows_ = rows;
        endResetModel();
        if (countMoves) emit countChanged();
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        QList<int> changed;
        for (int r = 0; r < roles_.size(); ++r) {
            const QString key = QString::fromLatin1(roles_[r]);
            if (rows[i].value(key) != rows_[i].value(key)) changed.push_back(Qt::UserRole + 1 + r);
        }
        rows_[i] = rows[i];
        emit dataChanged(index(i), index(i), changed);
    }
}

}  // namespace sorvanto
