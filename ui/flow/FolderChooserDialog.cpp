#include "ui/flow/FolderChooserDialog.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyleFactory>

#include "kit/KitSetup.h"
#include "kit/UiLog.h"
#include "platform/UserHome.h"

namespace sorvanto {
namespace {

QString chooserHome() {
    return QString::fromStdString(platform::currentUserHome().value_or(QDir::rootPath().toStdString()));
}

// The views that list the folder shown (the list and the detail view), not the sidebar of places
// nor the detail view's column headers.
QList<QAbstractItemView*> folderViews(const QFileDialog& dialog) {
    QList<QAbstractItemView*> views;
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QFileSystemModel*>(view->model()) && !qobject_cast<QHeaderView*>(view)) views.append(view);
    }
    return views;
}

}  // namespace

FolderChooserDialog::FolderChooserDialog(const QString& title, const QString& folder, QWidget* parent)
    : QFileDialog(parent, title) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, tr("Open"));
    setLabelText(QFileDialog::FileName, tr("Folder:"));
    setDirectory(folder);
    setWindowModality(Qt::ApplicationModal);
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(this);
        setStyle(fusion);
        for (auto* child : findChildren<QWidget*>()) child->setStyle(fusion);
    }
    setPalette(KitSetup::darkPalette());

    pathField_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (pathField_) {
        // Only what the user edits counts as typed: the dialog fills the field with the name of
        // a row it selects, and empties it as it goes into a folder. Either signal may come
        // first for an edit.
        connect(pathField_, &QLineEdit::textEdited, this, [this](const QString& text) {
            typed_ = text;
            typedByUser_ = true;
        });
        connect(pathField_, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (text != typed_) typedByUser_ = false;
        });
    } else {
        qCWarning(uiLog, "the folder chooser has no path field: Open takes the folder shown");
    }
    for (auto* view : folderViews(*this)) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    if (auto* model = findChild<QFileSystemModel*>()) {
        // A folder just opened has no row the user chose; one the dialog selects on its own as
        // it opens (the one last selected there, going back) is none either.
        connect(model, &QFileSystemModel::rootPathChanged, this, [this] { rowByUser_ = false; });
    }
}

bool FolderChooserDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
            rowByUser_ = true;
            break;
        default:
            break;
    }
    return QFileDialog::eventFilter(watched, event);
}

QString FolderChooserDialog::typedFolder(const QString& typed, const QString& shown, const QString& home) {
    QString path = typed;
    if (path.isEmpty()) return {};
    if (path == QStringLiteral("~")) {
        path = home;
    } else if (path.startsWith(QStringLiteral("~/"))) {
        path = home + path.mid(1);
    }
    if (QDir::isRelativePath(path)) path = QDir(shown).absoluteFilePath(path);
    return QDir::cleanPath(path);
}

QString FolderChooserDialog::chosenRow() const {
    for (auto* view : folderViews(*this)) {
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        if (!view->selectionModel()) continue;
        for (const auto& row : view->selectionModel()->selectedRows()) {
            if (model->isDir(row)) return model->filePath(row);
        }
    }
    return {};
}

void FolderChooserDialog::accept() {
    const QString shown = directory().absolutePath();
    QString folder;
    if (pathField_ && typedByUser_ && !pathField_->text().trimmed().isEmpty()) {
        folder = typedFolder(pathField_->text().trimmed(), shown, chooserHome());
    } else if (rowByUser_) {
        folder = chosenRow();
    }
    if (folder.isEmpty()) folder = shown;

    if (!QFileInfo(folder).isDir()) {
        // A typed path that names no folder: said so, and the dialog stays open for another.
        QMessageBox notFound(QMessageBox::Warning, windowTitle(), tr("There is no folder at “%1”.").arg(folder),
                             QMessageBox::Ok, this);
        notFound.setObjectName(QStringLiteral("folderNotFound"));
        notFound.setTextFormat(Qt::PlainText);
        notFound.exec();
        return;
    }
    chosen_ = folder;
    // The file dialog's own accept would take a row the dialog itself highlighted.
    QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
}

}  // namespace sorvanto
