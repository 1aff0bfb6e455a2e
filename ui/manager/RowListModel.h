#pragma once
// A small list model of rows given as role maps (categories, groups, filter rows). Updating it
// with rows of the same ids in the same order only signals the roles that changed; any other
// update replaces the rows.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariantMap>

namespace sorvanto {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Roles are the given names in order, starting at Qt::UserRole + 1; "id" must be one.
    explicit RowListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<QVariantMap>& rows);
    int count() const { return static_cast<int>(rows_.size()); }
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();

private:
    QList<QByteArray> roles_;
    QList<QVariantMap> rows_;
};

}  // namespace sorvanto
