#pragma once
// The window behind "Choose Folder…" of the intro screens' location pickers: the toolkit's own
// file dialog in the dark appearance, folders only, application-modal, with its path field.
//
// Open takes, in this order: a path the user typed into the field (absolute, "~/…", or relative
// to the folder shown), else a row the user chose in the folder shown, else the folder shown
// itself. A row the dialog highlights on its own (going back restores the selection a folder had
// before) is no choice of the user's, so Open then still takes the folder shown.

#include <QFileDialog>
#include <QString>

class QLineEdit;

namespace sorvanto {

class FolderChooserDialog : public QFileDialog {
    Q_OBJECT

public:
    // Opens on `folder`, titled `title`.
    FolderChooserDialog(const QString& title, const QString& folder, QWidget* parent = nullptr);

    // The folder the last accept took; empty before one.
    QString chosenFolder() const { return chosen_; }

    // The field a path is typed into.
    QLineEdit* pathField() const { return pathField_; }

    // The folder a typed path names: "~" and "~/…" below `home`, a relative path below `shown`,
    // "." and ".." resolved. Empty for an empty text.
    static QString typedFolder(const QString& typed, const QString& shown, const QString& home);

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString chosenRow() const;

    QLineEdit* pathField_ = nullptr;
    QString chosen_;
    QString typed_;             // the field's text as the user last edited it
    bool typedByUser_ = false;  // the field's text was edited by the user, not filled in
    bool rowByUser_ = false;    // the user pressed on or keyed in a list since this folder opened
};

}  // namespace sorvanto
