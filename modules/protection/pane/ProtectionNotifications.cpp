/*
 * Turns real-time detections into desktop notifications and turns the user's answer into one
 * signal. post() fills in a notification and hands it to the client, whose callback brings back
 * the id that goes into issued_. The two connections made in the constructor then use that set: an
 * invoked action counts only while its id is in it, and a closed notification takes its id out.
 */
#include "modules/protection/pane/ProtectionNotifications.h"

#include <QCoreApplication>

#include "platform/Localization.h"

namespace sorvanto {

ProtectionNotifications::ProtectionNotifications(DesktopNotifications& client, QObject* parent)
    : QObject(parent), client_(client) {
    // The action's key is ignored, so the "default" action and any other key lead to the same
    // reviewRequested().
    connect(&client_, &DesktopNotifications::actionInvoked, this, [this](uint id, const QString&) {
        if (issued_.count(id)) emit reviewRequested();
    });
    connect(&client_, &DesktopNotifications::closed, this, [this](uint id) { issued_.erase(id); });
}

ProtectionNotifications& ProtectionNotifications::shared() {
    // Parented to the application object, which deletes it on shutdown, so that object has to
    // exist by the first call.
    static ProtectionNotifications* notifications =
        new ProtectionNotifications(DesktopNotifications::shared(), QCoreApplication::instance());
    return *notifications;
}

QString ProtectionNotifications::title(ThreatSeverity severity) {
    return QString::fromStdString(severity == ThreatSeverity::threat
                                      ? sorvanto::tr("Sorvanto found a possible threat")
                                      : sorvanto::tr("Sorvanto found a suspicious item"));
}

QString ProtectionNotifications::body(const ProtectionMonitor::Detection& detection) {
    return QString::fromStdString(detection.name) + QStringLiteral(" \u2014 ") +
           QString::fromStdString(detection.detail);
}

void ProtectionNotifications::post(const ProtectionMonitor::Detection& detection) {
    DesktopNotifications::Notification notification;
    notification.summary = title(detection.severity);
    notification.body = body(detection);
    // The list alternates key and label: "default" is the key sent back, "Review" the text shown.
    notification.actions = QStringList{QStringLiteral("default"), QString::fromStdString(sorvanto::tr("Review"))};
    notification.hints.insert(QStringLiteral("category"), QStringLiteral("sorvanto.threat"));
    client_.post(notification, [this](uint id) {
        // An id of 0 stands for no notification; storing it would let an answer carrying 0 count
        // as ours.
        if (id != 0) issued_.insert(id);
    });
}

}  // namespace sorvanto
