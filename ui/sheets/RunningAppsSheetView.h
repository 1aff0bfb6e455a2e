#pragma once
// The running-apps sheet as QML sees it: the model's title, reason and rows (each with the
// status, trailing part and buttons it shows), whether Quit All is enabled, the force-quit
// confirmation and the sheet's actions.
//
// The object lives on the GUI thread. The model may change on any thread (its run loop and the
// quits run elsewhere); each change is carried to the GUI thread and published there, and a
// property notifies only when its value changed. Actions that wait for the system (Quit, Quit
// All, a confirmed Force Quit) are handed to the background runner and return at once; Skip,
// the row's Force Quit and Cancel act at once.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>

#include "cleaning/RunningAppsSheetModel.h"

namespace sorvanto {

class RunningAppsSheetView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString reason READ reason CONSTANT)
    // One map per row, in the model's order: id, name, iconPath ("" for none), phase, status,
    // trailing ("closed", "skipped", "controls"), spinner, button ("quit", "forceQuit" or ""),
    // showsSkip, opacity.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool quitAllEnabled READ quitAllEnabled NOTIFY rowsChanged)
    // The row whose force quit awaits confirmation ("" for none) and the alert's title.
    Q_PROPERTY(QString forceQuitCandidate READ forceQuitCandidate NOTIFY forceQuitCandidateChanged)
    Q_PROPERTY(QString forceQuitTitle READ forceQuitTitle NOTIFY forceQuitCandidateChanged)
    Q_PROPERTY(bool decided READ decided NOTIFY decidedChanged)

public:
    // Runs a piece of work off the GUI thread.
    using Background = std::function<void(std::function<void()>)>;

    explicit RunningAppsSheetView(std::shared_ptr<RunningAppsSheetModel> model, Background background = detached(),
                                  QObject* parent = nullptr);
    ~RunningAppsSheetView() override;

    QString title() const;
    QString reason() const;
    QVariantList rows() const { return rows_; }
    bool quitAllEnabled() const { return quitAllEnabled_; }
    QString forceQuitCandidate() const { return candidate_; }
    QString forceQuitTitle() const;
    bool decided() const { return decided_; }

    // The sheet's Cancel (and Escape): decides cancel unless decided.
    Q_INVOKABLE void cancel();
    // Quit All (and Return, only while enabled).
    Q_INVOKABLE void quitAll();
    Q_INVOKABLE void quit(const QString& rowID);
    Q_INVOKABLE void skip(const QString& rowID);
    // The row's Force Quit: opens the confirmation.
    Q_INVOKABLE void requestForceQuit(const QString& rowID);
    // The confirmation's Force Quit, for the row the alert was shown for: whether or not the
    // alert's dismissal has cleared the candidate by now, that row is the one force-quit.
    Q_INVOKABLE void confirmForceQuit(const QString& rowID);
    // The confirmation's Cancel, or its dismissal.
    Q_INVOKABLE void dismissForceQuit();

    // Reads the model again and publishes what changed. Also runs twice a second, since
    // whether force quit is offered depends on the time since the quit request.
    Q_INVOKABLE void update();

    // The force-quit confirmation's title for a row name.
    static std::string forceQuitTitleFor(const std::string& name);
    // Quit All is enabled while a running row has a quit target of the user's.
    static bool quitAllEnabledFor(const std::vector<RunningAppsSheetModel::Row>& rows);

    const std::shared_ptr<RunningAppsSheetModel>& model() const { return model_; }

    // A fresh thread per piece of work, which keeps what it captured alive until it ends.
    static Background detached();

signals:
    void rowsChanged();
    void forceQuitCandidateChanged();
    void decidedChanged();

private:
    // Lets the model's observer reach this object from any thread while it exists.
    struct Link {
        std::mutex mutex;
        RunningAppsSheetView* view = nullptr;
    };

    std::shared_ptr<RunningAppsSheetModel> model_;
    Background background_;
    std::shared_ptr<Link> link_;
    RunningAppsSheetModel::ObserverToken token_ = 0;
    QTimer ticker_;

    QVariantList rows_;
    std::vector<RunningAppsSheetModel::Row> modelRows_;
    bool quitAllEnabled_ = false;
    QString candidate_;
    bool decided_ = false;
};

}  // namespace sorvanto
