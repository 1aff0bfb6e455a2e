#pragma once
// The real-time protection switches of the Protection settings: "Watch for new threats" and
// "Notify me about threats", stored in the user defaults, and a status line. The monitor that
// does the watching installs its state and its start/stop into `hooks()` when it exists; until
// then the controls show it as not running and a change of the switch starts nothing.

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

public:
    struct Monitor {
        bool running = false;
        bool watchesDownloads = false;
        // "Last change checked …" as already formatted for the user, when there was a change.
        std::optional<std::string> lastEvent;
    };
    struct Hooks {
        std::function<Monitor()> state;
        // Called with the stored switch after the user changed it.
        std::function<void(bool)> startOrStop;
    };
    static Hooks& hooks();

    static constexpr const char* kEnabledKey = "protection.monitor.enabled";
    static constexpr const char* kNotifyKey = "protection.monitor.notify";

    explicit ProtectionMonitorControls(QObject* parent = nullptr);

    bool enabled() const;
    bool notify() const;
    QString status() const;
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
