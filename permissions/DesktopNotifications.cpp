#include "permissions/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace sorvanto {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Any sender may emit these signals; believedID checks who it was.
    bus_.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(QDBusMessage)));
    bus_.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(QDBusMessage)));
}

DesktopNotifications& DesktopNotifications::shared() {
    static DesktopNotifications* notifications =
        new DesktopNotifications(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *notifications;
}

bool DesktopNotifications::serviceRunning() const {
    auto* interface = bus_.interface();
    return interface && interface->isServiceRegistered(QString::fromLatin1(kService));
}

QString DesktopNotifications::escaped(const QString& text) { return text.toHtmlEscaped(); }

void DesktopNotifications::post(const Notification& notification, std::function<void(uint id)> done) {
    if (!serviceRunning()) {
        if (done) done(0);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    QVariantMap hints = notification.hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sorvanto"));
    call << QStringLiteral("Sorvanto") << notification.replacesID << QString() << notification.summary
         << escaped(notification.body) << notification.actions << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                const uint id = reply.isError() ? 0 : reply.value();
                if (id != 0) issued_.insert(id);
                if (done) done(id);
            });
}

std::optional<uint> DesktopNotifications::believedID(const QDBusMessage& message) const {
    const auto arguments = message.arguments();
    if (arguments.isEmpty()) return std::nullopt;
    const uint id = arguments.at(0).toUInt();
    if (!issued_.count(id)) return std::nullopt;
    auto* interface = bus_.interface();
    if (!interface) return std::nullopt;
    const QString owner = interface->serviceOwner(QString::fromLatin1(kService)).value();
    // Only the service's owner answers for our notifications.
    if (owner.isEmpty() || message.service() != owner) return std::nullopt;
    return id;
}

void DesktopNotifications::onActionInvoked(const QDBusMessage& message) {
    if (message.arguments().size() < 2) return;
    const auto id = believedID(message);
    if (!id) return;
    emit actionInvoked(*id, message.arguments().at(1).toString());
}

void DesktopNotifications::onClosed(const QDBusMessage& message) {
    const auto id = believedID(message);
    if (!id) return;
    issued_.erase(*id);
    emit closed(*id);
}

}  // namespace sorvanto
