#pragma once
// "Choose Folder…" of the intro screens' location pickers, for QML: `choose(title, selection)`
// shows the folder chooser (FolderChooserDialog) and waits until it closes. It opens on the
// folder last chosen, or on the home folder where the location is a disk or no folder.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class FolderChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The folder chosen, or an empty text when the chooser was cancelled (or cannot be shown).
    Q_INVOKABLE QString choose(const QString& title, const QString& selection);

    // Where the chooser opens for the picker's location `selection`: that folder, when it is a
    // folder and no volume's top (a disk is no folder to start browsing from); else `home`.
    static QString startFolder(const QString& selection, const QString& home, const QStringList& volumes);
    // The same for this system's home folder and mounted volumes.
    static QString startFolder(const QString& selection);
};

}  // namespace sorvanto
