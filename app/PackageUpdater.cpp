#include "app/PackageUpdater.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "app/AppAlert.h"
#include "app/QtLogSink.h"
#include "platform/Localization.h"

namespace sorvanto::PackageUpdater {

namespace {

using platform::PackageKit;

std::string failureText(const PackageKit::Failed& failure) {
    if (failure.code == "not-authorized") return tr("The update was not allowed.");
    if (failure.code == "transaction-cancelled") return tr("The update was cancelled.");
    if (failure.code == "no-network") return tr("The computer is offline.");
    return failure.what();
}

// The text with %1, %2 ... replaced by the values.
std::string withValues(const std::string& text, const std::vector<std::string>& values) {
    QString result = QString::fromStdString(text);
    for (const auto& value : values) result = result.arg(QString::fromStdString(value));
    return result.toStdString();
}

}  // namespace

namespace {

// The kind of outcome for the reason the service client gives for not reaching the service.
Outcome::Kind kindOf(PackageKit::Reason reason) {
    switch (reason) {
        case PackageKit::Reason::noSystemBus:
            return Outcome::Kind::NoSystemBus;
        case PackageKit::Reason::notInstalled:
            return Outcome::Kind::ServiceMissing;
        case PackageKit::Reason::serviceError:
            break;
    }
    return Outcome::Kind::ServiceError;
}

// Runs `work` on `outcome`; the service's refusals and failures become the outcome. Where the
// service could not be used, the client's reason says why (its technical account goes to the
// log).
template <typename Work>
Outcome withFailures(Outcome outcome, Work work) {
    try {
        work(outcome);
    } catch (const PackageKit::Unavailable& error) {
        qCInfo(appLog, "the package service could not be used: %s", error.what());
        outcome.kind = kindOf(error.reason);
    } catch (const PackageKit::Failed& failure) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.message = failureText(failure);
    } catch (const std::exception& error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.message = error.what();
    }
    return outcome;
}

}  // namespace

Outcome check(const PackageKit& service) {
    return withFailures(Outcome{}, [&](Outcome& outcome) {
        // A service that is not there says why when asked: the first question is asked whether or
        // not the bus lists it, and its reason (no bus, not installed, failing) is the outcome.
        const auto installed = service.resolveInstalled({kPackageName});
        if (installed.empty()) {
            outcome.kind = Outcome::Kind::NotPackaged;
            return;
        }
        outcome.installedVersion = installed.front().version();
        outcome.kind = Outcome::Kind::UpToDate;
        for (const auto& update : service.updates()) {
            if (update.name() != kPackageName) continue;
            outcome.kind = Outcome::Kind::Available;
            outcome.newVersion = update.version();
            outcome.packageID = update.id;
            return;
        }
    });
}

Outcome install(const PackageKit& service, const Outcome& available) {
    return withFailures(available, [&](Outcome& outcome) {
        service.updatePackages({available.packageID});
        outcome.kind = Outcome::Kind::Installed;
    });
}

bool isFailure(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::Kind::NoSystemBus:
        case Outcome::Kind::ServiceMissing:
        case Outcome::Kind::ServiceError:
        case Outcome::Kind::NotPackaged:
        case Outcome::Kind::Failed:
            return true;
        case Outcome::Kind::UpToDate:
        case Outcome::Kind::Available:
        case Outcome::Kind::Installed:
            break;
    }
    return false;
}

Texts texts(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::NoSystemBus:
            return {tr("Sorvanto can't check for updates"),
                    PackageKit::describe(PackageKit::Reason::noSystemBus) + " " +
                        tr("Update Sorvanto with your package manager instead.")};
        case Outcome::Kind::ServiceMissing:
            return {tr("Sorvanto can't check for updates"),
                    PackageKit::describe(PackageKit::Reason::notInstalled) + " " +
                        tr("Install the \"packagekit\" package, or update Sorvanto with your package manager.")};
        case Outcome::Kind::ServiceError:
            return {tr("Sorvanto can't check for updates"),
                    PackageKit::describe(PackageKit::Reason::serviceError) + " " +
                        tr("Try again later, or update Sorvanto with your package manager.")};
        case Outcome::Kind::NotPackaged:
            return {tr("Sorvanto can't check for updates"),
                    tr("This copy of Sorvanto was not installed by the system's package manager, so "
                       "the package service cannot update it.")};
        case Outcome::Kind::UpToDate:
            return {tr("You're up to date!"), withValues(tr("Sorvanto %1 is currently the newest version available."),
                                                         {outcome.installedVersion})};
        case Outcome::Kind::Available:
            return {tr("A new version of Sorvanto is available!"),
                    withValues(tr("Sorvanto %1 is now available; you have %2. Would you like to install it now?"),
                               {outcome.newVersion, outcome.installedVersion})};
        case Outcome::Kind::Installed:
            return {tr("Sorvanto is updated"),
                    withValues(tr("Sorvanto %1 is installed. Quit Sorvanto and open it again to use the new version."),
                               {outcome.newVersion})};
        case Outcome::Kind::Failed:
            return {tr("The update check failed"), outcome.message};
    }
    return {};
}

