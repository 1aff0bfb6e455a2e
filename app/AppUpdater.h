#pragma once
// The application's one wrapper around the self-update framework's updater: whether an update
// check is possible now and whether the framework checks automatically, for the "Check for
// Updates…" command and the General settings.
//
// On this platform the updater is the system's package service (app/PackageUpdater.h): the
// application is installed as a package, and its update is that package's.

#include <QObject>

#include <functional>
#include <memory>

namespace sorvanto {

class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                   checksAutomaticallyChanged)

public:
    // What the wrapper needs of a self-update framework, and nothing more.
    struct Backend {
        // Starts the updater (its scheduled checks begin).
        std::function<void()> start;
        // The automatic-checks setting.
        std::function<bool()> automaticallyChecks;
        std::function<void(bool)> setAutomaticallyChecks;
        // A user-initiated check.
        std::function<void()> checkForUpdates;
        // Reports the can-check state to `handler` at once and then on every change, on the GUI
        // thread.
        std::function<void(std::function<void(bool)> handler)> observeCanCheck;

        // The backend of a platform without a framework: never able to check.
        static Backend unavailable();
    };

    // Creates the updater without starting it and follows its can-check state.
    explicit AppUpdater(Backend backend, QObject* parent = nullptr);

    // The process-wide wrapper, created on first use with the installed backend (the unavailable
    // one unless another was installed first). GUI thread only.
    static AppUpdater& shared();
    static void installBackend(Backend backend);

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool checksAutomatically() const { return checksAutomatically_; }
    // Written through to the updater on every assignment, also an unchanged one.
    void setChecksAutomatically(bool on);

    // Starts the updater (the application's start-up does, except under a test host).
    void startUpdater();
    // The command's action; does nothing while no check is possible.
    Q_INVOKABLE void checkForUpdates();

signals:
    void canCheckForUpdatesChanged();
    void checksAutomaticallyChanged();

private:
    Backend backend_;
    bool canCheckForUpdates_ = false;
    bool checksAutomatically_ = false;
    std::shared_ptr<AppUpdater*> alive_;
};

}  // namespace sorvanto
