#pragma once
// The real-time protection switches: "Watch for new threats" and "Notify me about threats",
// stored in the user defaults, a status line over the application's monitor, and its latest
// detection. Switching the first starts or stops the monitor; showing the controls does not.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>

namespace sorvanto {

class ProtectionMonitorControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool notify READ notify WRITE setNotify NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool hasDetection READ hasDetection NOTIFY changed)
    Q_PROPERTY(QString detectionName READ detectionName NOTIFY changed)
    Q_PROPERTY(QString detectionDetail READ detectionDetail NOTIFY changed)
    Q_PROPERTY(bool detectionIsThreat READ detectionIsThreat NOTIFY changed)

public:
    struct Monitor {
        bool running = false;
        bool watchesDownloads = false;
        // "Last change checked …" as already formatted for the user, when there was a change.
        std::optional<std::string> lastEvent;
        // The system's watch limit was reached: some folders are rescanned instead of watched.
        bool limited = false;
        // Full Disk Access is granted: Downloads is then left out only because there is none.
        bool fullDiskAccess = false;
    };

    static constexpr const char* kEnabledKey = "protection.monitor.enabled";
    static constexpr const char* kNotifyKey = "protection.monitor.notify";

    explicit ProtectionMonitorControls(QObject* parent = nullptr);

    bool enabled() const;
    bool notify() const;
    QString status() const;
    bool hasDetection() const;
    QString detectionName() const;
    // The detail, " · " and the time of day.
    QString detectionDetail() const;
    bool detectionIsThreat() const;
    void setEnabled(bool enabled);
    void setNotify(bool notify);

    // The status line for the switch and the monitor's state.
    static std::string status(bool enabled, const Monitor& monitor);

    // Registers the two switches' defaults (on, off) in the standard user defaults.
    static void registerDefaults();

signals:
    void changed();
};

}  // namespace sorvanto
