#pragma once
// The list behind the threat exceptions of the Protection settings: the user's exceptions, newest
// first, each with its reason and the first path it covers (or the status line of a setting it
// covers), a removal per row, and the text of the last failed removal. Always the current user's
// own home; read on the main thread each time the pane is shown and after each removal.

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/protection/exceptions/ThreatExceptions.h"

namespace sorvanto {

class ThreatExceptionSettings : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, ReasonRole, DetailRole };

    // `home` defaults to the current user's home folder as the process reports it.
    explicit ThreatExceptionSettings(std::optional<std::string> home = std::nullopt, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString message() const { return message_; }
    bool empty() const { return entries_.empty(); }
    const std::vector<ThreatExceptions::Entry>& entries() const { return entries_; }

    // Reads the exceptions again.
    Q_INVOKABLE void reload();
    // Removes one exception. A failure keeps the list and shows the error's text; a success clears
    // any earlier failure's text and reads the list again.
    Q_INVOKABLE void remove(const QString& id);

    // Newest first; equal dates keep the order they were read in.
    static std::vector<ThreatExceptions::Entry> newestFirst(std::vector<ThreatExceptions::Entry> entries);
    // The row's second line: the first covered path, or the status line of a setting.
    static std::string detail(const ThreatExceptions::Entry& entry);

signals:
    void messageChanged();
    void emptyChanged();

private:
    void setMessage(const QString& message);

    std::string home_;
    std::vector<ThreatExceptions::Entry> entries_;
    QString message_;
};

}  // namespace sorvanto
