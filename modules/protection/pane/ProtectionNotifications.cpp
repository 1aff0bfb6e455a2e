#include "modules/protection/pane/ProtectionNotifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/Localization.h"

namespace sorvanto {

ProtectionNotifications::ProtectionNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Any sender may emit the signal; actionInvoked checks who it was.
    bus_.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(QDBusMessage)));
}

ProtectionNotifications& ProtectionNotifications::shared() {
    static ProtectionNotifications* notifications =
        new ProtectionNotifications(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *notifications;
}

QString ProtectionNotifications::title(ThreatSeverity severity) {
    return QString::fromStdString(severity == ThreatSeverity::threat
                                      ? sorvanto::tr("Sorvanto found a possible threat")
                                      : sorvanto::tr("Sorvanto found a suspicious item"));
}

QString ProtectionNotifications::body(const ProtectionMonitor::Detection& detection) {
    const QString text =
        QString::fromStdString(detection.name) + QStringLiteral(" \u2014 ") + QString::fromStdString(detection.detail);
    return text.toHtmlEscaped();
}

void ProtectionNotifications::post(const ProtectionMonitor::Detection& detection) {
    auto* interface = bus_.interface();
    if (!interface || !interface->isServiceRegistered(kService)) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("sorvanto.threat"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sorvanto"));
    call << QStringLiteral("Sorvanto") << uint(0) << QString() << title(detection.severity) << body(detection)
         << QStringList{QStringLiteral("default"), QString::fromStdString(sorvanto::tr("Review"))} << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) issued_.insert(reply.value());
        finished->deleteLater();
    });
}

void ProtectionNotifications::actionInvoked(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2) return;
    const uint id = arguments.at(0).toUInt();
    auto* interface = bus_.interface();
    if (!interface) return;
    const QString owner = interface->serviceOwner(kService).value();
    // Only the service's owner answers for our notifications.
    if (owner.isEmpty() || message.service() != owner) return;
    if (!issued_.count(id)) return;
    emit reviewRequested();
}

}  // namespace sorvanto
