// The intro's folder chooser: where it opens, and what Open takes (a typed path, a row the user
// chose, else the folder shown), driven as a user drives it, on a tree of the test's own.

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/UserHome.h"
#include "ui/flow/FolderChooser.h"
#include "ui/flow/FolderChooserDialog.h"

namespace sorvanto {
namespace folder_chooser_tests {

namespace fs = std::filesystem;

// Widgets need a QApplication before the first one is built. One serves the whole process: later
// calls find the instance and return at once.
void ensureWidgetApplication() {
    if (QCoreApplication::instance()) return;
    // QApplication keeps a reference to argc and the argv pointers rather than copies, so all
    // three must outlive this call; as plain locals they would dangle.
    static int argc = 1;
    static char name[] = "ui_flow_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Relative luminance of a colour.
double luminance(const QColor& colour) {
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The lighter colour goes on top whichever argument holds it, so the order of a and b does not
// matter. Equal colours give 1; black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A home with Music (holding Sub) and Documents, and a folder beside it; the home the chooser
// works on for the life of the test.
class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureWidgetApplication();
        ASSERT_TRUE(root.isValid());
        home = root.filePath(QStringLiteral("home"));
        elsewhere = root.filePath(QStringLiteral("elsewhere"));
        for (const QString& folder : {home + "/Music/Sub", home + "/Documents", elsewhere}) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        // Must be read before the next line replaces it, or TearDown would put the temporary home
        // back.
        savedHome = platform::currentUserHome();
        platform::setCurrentUserHome(home.toStdString());
    }
    // The current home outlasts the fixture, so without this a later test would work on a tree
    // that root has already removed.
    void TearDown() override { platform::setCurrentUserHome(savedHome); }

    // The view that shows the folder's rows, once they are listed.
    static QAbstractItemView* listedView(FolderChooserDialog& dialog, const QString& folder) {
        // Qt's own file dialog holds a list and a tree over one model, so the visible one is
        // sought. Call this after show(): with no visible view it returns null at once. It also
        // returns null when no row turns up within 30 seconds, so the folder asked for must hold
        // something to list.
        QAbstractItemView* shown = nullptr;
        QFileSystemModel* model = nullptr;
        for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
            auto* files = qobject_cast<QFileSystemModel*>(view->model());
            // The tree's header is a QAbstractItemView on the same model too, so it has to be
            // ruled out; views on another kind of model fail the cast.
            if (files && view->isVisible() && !qobject_cast<QHeaderView*>(view)) {
                shown = view;
                model = files;
            }
        }
        if (!shown) return nullptr;
        // The model reads the folder on its own thread.
        const bool listed = QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) > 0; }, 30000);
        return listed ? shown : nullptr;
    }

    // Where the row of `path` shows, once the view has laid it out.
    static QPoint rowCentre(QAbstractItemView& view, const QString& path) {
        // The point is in viewport coordinates, which is why the tests click view->viewport() and
        // not the view itself.
        auto* model = qobject_cast<QFileSystemModel*>(view.model());
        QRect row;
        const bool shown = QTest::qWaitFor([&] {
            row = view.visualRect(model->index(path));
            return row.isValid() && view.viewport()->rect().contains(row.center());
        });
        // ASSERT needs a function that returns void, so a failure is recorded here and the caller
        // goes on with the last rectangle polled.
        EXPECT_TRUE(shown) << path.toStdString();
        return row.center();
    }

    // selectedRows() gives one index per row, so a row of several columns in the tree counts once.
    static std::vector<std::string> selectedPaths(QAbstractItemView& view) {
        auto* model = qobject_cast<QFileSystemModel*>(view.model());
        std::vector<std::string> paths;
        for (const auto& row : view.selectionModel()->selectedRows())
            paths.push_back(model->filePath(row).toStdString());
        return paths;
    }

    // The dialog shown and active, its path field holding the keyboard focus, as when it opens.
    static void showActive(FolderChooserDialog& dialog) {
        // Keyboard focus belongs to the active window, so the dialog is shown and activated before
        // the field asks for it; the wait lets the events arrive.
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        dialog.pathField()->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pathField()->hasFocus(); }));
    }

    QTemporaryDir root;
    QString home;
    QString elsewhere;
    std::optional<std::string> savedHome;
};

