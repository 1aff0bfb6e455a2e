#include "app/AppUpdater.h"

#include <utility>

namespace sorvanto {

namespace {

AppUpdater::Backend& installedBackend() {
    static AppUpdater::Backend backend = AppUpdater::Backend::unavailable();
    return backend;
}

}  // namespace

AppUpdater::Backend AppUpdater::Backend::unavailable() {
    auto automatic = std::make_shared<bool>(false);
    return Backend{
        .start = [] {},
        .automaticallyChecks = [automatic] { return *automatic; },
        .setAutomaticallyChecks = [automatic](bool on) { *automatic = on; },
        .checkForUpdates = [] {},
        .observeCanCheck = [](std::function<void(bool)> handler) { handler(false); },
    };
}

AppUpdater::AppUpdater(Backend backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), alive_(std::make_shared<AppUpdater*>(this)) {
    checksAutomatically_ = backend_.automaticallyChecks();
    // The handler holds the wrapper weakly: a report after it is gone is dropped.
    std::weak_ptr<AppUpdater*> weak = alive_;
    backend_.observeCanCheck([weak](bool canCheck) {
        const auto alive = weak.lock();
        if (!alive) return;
        AppUpdater* self = *alive;
        if (self->canCheckForUpdates_ == canCheck) return;
        self->canCheckForUpdates_ = canCheck;
        emit self->canCheckForUpdatesChanged();
    });
}

AppUpdater& AppUpdater::shared() {
    static AppUpdater* instance = new AppUpdater(installedBackend());
    return *instance;
}

void AppUpdater::installBackend(Backend backend) { installedBackend() = std::move(backend); }

void AppUpdater::setChecksAutomatically(bool on) {
    backend_.setAutomaticallyChecks(on);
    if (checksAutomatically_ == on) return;
    checksAutomatically_ = on;
    emit checksAutomaticallyChanged();
}

void AppUpdater::startUpdater() { backend_.start(); }

void AppUpdater::checkForUpdates() {
    if (canCheckForUpdates_) backend_.checkForUpdates();
}

}  // namespace sorvanto
