#include "modules/protection/pane/ProtectionMonitorControls.h"

#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

ProtectionMonitorControls::Hooks& ProtectionMonitorControls::hooks() {
    static Hooks installed;
    return installed;
}

ProtectionMonitorControls::ProtectionMonitorControls(QObject* parent) : QObject(parent) { registerDefaults(); }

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
    const auto& state = hooks().state;
    return QString::fromStdString(status(enabled(), state ? state() : Monitor{}));
}

void ProtectionMonitorControls::setEnabled(bool value) {
    if (value == enabled()) return;
    platform::UserDefaults::standard().setBool(kEnabledKey, value);
    if (const auto& act = hooks().startOrStop) act(enabled());
    emit changed();
}

void ProtectionMonitorControls::setNotify(bool value) {
    if (value == notify()) return;
    platform::UserDefaults::standard().setBool(kNotifyKey, value);
    emit changed();
}

std::string ProtectionMonitorControls::status(bool enabled, const Monitor& monitor) {
    if (!enabled) {
        return sorvanto::tr(
            "Off. When on, new launch agents, apps, downloads and programs are checked while Sorvanto is open.");
    }
    if (!monitor.running) return sorvanto::tr("Starting…");
    std::string line = sorvanto::tr("Checks new launch agents, apps and programs while Sorvanto is open.");
    line += " " + (monitor.watchesDownloads ? sorvanto::tr("Downloads is watched too.")
                                            : sorvanto::tr("Downloads is watched once Sorvanto has Full Disk Access."));
    if (monitor.lastEvent) line += " " + *monitor.lastEvent;
    return line;
}

}  // namespace sorvanto