TEST_F(FolderChooserTest, OpensOnTheFolderLastChosenElseOnTheHome) {
    // elsewhere is an ordinary folder listed as a volume: it exists, so its place in this list is
    // what sends the answer back to the home.
    const QStringList volumes = {"/", elsewhere};
    const QString music = home + "/Music";
    EXPECT_EQ(FolderChooser::startFolder("/", home, volumes).toStdString(), home.toStdString());  // a disk
    EXPECT_EQ(FolderChooser::startFolder(elsewhere, home, volumes).toStdString(),
              home.toStdString());  // another volume
    EXPECT_EQ(FolderChooser::startFolder(music, home, volumes).toStdString(),
              music.toStdString());  // the folder last mapped
    EXPECT_EQ(FolderChooser::startFolder(music + "/", home, volumes).toStdString(), music.toStdString());
    // A folder that is gone, an empty path and a relative one fall back to the home, the last even
    // though home/Music exists.
    EXPECT_EQ(FolderChooser::startFolder(home + "/Gone", home, volumes).toStdString(), home.toStdString());
    EXPECT_EQ(FolderChooser::startFolder("", home, volumes).toStdString(), home.toStdString());
    EXPECT_EQ(FolderChooser::startFolder("Music", home, volumes).toStdString(), home.toStdString());
    // On this system: "/" is a volume, and the home is the one the application works on.
    EXPECT_EQ(FolderChooser::startFolder("/").toStdString(), home.toStdString());
    EXPECT_EQ(FolderChooser::startFolder(music).toStdString(), music.toStdString());
}

TEST_F(FolderChooserTest, OpenWithNothingChosenTakesTheFolderShown) {
    FolderChooserDialog dialog("Choose a Folder to Map", home);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Choose a Folder to Map");
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), home.toStdString());
    // The tests look for the path field, the rows and the back button among the dialog's child
    // widgets, which a native dialog would not offer.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept).toStdString(), "Open");
    EXPECT_EQ(dialog.labelText(QFileDialog::FileName).toStdString(), "Folder:");
    ASSERT_NE(dialog.pathField(), nullptr);
    EXPECT_TRUE(dialog.pathField()->isVisible());
    EXPECT_TRUE(dialog.pathField()->isEnabled());
    EXPECT_FALSE(dialog.pathField()->isReadOnly());
    ASSERT_NE(listedView(dialog, home), nullptr);

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenFolder().toStdString(), home.toStdString());
}

// Going into Music and back, the dialog selects Music again on its own; Open still takes the
// folder shown, which its own accept would not.
TEST_F(FolderChooserTest, ARowTheDialogHighlightsOnItsOwnIsNoChoice) {
    FolderChooserDialog dialog("Choose a Folder to Map", home);
    showActive(dialog);
    QAbstractItemView* view = listedView(dialog, home);
    ASSERT_NE(view, nullptr);
    const QString music = home + "/Music";
    // The first click makes Music a real choice and the double click enters it. That choice has to
    // lapse on the way, or the accept below would answer Music.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre(*view, music));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rowCentre(*view, music));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.directory().absolutePath() == music; }));
    auto* back = dialog.findChild<QWidget*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_EQ(dialog.directory().absolutePath().toStdString(), home.toStdString());
    // This is a precondition, not the result: without the dialog's own highlight on Music, the
    // accept below would prove nothing.
    ASSERT_EQ(selectedPaths(*view), std::vector{music.toStdString()})
        << "the dialog highlights the folder it came back from";
    ASSERT_EQ(dialog.selectedFiles().value(0).toStdString(), music.toStdString())
        << "which the file dialog's own accept would take";

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenFolder().toStdString(), home.toStdString());
}

TEST_F(FolderChooserTest, ARowTheUserChoseIsTaken) {
    FolderChooserDialog dialog("Choose a Folder to Map", home);
    showActive(dialog);
    QAbstractItemView* view = listedView(dialog, home);
    ASSERT_NE(view, nullptr);
    const QString documents = home + "/Documents";
    // The selection ends up like the one in the previous test, but a mouse click made it, so here
    // the row wins over the folder shown.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre(*view, documents));
    ASSERT_EQ(selectedPaths(*view), std::vector{documents.toStdString()});
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenFolder().toStdString(), documents.toStdString());
}

