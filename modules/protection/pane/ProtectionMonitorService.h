#pragma once
// The application's one real-time protection monitor, driven on the GUI thread: Qt timers, the
// inotify stream, checks on the application's thread pool, the user's settings and exceptions.
// The controls read it and switch it; the launch step starts or stops it once.

#include <QObject>

#include <memory>
#include <optional>
#include <string>

#include "modules/protection/realtime/ProtectionMonitor.h"

namespace sorvanto {

class ProtectionMonitorService : public QObject {
    Q_OBJECT

public:
    // Created on first use, on the GUI thread.
    static ProtectionMonitorService& shared();

    ProtectionMonitor& monitor() { return *monitor_; }

    // Once per process: start or stop as "protection.monitor.enabled" says, unless under tests.
    void launch();
    bool launched() const { return launched_; }

    // "Last change checked <relative time>." for the last event, when there was one.
    std::optional<std::string> lastEventText() const;
    // The relative form of `date` seen from `now`, named where the locale has a name ("now").
    static std::string relativeTime(Date date, Date now);

signals:
    void changed();

private:
    explicit ProtectionMonitorService(QObject* parent = nullptr);

    std::unique_ptr<ProtectionMonitor> monitor_;
    bool launched_ = false;
};

}  // namespace sorvanto
