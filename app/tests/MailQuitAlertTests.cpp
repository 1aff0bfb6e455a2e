// The alert asked before Mail is quit: its texts and buttons, the answer of each button, and the
// question asked from a worker and answered on the main thread.

#include <memory>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/MailQuitAlert.h"
#include "app/tests/ShellHarness.h"
#include "modules/performance/MailMaintenance.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::testsupport {
namespace {

struct Shown {
    QString text;
    QString informative;
    QStringList buttons;
};

// Once the alert is up, notes what it shows and presses the button titled `press`.
void pressWhenShown(const QString& press, Shown& shown) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, press, &shown] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert) return;
        poll->stop();
        poll->deleteLater();
        shown.text = alert->text();
        shown.informative = alert->informativeText();
        for (QAbstractButton* button : alert->buttons()) shown.buttons << button->text();
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == press) button->click();
        }
    });
    poll->start(0);
}

TEST(MailQuitAlert, ShowsTheQuestionAndAnswersYesOnlyForTheQuitButton) {
    ensureGuiApplication();
    const auto question = MailMaintenance::quitQuestion();
    struct Case {
        QString press;
        bool answer;
    };
    for (const Case& c : {Case{"Quit Mail", true}, Case{"Cancel", false}}) {
        Shown shown;
        pressWhenShown(c.press, shown);
        EXPECT_EQ(MailQuitAlert::ask(question), c.answer) << c.press.toStdString();
        EXPECT_EQ(shown.text, "Quit Mail to speed it up?");
        EXPECT_EQ(shown.informative,
                  "Mail has to be closed while its message index is rebuilt. You can open it again as soon as the "
                  "task is done.");
        EXPECT_TRUE(shown.buttons.contains("Quit Mail") && shown.buttons.contains("Cancel")) << c.press.toStdString();
    }
}

TEST(MailQuitAlert, AWorkersQuestionIsAnsweredOnTheMainThread) {
    ensureGuiApplication();
    auto main = std::make_shared<concurrency::ManualExecutor>();
    MailQuitAlert::install(main);
    Shown shown;
    pressWhenShown("Quit Mail", shown);
    bool answer = false;
    std::thread worker([&] { answer = MailMaintenance::askToQuitMail(); });
    // The worker's question arrives as work for the main thread, which shows the alert there.
    while (main->runAll() == 0) std::this_thread::yield();
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(shown.text, "Quit Mail to speed it up?");
    MailMaintenance::setQuitPrompt(nullptr);
}

}  // namespace
}  // namespace sorvanto::testsupport
