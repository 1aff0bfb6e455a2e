#pragma once
// The Ignore List pane's state: the entries shown and the selected one. Every addition and
// removal goes through IgnoreListEdit, which re-reads the stored list before it writes; the
// entries shown are then what was written.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class IgnoreListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList paths READ paths NOTIFY pathsChanged)
    Q_PROPERTY(QString selection READ selection WRITE select NOTIFY selectionChanged)

public:
    explicit IgnoreListModel(QObject* parent = nullptr);

    QStringList paths() const { return paths_; }
    QString selection() const { return selection_; }
    void select(const QString& path);

    // The open panel (files and folders, several at once); nothing changes when cancelled.
    Q_INVOKABLE void add();
    Q_INVOKABLE void addPaths(const QStringList& paths);
    Q_INVOKABLE void remove();

signals:
    void pathsChanged();
    void selectionChanged();

private:
    void show(const std::vector<std::string>& paths);

    QStringList paths_;
    QString selection_;
};

}  // namespace sorvanto
