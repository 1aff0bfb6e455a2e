#pragma once
// The alert that asks a run confirmation. Questions wait in order and are shown one at a time
// by the main window's alert view, which answers through answer(); the first button proceeds,
// "Change Selection" stops. Proceeding with the box ticked records the wish not to be asked
// again in the confirmation memory, as the question's suppression allows. The module
// controllers reach it through the presenter installed in the orchestration services.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>

#include "orchestration/RunConfirmation.h"
#include "orchestration/RunConfirmationMemory.h"

class QQmlEngine;
class QJSEngine;

namespace sorvanto {

class RunConfirmationAlert : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool presented READ presented NOTIFY questionChanged)
    Q_PROPERTY(QString title READ title NOTIFY questionChanged)
    Q_PROPERTY(QString message READ message NOTIFY questionChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY questionChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString suppressionTitle READ suppressionTitle NOTIFY questionChanged)
    Q_PROPERTY(bool destructive READ destructive NOTIFY questionChanged)
    Q_PROPERTY(QString style READ style NOTIFY questionChanged)

public:
    explicit RunConfirmationAlert(RunConfirmationMemory& memory, QObject* parent = nullptr);
    // Questions still waiting are declined: nothing runs without an answer.
    ~RunConfirmationAlert() override;

    // The process-wide alert over the shared confirmation memory; lives until the process ends.
    static RunConfirmationAlert& shared();
    // The QML singleton: the shared alert, owned by C++.
    static RunConfirmationAlert* create(QQmlEngine* engine, QJSEngine* scripts);

    // Queues the question; the completion gets true when the user proceeds, false otherwise.
    void present(const RunConfirmation& confirmation, std::function<void(bool)> completion);
    // A presenter for the orchestration services that asks through this alert while it exists
    // and declines once it is gone.
    RunConfirmationPresenter presenter();

    // The user's answer to the question shown: proceed (the first button) or not, and the
    // state of the don't-ask-again box (ignored when the question offers none, and when the
    // user does not proceed). Without a question shown it does nothing.
    Q_INVOKABLE void answer(bool proceed, bool dontAskAgain);

    bool presented() const { return !queue_.empty(); }
    QString title() const;
    QString message() const;
    QString confirmTitle() const;
    QString cancelTitle() const;
    QString suppressionTitle() const;
    bool destructive() const;
    // "critical" for a destructive question, "warning" otherwise.
    QString style() const;
    // Questions asked and not yet answered, the shown one included.
    std::size_t waiting() const { return queue_.size(); }

    // The box's title for a suppression: "Don't ask again until Sorvanto quits" for the
    // session, "Don't ask again" for good, and none (no box) for never.
    static std::string suppressionTitle(RunConfirmation::Suppression suppression);

signals:
    void questionChanged();

private:
    struct Question {
        RunConfirmation confirmation;
        std::function<void(bool)> completion;
    };

    RunConfirmationMemory& memory_;
    std::deque<Question> queue_;
    bool answering_ = false;
};

}  // namespace sorvanto
