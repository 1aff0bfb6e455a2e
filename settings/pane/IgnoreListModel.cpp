/*
 * Runs each edit through IgnoreListEdit on the shared settings store and passes the list that
 * comes back to show(), which alone replaces paths_. The store is looked up at every edit, so a
 * store set later applies to an existing model too. The selection is separate state that show()
 * leaves untouched.
 */
#include "settings/pane/IgnoreListModel.h"

#include "settings/pane/IgnoreListChooser.h"

#include "settings/IgnoreListEdit.h"
#include "settings/pane/SettingsValue.h"

namespace sorvanto {

IgnoreListModel::IgnoreListModel(QObject* parent) : QObject(parent) {
    show(IgnoreListEdit::stored(SettingsValue::store()));
}

void IgnoreListModel::show(const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& path : paths) list.append(QString::fromStdString(path));
    // An unchanged list emits nothing, so bindings on paths are not evaluated again.
    if (list == paths_) return;
    paths_ = list;
    emit pathsChanged();
}

void IgnoreListModel::select(const QString& path) {
    if (path == selection_) return;
    selection_ = path;
    emit selectionChanged();
}

void IgnoreListModel::add() {
    // Files and folders, several at once, from the home folder; waits until the panel closes.
    IgnoreListChooser chooser;
    if (chooser.exec() != QDialog::Accepted) return;
    addPaths(chooser.chosenPaths());
}

void IgnoreListModel::addPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::vector<std::string> chosen;
    for (const auto& path : paths) chosen.push_back(path.toStdString());
    show(IgnoreListEdit::add(SettingsValue::store(), chosen));
}

void IgnoreListModel::remove() {
    show(IgnoreListEdit::remove(SettingsValue::store(), selection_.toStdString()));
    // Cleared last, because the removal above still reads selection_.
    select(QString());
}

}  // namespace sorvanto
