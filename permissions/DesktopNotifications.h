#pragma once
// The desktop's notification service (org.freedesktop.Notifications) on a message bus: posting
// notifications with actions, and hearing which action the user chose. An answer is believed
// only when the service's current owner sends it and only for a notification id this client was
// given; every subsystem that posts keeps its own ids and ignores the others'. Bodies are
// escaped here, as the service may read markup in them and names come from outside.
//
// Lives on the GUI thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <set>

namespace sorvanto {

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    struct Notification {
        uint replacesID = 0;  // an earlier notification this one takes the place of
        QString summary;
        QString body;         // plain text
        QStringList actions;  // identifier, label, identifier, label, ...; "default" is a click
        QVariantMap hints;
    };

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    // The session bus's, created on first use on the GUI thread.
    static DesktopNotifications& shared();

    // Whether a notification service owns its name now.
    bool serviceRunning() const;

    // Posts one notification. `done` is called once, on the GUI thread, with the id the service
    // gave it, or 0 when it was not delivered (no service, or the service refused); with no
    // service it is called before post() returns.
    void post(const Notification& notification, std::function<void(uint id)> done = {});

    const std::set<uint>& issued() const { return issued_; }

    // "&", "<" and ">" escaped.
    static QString escaped(const QString& text);

signals:
    // The service's owner says the user chose `action` on notification `id`, one we posted.
    void actionInvoked(uint id, const QString& action);
    // The service's owner says notification `id`, one we posted, went away.
    void closed(uint id);

private slots:
    void onActionInvoked(const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);

private:
    // The id of a signal that the service's current owner sent about one of our notifications.
    std::optional<uint> believedID(const QDBusMessage& message) const;

    QDBusConnection bus_;
    std::set<uint> issued_;
};

}  // namespace sorvanto
