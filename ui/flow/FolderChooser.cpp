/*
 * Runs the folder chooser and decides where it opens, weighing the picker's last location against
 * the home folder and the mounted volumes.
 */
#include "ui/flow/FolderChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "kit/KitLocations.h"
#include "kit/UiLog.h"
#include "ui/flow/FolderChooserDialog.h"

namespace sorvanto {

QString FolderChooser::choose(const QString& title, const QString& selection) {
    // The dialog is a widget: only an application with widgets can show it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qCWarning(uiLog, "cannot show the folder chooser: the application has no widgets");
        return {};
    }
    FolderChooserDialog dialog(title, startFolder(selection));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.chosenFolder();
}

QString FolderChooser::startFolder(const QString& selection, const QString& home, const QStringList& volumes) {
    // A relative path is refused because it would depend on the process's working directory.
    if (selection.isEmpty() || !QDir::isAbsolutePath(selection)) return home;
    const QString folder = QDir::cleanPath(selection);
    for (const auto& volume : volumes) {
        // Both paths are cleaned, so "/media/disk/" still matches "/media/disk".
        if (QDir::cleanPath(volume) == folder) return home;
    }
    // A folder removed since it was picked falls back to home.
    return QFileInfo(folder).isDir() ? folder : home;
}

QString FolderChooser::startFolder(const QString& selection) {
    const KitLocations locations;
    return startFolder(selection, locations.home(), locations.volumes());
}

}  // namespace sorvanto
