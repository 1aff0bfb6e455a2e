#pragma once
// The application's own in-window alert for what it has to tell or ask outside a run (the
// update check's answers): a title, a message, one or two buttons, drawn by AppAlertView in the
// window the question names ("main" or "settings") rather than in a separate box. Questions wait
// in order and show one at a time; each completion learns whether the first button was chosen.
// GUI thread only.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace sorvanto {

class AppAlert : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool presented READ presented NOTIFY questionChanged)
    // The window that shows the question: "main" or "settings".
    Q_PROPERTY(QString window READ window NOTIFY questionChanged)
    Q_PROPERTY(QString title READ title NOTIFY questionChanged)
    Q_PROPERTY(QString message READ message NOTIFY questionChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY questionChanged)
    // Empty for a question with one button.
    Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY questionChanged)
    // "warning" or "information".
    Q_PROPERTY(QString style READ style NOTIFY questionChanged)

public:
    struct Question {
        std::string title;
        std::string message;
        std::string confirmTitle;
        std::string cancelTitle;  // empty: one button
        bool warning = false;
        std::string window = "main";
    };

    // Not default-constructible: QML takes the shared alert through create().
    explicit AppAlert(QObject* parent);
    // Questions still waiting are answered with the second button: nothing is done unasked.
    ~AppAlert() override;

    // The process-wide alert; lives until the process ends.
    static AppAlert& shared();
    // The QML singleton: the shared alert, owned by C++.
    static AppAlert* create(QQmlEngine* engine, QJSEngine* scripts);

    // Queues the question; the completion gets true for the first button, false otherwise.
    void present(Question question, std::function<void(bool)> completion);
    // The answer to the question shown (nothing while none shows).
    Q_INVOKABLE void answer(bool confirmed);

    bool presented() const { return !queue_.empty(); }
    std::size_t waiting() const { return queue_.size(); }
    QString window() const;
    QString title() const;
    QString message() const;
    QString confirmTitle() const;
    QString cancelTitle() const;
    QString style() const;

signals:
    void questionChanged();

private:
    struct Entry {
        Question question;
        std::function<void(bool)> completion;
    };
    std::deque<Entry> queue_;
};

}  // namespace sorvanto
