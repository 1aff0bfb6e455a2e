#pragma once
// System notifications of real-time detections, through the freedesktop notification service on
// the session bus, with a "Review" action. A response is accepted only when the service's current
// owner sends it and only for a notification this process posted; it then asks the application
// to show the Protection module. Bodies are escaped, as the service may read markup in them and
// names come from outside.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <set>

#include "modules/protection/realtime/ProtectionMonitor.h"

namespace sorvanto {

class ProtectionNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    explicit ProtectionNotifications(QDBusConnection bus, QObject* parent = nullptr);
    // The session bus's, created on first use on the GUI thread.
    static ProtectionNotifications& shared();

    // Posts one notification; nothing when no notification service runs. Never fails.
    void post(const ProtectionMonitor::Detection& detection);

    // "Sorvanto found a possible threat" or "Sorvanto found a suspicious item".
    static QString title(ThreatSeverity severity);
    // The name, " — " and the detail, with "&", "<" and ">" escaped.
    static QString body(const ProtectionMonitor::Detection& detection);

    const std::set<uint>& issued() const { return issued_; }

signals:
    // The user asked to review a detection: bring the application forward on Protection.
    void reviewRequested();

private slots:
    void actionInvoked(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    std::set<uint> issued_;
};

}  // namespace sorvanto
