#include "app/MailQuitAlert.h"

#include <exception>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "platform/concurrency/OnceResult.h"

namespace sorvanto::MailQuitAlert {

bool ask(const MailMaintenance::QuitQuestion& question) {
    QMessageBox alert;
    alert.setIcon(QMessageBox::Question);
    alert.setWindowTitle(QApplication::applicationDisplayName());
    alert.setText(QString::fromStdString(question.message));
    alert.setInformativeText(QString::fromStdString(question.informativeText));
    QPushButton* confirm = alert.addButton(QString::fromStdString(question.confirmTitle), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(QString::fromStdString(question.cancelTitle), QMessageBox::RejectRole);
    alert.setDefaultButton(confirm);
    alert.setEscapeButton(cancel);
    alert.setWindowModality(Qt::ApplicationModal);
    // The question interrupts a run the user started: it comes to the front by itself.
    alert.show();
    alert.raise();
    alert.activateWindow();
    alert.exec();
    return alert.clickedButton() == confirm;
}

void install(std::shared_ptr<concurrency::MainExecutor> main) {
    MailMaintenance::setQuitPrompt([main = std::move(main)](const MailMaintenance::QuitQuestion& question) {
        auto answer = std::make_shared<concurrency::OnceResult<bool>>();
        main->post([answer, question] {
            try {
                answer->set(ask(question));
            } catch (...) {
                // Handed to the waiting worker, which rethrows it.
                answer->fail(std::current_exception());
            }
        });
        // A run cancelled while the alert is open stops waiting; the alert's late answer is
        // then dropped.
        return answer->wait();
    });
}

}  // namespace sorvanto::MailQuitAlert
