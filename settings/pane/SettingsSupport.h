#pragma once
// What the Settings panes ask of C++ besides their preferences: the scan-depth and photo texts,
// showing the clean-log folder, the path texts of the ignore list, and what this desktop has:
// a system tray for the menu, a privacy database that grants Full Disk Access.

#include <QObject>

#include <functional>
#include <string>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class SettingsSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString depthLabel(const QString& raw);
    Q_INVOKABLE static QString photoLabel(const QString& raw);
    Q_INVOKABLE static QString depthSizes(const QString& raw);
    Q_INVOKABLE static QString depthPurpose(const QString& raw);
    // Creates the clean-log folder (private to the user) and shows it in the desktop's file
    // manager. Empty when the file manager took it, else the sentence that says none answered
    // and where the logs are: the folder is never handed to whatever opens web addresses.
    Q_INVOKABLE static QString showCleanupLogs();
    // Asks the desktop's file manager service to show a folder (the file URL); false when no
    // file manager answers. Tests replace it.
    static std::function<bool(const QString& folderURL)>& folderShower();
    // The last component of a path, and the path without it with the home folder as "~".
    Q_INVOKABLE static QString lastComponent(const QString& path);
    Q_INVOKABLE static QString parentText(const QString& path);
    // A module's icon look: shape, iconTop, iconBottom.
    Q_INVOKABLE static QVariantMap iconTheme(const QString& module);
    // Whether the desktop has a system tray the menu can appear in (SystemTray::available).
    Q_INVOKABLE static bool hasSystemTray();
    // Whether this system guards places behind a privacy permission (Full Disk Access) at all:
    // the permissions layer's answer. Where it does not, no page offers that permission.
    Q_INVOKABLE static bool hasPrivacyControls();
    // The line under the sound switch where no sound can play (no sound server answers); empty
    // where sounds play. Asks the process's sound player (platform::SoundPlayer::installed).
    Q_INVOKABLE static QString soundNote();
};

}  // namespace sorvanto
