/*
 * Mirrors the sheet model into cached values that QML reads on the GUI thread, and passes the
 * user's actions back to the model. The model's observer and a half-second timer both lead to
 * `update`, which takes fresh rows, compares them with the cache and emits signals only for
 * differences. Actions that may wait run through the background runner with their own hold on the
 * model; the others call the model directly and then `update`. A mutex-guarded link lets the
 * observer fire on another thread while the view is being destroyed.
 */
#include "ui/sheets/RunningAppsSheetView.h"

#include <QMetaObject>
#include <QVariantMap>

#include <algorithm>
#include <thread>

#include "platform/LocalizedText.h"
#include "ui/sheets/RunningAppRowStatus.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

const char* phaseName(RunningAppsSheetModel::Row::Phase phase) {
    switch (phase) {
        case RunningAppsSheetModel::Row::Phase::running:
            return "running";
        case RunningAppsSheetModel::Row::Phase::quitting:
            return "quitting";
        case RunningAppsSheetModel::Row::Phase::stopped:
            return "stopped";
        case RunningAppsSheetModel::Row::Phase::skipped:
            return "skipped";
    }
    // Reached only by a value outside the enumerators; it is then shown as running.
    return "running";
}

}  // namespace

RunningAppsSheetView::Background RunningAppsSheetView::detached() {
    // Nobody joins the thread, so the work must own everything it uses.
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

RunningAppsSheetView::RunningAppsSheetView(std::shared_ptr<RunningAppsSheetModel> model, Background background,
                                           QObject* parent)
    : QObject(parent), model_(std::move(model)), background_(std::move(background)), link_(std::make_shared<Link>()) {
    // The observer captures the link, not `this`, and can therefore still lock the mutex after the
    // view has gone.
    link_->view = this;
    token_ = model_->observe([link = link_](RunningAppsSheetModel::Property) {
        std::lock_guard lock(link->mutex);
        // Posted under the lock, so the destructor cannot finish between the test and the post. Qt
        // drops a queued call whose receiver is destroyed before delivery.
        if (link->view) QMetaObject::invokeMethod(link->view, &RunningAppsSheetView::update, Qt::QueuedConnection);
    });
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, &RunningAppsSheetView::update);
    ticker_.start();
    // Fills the cache before QML first reads the properties.
    update();
}

RunningAppsSheetView::~RunningAppsSheetView() {
    // An observer call may already be under way on another thread. Taking the lock afterwards
    // means that it has either posted or will find the pointer null.
    model_->removeObserver(token_);
    std::lock_guard lock(link_->mutex);
    link_->view = nullptr;
}

QString RunningAppsSheetView::title() const { return q(model_->title()); }
QString RunningAppsSheetView::reason() const { return q(model_->reason()); }

std::string RunningAppsSheetView::forceQuitTitleFor(const std::string& name) {
    return localizedText("Force quit %@?", {name});
}

// One suitable row is enough. With one row quitting and another running under a different user,
// the result is false.
bool RunningAppsSheetView::quitAllEnabledFor(const std::vector<RunningAppsSheetModel::Row>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const RunningAppsSheetModel::Row& row) {
        return row.phase == RunningAppsSheetModel::Row::Phase::running && row.quitTargetsOwnedByUser();
    });
}

// Looks the name up in the rows of the last `update`; if the candidate's row is not among them,
// the title is built with an empty name.
QString RunningAppsSheetView::forceQuitTitle() const {
    std::string name;
    const std::string id = candidate_.toStdString();
    const auto row = std::find_if(modelRows_.begin(), modelRows_.end(),
                                  [&](const RunningAppsSheetModel::Row& r) { return r.id == id; });
    if (row != modelRows_.end()) name = row->name;
    return q(forceQuitTitleFor(name));
}

void RunningAppsSheetView::update() {
    const auto modelRows = model_->rows();
    QVariantList rows;
    for (const auto& row : modelRows) {
        const auto look = RunningAppRowStatus::of(row, model_->canForceQuit(row));
        rows.append(QVariantMap{
            {QStringLiteral("id"), q(row.id)},
            {QStringLiteral("name"), q(row.name)},
            {QStringLiteral("iconPath"), row.iconPath ? q(*row.iconPath) : QString()},
            {QStringLiteral("phase"), QString::fromLatin1(phaseName(row.phase))},
            {QStringLiteral("status"), q(look.status)},
            {QStringLiteral("trailing"), QString::fromLatin1(toRaw(look.trailing))},
            {QStringLiteral("spinner"), look.spinner},
            {QStringLiteral("button"), QString::fromLatin1(toRaw(look.button))},
            {QStringLiteral("showsSkip"), look.showsSkip},
            {QStringLiteral("opacity"), look.opacity},
        });
    }
    // Stored before the signals go out, because `forceQuitTitle` searches these rows when QML
    // reads the title again.
    modelRows_ = modelRows;
    const bool quitAll = quitAllEnabledFor(modelRows);
    // Both properties share one notify signal, so a change in either must emit it.
    if (rows != rows_ || quitAll != quitAllEnabled_) {
        rows_ = rows;
        quitAllEnabled_ = quitAll;
        emit rowsChanged();
    }
    const auto candidate = model_->forceQuitCandidate();
    const QString candidateText = candidate ? q(*candidate) : QString();
    if (candidateText != candidate_) {
        candidate_ = candidateText;
        emit forceQuitCandidateChanged();
    }
    const bool decided = model_->decision().has_value();
    if (decided != decided_) {
        decided_ = decided;
        // Once decided, the passing of time no longer matters; changes in the model still arrive
        // through the observer.
        if (decided) ticker_.stop();
        emit decidedChanged();
    }
}

void RunningAppsSheetView::cancel() {
    model_->cancel();
    update();
}

void RunningAppsSheetView::quitAll() {
    // Asks the model afresh, since the cached flag may lag behind a change that is still queued.
    if (!quitAllEnabledFor(model_->rows())) return;
    // Captures the model rather than `this`, so the work can outlast the view.
    background_([model = model_] { model->quitAll(); });
}

void RunningAppsSheetView::quit(const QString& rowID) {
    background_([model = model_, id = rowID.toStdString()] { model->quit(id); });
}

void RunningAppsSheetView::skip(const QString& rowID) {
    model_->skip(rowID.toStdString());
    update();
}

void RunningAppsSheetView::requestForceQuit(const QString& rowID) {
    model_->requestForceQuit(rowID.toStdString());
    update();
}

void RunningAppsSheetView::confirmForceQuit(const QString& rowID) {
    const std::string id = rowID.toStdString();
    // The alert may have been dismissed (clearing the candidate) before its action runs, or the
    // candidate may name another row by now: put back the row the alert was shown for. The
    // model offers it again only while force quit is still offered for that row.
    if (model_->forceQuitCandidate() != id) model_->requestForceQuit(id);
    // Still a different candidate means the model refused the row, so nothing is force-quit and
    // only the display is refreshed.
    if (model_->forceQuitCandidate() != id) {
        update();
        return;
    }
    // The call takes no row id and relies on the model's candidate, which is why the candidate had
    // to be matched first.
    background_([model = model_] { model->confirmForceQuit(); });
}

void RunningAppsSheetView::dismissForceQuit() {
    model_->clearForceQuitCandidate();
    update();
}

}  // namespace sorvanto
