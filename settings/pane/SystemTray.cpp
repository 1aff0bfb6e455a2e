/*
 * Keeps the tray question in a replaceable function that available() runs afresh on each call,
 * caching nothing.
 */
#include "settings/pane/SystemTray.h"

#include <QSystemTrayIcon>

namespace sorvanto::SystemTray {

std::function<bool()>& probe() {
    static std::function<bool()> question = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return question;
}

bool available() { return probe() && probe()(); }

}  // namespace sorvanto::SystemTray
