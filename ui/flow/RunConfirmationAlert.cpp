#include "ui/flow/RunConfirmationAlert.h"

#include <QJSEngine>
#include <QPointer>

#include "platform/Localization.h"
#include "kit/QtText.h"

namespace sorvanto {

RunConfirmationAlert::RunConfirmationAlert(RunConfirmationMemory& memory, QObject* parent)
    : QObject(parent), memory_(memory) {}

RunConfirmationAlert::~RunConfirmationAlert() {
    auto waiting = std::move(queue_);
    queue_.clear();
    for (auto& question : waiting) {
        if (question.completion) question.completion(false);
    }
}

RunConfirmationAlert& RunConfirmationAlert::shared() {
    // Never destroyed: controllers may still hold its presenter when the process ends.
    static auto* instance = new RunConfirmationAlert(RunConfirmationMemory::shared());
    return *instance;
}

RunConfirmationAlert* RunConfirmationAlert::create(QQmlEngine*, QJSEngine*) {
    auto* alert = &shared();
    QJSEngine::setObjectOwnership(alert, QJSEngine::CppOwnership);
    return alert;
}

void RunConfirmationAlert::present(const RunConfirmation& confirmation, std::function<void(bool)> completion) {
    queue_.push_back(Question{confirmation, std::move(completion)});
    // Asked from inside an answer's completion, the change is told once the answer is done.
    if (queue_.size() == 1 && !answering_) emit questionChanged();
}

RunConfirmationPresenter RunConfirmationAlert::presenter() {
    QPointer<RunConfirmationAlert> alert(this);
    return [alert](const RunConfirmation& confirmation, std::function<void(bool)> completion) {
        if (alert) {
            alert->present(confirmation, std::move(completion));
        } else if (completion) {
            completion(false);
        }
    };
}

void RunConfirmationAlert::answer(bool proceed, bool dontAskAgain) {
    if (queue_.empty()) return;
    Question question = std::move(queue_.front());
    queue_.pop_front();
    if (proceed && dontAskAgain && question.confirmation.suppression != RunConfirmation::Suppression::never)
        memory_.suppress(question.confirmation);
    // The completion may ask the next question of the same run; it queues behind any question
    // already waiting, and the view moves on to whatever comes next in one change, without
    // closing in between.
    answering_ = true;
    if (question.completion) question.completion(proceed);
    answering_ = false;
    emit questionChanged();
}

QString RunConfirmationAlert::title() const {
    return queue_.empty() ? QString() : q(queue_.front().confirmation.title);
}
QString RunConfirmationAlert::message() const {
    return queue_.empty() ? QString() : q(queue_.front().confirmation.message);
}
QString RunConfirmationAlert::confirmTitle() const {
    return queue_.empty() ? QString() : q(queue_.front().confirmation.confirmTitle);
}
QString RunConfirmationAlert::cancelTitle() const { return q(sorvanto::tr("Change Selection")); }
QString RunConfirmationAlert::suppressionTitle() const {
    return queue_.empty() ? QString() : q(suppressionTitle(queue_.front().confirmation.suppression));
}
bool RunConfirmationAlert::destructive() const { return !queue_.empty() && queue_.front().confirmation.isDestructive; }
QString RunConfirmationAlert::style() const {
    return destructive() ? QStringLiteral("critical") : QStringLiteral("warning");
}

std::string RunConfirmationAlert::suppressionTitle(RunConfirmation::Suppression suppression) {
    switch (suppression) {
        case RunConfirmation::Suppression::never:
            return {};
        case RunConfirmation::Suppression::session:
            return sorvanto::tr("Don't ask again until Sorvanto quits");
        case RunConfirmation::Suppression::always:
            return sorvanto::tr("Don't ask again");
    }
    return {};
}

}  // namespace sorvanto
