/*
 * Offers QML the two stored switches and a view of the shared monitor. It caches nothing: the
 * getters ask the user defaults or the service each time, and one changed signal makes every
 * binding read again. That signal comes from the service, from the setters and from a 30-second
 * timer. Of the two setters, only setEnabled acts on the monitor; setNotify just stores its value,
 * which the service reads when the monitor asks.
 */
#include "modules/protection/pane/ProtectionMonitorControls.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include "modules/protection/pane/ProtectionMonitorService.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

ProtectionMonitorControls::ProtectionMonitorControls(QObject* parent) : QObject(parent) {
    registerDefaults();
    // Connects signal to signal. The service is shared and can outlive these controls; with this
    // as receiver, Qt drops the connection when they are destroyed.
    connect(&ProtectionMonitorService::shared(), &ProtectionMonitorService::changed, this,
            &ProtectionMonitorControls::changed);
    // "Last change checked 2 minutes ago" ages while the controls are shown.
    auto* ticker = new QTimer(this);
    ticker->setInterval(30'000);
    connect(ticker, &QTimer::timeout, this, &ProtectionMonitorControls::changed);
    ticker->start();
}

// Called here and by the service's constructor, so the order in which the two are made does not
// matter. The fallbacks in enabled() and notify() repeat these values and have to be changed with
// them.
void ProtectionMonitorControls::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults(
        {{kEnabledKey, platform::UserDefaults::Value(true)}, {kNotifyKey, platform::UserDefaults::Value(false)}});
}

bool ProtectionMonitorControls::enabled() const {
    return platform::UserDefaults::standard().boolValue(kEnabledKey).value_or(true);
}

bool ProtectionMonitorControls::notify() const {
    return platform::UserDefaults::standard().boolValue(kNotifyKey).value_or(false);
}

QString ProtectionMonitorControls::status() const {
    auto& service = ProtectionMonitorService::shared();
    const auto& monitor = service.monitor();
    // Filled by position, so the order has to match the fields of Monitor. Four of the five are
    // bool, and swapping two of them would still compile.
    const Monitor state{monitor.isRunning(), monitor.roots().downloads.has_value(), service.lastEventText(),
                        monitor.watchLimited(), Permissions::hasFullDiskAccess()};
    return QString::fromStdString(status(enabled(), state));
}

bool ProtectionMonitorControls::hasDetection() const {
    return !ProtectionMonitorService::shared().monitor().detections().empty();
}

QString ProtectionMonitorControls::detectionName() const {
    const auto& detections = ProtectionMonitorService::shared().monitor().detections();
    return detections.empty() ? QString() : QString::fromStdString(detections.front().name);
}

// Uses the front entry as the latest, like the name and the severity. Only the local time of day
// is added: a detection at 14:05 ends in " · 14:05" in a 24-hour locale, whatever its day.
QString ProtectionMonitorControls::detectionDetail() const {
    const auto& detections = ProtectionMonitorService::shared().monitor().detections();
    if (detections.empty()) return {};
    const auto& latest = detections.front();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(latest.date.time_since_epoch()).count()));
    return QString::fromStdString(latest.detail) + QStringLiteral(" \u00B7 ") +
           QLocale().toString(when.time(), QLocale::ShortFormat);
}

bool ProtectionMonitorControls::detectionIsThreat() const {
    const auto& detections = ProtectionMonitorService::shared().monitor().detections();
    return !detections.empty() && detections.front().severity == ThreatSeverity::threat;
}

void ProtectionMonitorControls::setEnabled(bool value) {
    // Without this, writing back the current value would start or stop the monitor again and emit
    // changed for nothing.
    if (value == enabled()) return;
    platform::UserDefaults::standard().setBool(kEnabledKey, value);
    auto& monitor = ProtectionMonitorService::shared().monitor();
    // Reads the setting back instead of using value, so the monitor follows what is actually
    // stored.
    if (enabled()) {
        monitor.start();
    } else {
        monitor.stop();
    }
    emit changed();
}

void ProtectionMonitorControls::setNotify(bool value) {
    if (value == notify()) return;
    platform::UserDefaults::standard().setBool(kNotifyKey, value);
    emit changed();
}

// The first state that applies wins: off hides everything else, and a monitor not yet running says
// only that it is starting. The remaining sentences are appended to one line, with the last event
// at the end.
std::string ProtectionMonitorControls::status(bool enabled, const Monitor& monitor) {
    if (!enabled) {
        return sorvanto::tr(
            "Off. When on, new background services, apps, downloads and programs are checked while Sorvanto is open.");
    }
    if (!monitor.running) return sorvanto::tr("Starting…");
    std::string line = sorvanto::tr("Checks new background services, apps and programs while Sorvanto is open.");
    // Full Disk Access matters only while Downloads is not watched. With access granted the folder
    // itself is absent; without it, the text asks for the access.
    line += " " + (monitor.watchesDownloads ? sorvanto::tr("Downloads is watched too.")
                   : monitor.fullDiskAccess ? sorvanto::tr("Downloads is watched once the folder exists.")
                                            : sorvanto::tr("Downloads is watched once Sorvanto has Full Disk Access."));
    if (monitor.limited) {
        line += " " + sorvanto::tr(
                          "Some folders are rescanned every 30 seconds, as the system's limit of watched "
                          "folders was reached.");
    }
    if (monitor.lastEvent) line += " " + *monitor.lastEvent;
    return line;
}

}  // namespace sorvanto
