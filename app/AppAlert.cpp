/*
 * Keeps questions in a queue whose front is the one on screen. present() appends, answer() takes
 * the front off and reports the choice, and the getters read the front, giving empty strings when
 * nothing waits. One signal, questionChanged, covers every property.
 */
#include "app/AppAlert.h"

#include <QJSEngine>

namespace sorvanto {

namespace {
QString qText(const std::string& value) { return QString::fromStdString(value); }
}  // namespace

AppAlert::AppAlert(QObject* parent) : QObject(parent) {}

AppAlert::~AppAlert() {
    // The queue is emptied before any completion runs, so a completion that looks at the alert
    // finds no question showing.
    auto waiting = std::move(queue_);
    queue_.clear();
    for (auto& entry : waiting) {
        if (entry.completion) entry.completion(false);
    }
}

AppAlert& AppAlert::shared() {
    // Never destroyed: a presenter may still hold it when the process ends.
    static auto* instance = new AppAlert(nullptr);
    return *instance;
}

AppAlert* AppAlert::create(QQmlEngine*, QJSEngine*) {
    auto* alert = &shared();
    QJSEngine::setObjectOwnership(alert, QJSEngine::CppOwnership);
    return alert;
}

void AppAlert::present(Question question, std::function<void(bool)> completion) {
    queue_.push_back(Entry{std::move(question), std::move(completion)});
    // A question that joins behind another changes nothing on screen, so only the first one
    // signals.
    if (queue_.size() == 1) emit questionChanged();
}

void AppAlert::answer(bool confirmed) {
    if (queue_.empty()) return;
    // Taken off before its completion runs, so the completion may present() a follow-up; with
    // nothing else waiting, that shows at once.
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    emit questionChanged();
    if (entry.completion) entry.completion(confirmed);
}

QString AppAlert::window() const { return queue_.empty() ? QString() : qText(queue_.front().question.window); }
QString AppAlert::title() const { return queue_.empty() ? QString() : qText(queue_.front().question.title); }
QString AppAlert::message() const { return queue_.empty() ? QString() : qText(queue_.front().question.message); }
QString AppAlert::confirmTitle() const {
    return queue_.empty() ? QString() : qText(queue_.front().question.confirmTitle);
}
QString AppAlert::cancelTitle() const {
    return queue_.empty() ? QString() : qText(queue_.front().question.cancelTitle);
}
QString AppAlert::style() const {
    return !queue_.empty() && queue_.front().question.warning ? QStringLiteral("warning")
                                                              : QStringLiteral("information");
}

}  // namespace sorvanto
