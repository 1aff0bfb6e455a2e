#pragma once
// The open panel of the Ignore List's "+": files and folders, several at once, opened on the home
// folder in the dark appearance, and application-modal. The toolkit's own dialog takes either
// files or one folder; this one keeps its look and lists but lets its views select items of both
// kinds together, and accepting takes every selected item.

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace sorvanto {

class IgnoreListChooser : public QFileDialog {
    Q_OBJECT

public:
    // Opens on `folder` (the home folder when empty).
    explicit IgnoreListChooser(const QString& folder = QString(), QWidget* parent = nullptr);

    // What the last accept chose, in the view's order: every selected file and folder, or the
    // path typed into the name field when nothing is selected.
    QStringList chosenPaths() const { return chosen_; }

    // The dark palette the panel draws with.
    static QPalette darkPalette();

public slots:
    void accept() override;

private:
    QStringList chosen_;
};

}  // namespace sorvanto
