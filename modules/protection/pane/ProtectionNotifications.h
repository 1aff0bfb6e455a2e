#pragma once
// System notifications of real-time detections, through the desktop's notification service,
// with a "Review" action. A response counts only for a notification posted here (the client
// believes only the service's owner, and only for its own ids); it then asks the application to
// show the Protection module.

#include <QObject>
#include <QString>

#include <set>

#include "modules/protection/realtime/ProtectionMonitor.h"
#include "permissions/DesktopNotifications.h"

namespace sorvanto {

class ProtectionNotifications : public QObject {
    Q_OBJECT

public:
    explicit ProtectionNotifications(DesktopNotifications& client, QObject* parent = nullptr);
    // Over the session bus's client, created on first use on the GUI thread.
    static ProtectionNotifications& shared();

    // Posts one notification; nothing when no notification service runs. Never fails.
    void post(const ProtectionMonitor::Detection& detection);

    // "Sorvanto found a possible threat" or "Sorvanto found a suspicious item".
    static QString title(ThreatSeverity severity);
    // The name, " — " and the detail (plain text: the client escapes it).
    static QString body(const ProtectionMonitor::Detection& detection);

    const std::set<uint>& issued() const { return issued_; }

signals:
    // The user asked to review a detection: bring the application forward on Protection.
    void reviewRequested();

private:
    DesktopNotifications& client_;
    std::set<uint> issued_;
};

}  // namespace sorvanto