TEST_F(FolderChooserTest, APathTypedIntoTheFieldIsTaken) {
    // A leading ~ stands for the home, an absolute path is taken as it is, and a relative one is
    // joined to the folder shown and tidied: Music/Sub/.. becomes home/Music.
    const struct {
        QString typed;
        QString folder;
    } cases[] = {
        {"~/Music/Sub", home + "/Music/Sub"},
        {elsewhere, elsewhere},
        {"Documents", home + "/Documents"},
        {"Music/Sub/..", home + "/Music"},
        {"~", home},
    };
    for (const auto& c : cases) {
        FolderChooserDialog dialog("Choose a Folder to Scan", home);
        showActive(dialog);
        QAbstractItemView* view = listedView(dialog, home);
        ASSERT_NE(view, nullptr);
        // A row chosen first, then a path typed into the field: the path counts.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre(*view, home + "/Music"));
        dialog.pathField()->setFocus();
        // Choosing a row can leave its name in the field. With the whole text selected, the first
        // key replaces it instead of adding to it.
        dialog.pathField()->selectAll();
        QTest::keyClicks(dialog.pathField(), c.typed);
        ASSERT_EQ(dialog.pathField()->text().toStdString(), c.typed.toStdString());
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed.toStdString();
        EXPECT_EQ(dialog.chosenFolder().toStdString(), c.folder.toStdString()) << c.typed.toStdString();
    }
    EXPECT_EQ(FolderChooserDialog::typedFolder("", home, home).toStdString(), "");
    // The arguments are the typed text, the folder shown and the home. ~other is an ordinary name,
    // so it lands in the folder shown.
    EXPECT_EQ(FolderChooserDialog::typedFolder("~other", home, "/home/ann").toStdString(),
              (home + "/~other").toStdString());
    EXPECT_EQ(FolderChooserDialog::typedFolder("~/a//b/", "/srv", "/home/ann").toStdString(), "/home/ann/a/b");
}

TEST_F(FolderChooserTest, APathThatNamesNoFolderKeepsTheChooserOpenAndSaysSo) {
    FolderChooserDialog dialog("Choose a Folder to Map", home);
    showActive(dialog);
    ASSERT_NE(listedView(dialog, home), nullptr);
    QTest::keyClicks(dialog.pathField(), "nothing-here");
    QString said;
    QTimer answer;
    // accept() does not return until its message box is closed, so the box has to be answered from
    // inside the event loop. The timer does that, and said carries the text out.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->accept();
        }
    });
    // An interval of 0 fires whenever the event loop is idle, so ticks that come before the box
    // simply find nothing. It must start before accept() blocks.
    answer.start(0);
    dialog.accept();
    answer.stop();
    EXPECT_EQ(said.toStdString(), "There is no folder at “" + (home + "/nothing-here").toStdString() + "”.");
    // A refusal leaves the dialog open, not accepted and without a chosen folder, so the user can
    // correct the path.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.chosenFolder().toStdString(), "");
}

// What QML calls: the chooser opens on the home for a disk and waits; Open answers the folder
// shown, Cancel nothing.
TEST_F(FolderChooserTest, ChooseWaitsForTheChooserAndAnswersTheFolderShown) {
    FolderChooser chooser;
    // One chooser answers twice, first by Open and then by Cancel, so a folder left over from the
    // first round would show up in the second.
    for (const bool open : {true, false}) {
        QString opensOn;
        QString title;
        bool modal = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<FolderChooserDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Stopped before the answer, so that no further tick can answer the same dialog again.
            answer.stop();
            opensOn = dialog->directory().absolutePath();
            title = dialog->windowTitle();
            modal = dialog->windowModality() == Qt::ApplicationModal;
            if (open) {
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        answer.start(0);
        const QString chosen = chooser.choose("Choose a Folder to Map", "/");
        EXPECT_EQ(opensOn.toStdString(), home.toStdString());
        EXPECT_EQ(title.toStdString(), "Choose a Folder to Map");
        EXPECT_TRUE(modal);
        EXPECT_EQ(chosen.toStdString(), open ? home.toStdString() : "");
    }
}

// The dark appearance, with a path field and rows whose text reads on their ground.
TEST_F(FolderChooserTest, ThePathFieldAndTheRowsRead) {
    FolderChooserDialog dialog("Choose a Folder to Map", home);
    dialog.show();
    QAbstractItemView* view = listedView(dialog, home);
    ASSERT_NE(view, nullptr);
    EXPECT_LT(dialog.palette().color(QPalette::Window).lightness(), 80);
    // 4.5 is the least contrast WCAG asks for text of normal size.
    EXPECT_GE(contrast(dialog.palette().color(QPalette::Window), dialog.palette().color(QPalette::WindowText)), 4.5);
    // The casts give both pointers one type, which the braced list needs. Base and Text are the
    // roles that fields and item views paint with.
    for (QWidget* part : {static_cast<QWidget*>(dialog.pathField()), static_cast<QWidget*>(view)}) {
        const QPalette palette = part->palette();
        EXPECT_GE(contrast(palette.color(QPalette::Base), palette.color(QPalette::Text)), 4.5)
            << part->objectName().toStdString();
    }
}

}  // namespace folder_chooser_tests
}  // namespace sorvanto