namespace {

// The updater's state, shared by the backend's functions and its worker.
struct State {
    PackageKit service;
    platform::UserDefaults* defaults = nullptr;
    Presenter presenter;
    std::function<void(bool)> canCheckHandler;
    bool busy = false;  // GUI thread only
    std::jthread worker;
    QPointer<QTimer> timer;
};

// Runs `work` on the GUI thread (the application's event loop).
void onGuiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void setBusy(const std::shared_ptr<State>& state, bool busy) {
    state->busy = busy;
    if (state->canCheckHandler) state->canCheckHandler(!busy);
}

void runCheck(const std::shared_ptr<State>& state, bool askedByUser);

void runInstall(const std::shared_ptr<State>& state, Outcome available) {
    if (state->busy) return;
    setBusy(state, true);
    if (state->worker.joinable()) state->worker.join();
    state->worker = std::jthread([state, available] {
        Outcome outcome = install(state->service, available);
        onGuiThread([state, outcome] {
            setBusy(state, false);
            state->presenter(outcome, {});
        });
    });
}

void runCheck(const std::shared_ptr<State>& state, bool askedByUser) {
    if (state->busy) return;
    setBusy(state, true);
    if (state->worker.joinable()) state->worker.join();
    state->worker = std::jthread([state, askedByUser] {
        Outcome outcome = check(state->service);
        onGuiThread([state, outcome, askedByUser] {
            setBusy(state, false);
            if (outcome.kind == Outcome::Kind::Available) {
                std::weak_ptr<State> weak = state;
                state->presenter(outcome, [weak, outcome] {
                    if (const auto alive = weak.lock()) runInstall(alive, outcome);
                });
            } else if (askedByUser) {
                state->presenter(outcome, {});
            }
        });
    });
}

}  // namespace

AppUpdater::Backend backend(PackageKit service, platform::UserDefaults& defaults, Presenter presenter) {
    defaults.registerDefaults({{kAutomaticChecksKey, platform::UserDefaults::Value(true)}});
    auto state = std::make_shared<State>();
    state->service = std::move(service);
    state->defaults = &defaults;
    state->presenter = std::move(presenter);
    return AppUpdater::Backend{
        .start =
            [state] {
                if (state->timer) return;
                // The first check waits until the window is up and settled; then once a day.
                auto* timer = new QTimer(QCoreApplication::instance());
                timer->setSingleShot(false);
                timer->setInterval(std::chrono::hours(24));
                QObject::connect(timer, &QTimer::timeout, timer, [state] {
                    if (state->defaults->boolValue(kAutomaticChecksKey).value_or(true)) runCheck(state, false);
                });
                state->timer = timer;
                QTimer::singleShot(std::chrono::minutes(1), timer, [state, timer] {
                    if (state->defaults->boolValue(kAutomaticChecksKey).value_or(true)) runCheck(state, false);
                    timer->start();
                });
            },
        .automaticallyChecks = [state] { return state->defaults->boolValue(kAutomaticChecksKey).value_or(true); },
        .setAutomaticallyChecks = [state](bool on) { state->defaults->setBool(kAutomaticChecksKey, on); },
        .checkForUpdates = [state] { runCheck(state, true); },
        .observeCanCheck =
            [state](std::function<void(bool)> handler) {
                state->canCheckHandler = std::move(handler);
                state->canCheckHandler(!state->busy);
            },
    };
}

Presenter alertPresenter(std::function<std::string()> window) {
    return [window = std::move(window)](const Outcome& outcome, std::function<void()> installNow) {
        const Texts text = texts(outcome);
        AppAlert::Question question;
        question.title = text.title;
        question.message = text.detail;
        question.warning = isFailure(outcome.kind);
        if (installNow) {
            question.confirmTitle = tr("Install Update");
            question.cancelTitle = tr("Remind Me Later");
        } else {
            question.confirmTitle = tr("OK");
        }
        question.window = window ? window() : std::string("main");
        AppAlert::shared().present(question, [installNow = std::move(installNow)](bool confirmed) {
            if (confirmed && installNow) installNow();
        });
    };
}

}  // namespace sorvanto::PackageUpdater
