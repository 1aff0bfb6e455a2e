/*
 * Turns Qt's file dialog into a dark panel that accepts files and folders together. The
 * constructor sets the dialog up and then adjusts its inner widgets, which it finds by type;
 * accept reads the selection straight from those same views and stores it before closing.
 */
#include "settings/pane/IgnoreListChooser.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QStyleFactory>

#include <algorithm>

#include "platform/UserHome.h"

namespace sorvanto {

IgnoreListChooser::IgnoreListChooser(const QString& folder, QWidget* parent)
    : QFileDialog(parent, tr("Choose files and folders to ignore")) {
    // The child widgets styled and searched below belong to Qt's own dialog; a native one would
    // not show them.
    setOption(QFileDialog::DontUseNativeDialog);
    // Files and folders both listed; the views below make both kinds selectable, several at once.
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, tr("Ignore"));
    setDirectory(folder.isEmpty()
                     ? QString::fromStdString(platform::currentUserHome().value_or(QDir::rootPath().toStdString()))
                     : folder);
    setWindowModality(Qt::ApplicationModal);
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // setStyle doesn't take ownership, so the dialog is made the parent and deletes the style
        // with itself.
        fusion->setParent(this);
        setStyle(fusion);
        // A style set on a widget isn't passed on to its existing children, so each gets it
        // directly.
        for (auto* child : findChildren<QWidget*>()) child->setStyle(fusion);
    }
    setPalette(darkPalette());
    // Comes after setFileMode, which sets the views' selection mode itself.
    for (auto* view : findChildren<QAbstractItemView*>()) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
}

QPalette IgnoreListChooser::darkPalette() {
    QPalette palette;
    const QColor window(40, 40, 44);
    const QColor base(30, 30, 33);
    const QColor text(221, 221, 221);
    const QColor disabled(120, 120, 124);
    const QColor highlight(52, 120, 246);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Light, QColor(70, 70, 74));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 64));
    palette.setColor(QPalette::Mid, QColor(48, 48, 52));
    palette.setColor(QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(QPalette::Shadow, Qt::black);
    // The calls above set a colour for all states at once, so the disabled text colours have to be
    // set afterwards or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// Takes the selected rows if there are any, and otherwise leaves the typed name to the base class.
void IgnoreListChooser::accept() {
    // The list view and the detail view share one selection; either one names the rows.
    QStringList paths;
    for (auto* view : findChildren<QAbstractItemView*>()) {
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        // Passes over views that don't list the file system, such as the sidebar.
        if (!model || !view->selectionModel()) continue;
        QModelIndexList rows = view->selectionModel()->selectedRows();
        // The selection comes in no promised order; clicking row 5 and then row 2 must still give
        // 2, 5.
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const auto& row : rows) {
            const QString path = model->filePath(row);
            if (!path.isEmpty() && !paths.contains(path)) paths.append(path);
        }
        if (!paths.isEmpty()) break;
    }
    if (paths.isEmpty()) {
        // Nothing selected: what was typed, as the dialog itself would take it (which may
        // also mean going into a typed folder).
        QFileDialog::accept();
        // If the base class went into a typed folder, the dialog stays open and nothing counts as
        // chosen.
        chosen_ = result() == QDialog::Accepted ? selectedFiles() : QStringList();
        return;
    }
    chosen_ = paths;
    // The file dialog's own accept would go into a selected folder instead of taking it.
    QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
}

}  // namespace sorvanto
