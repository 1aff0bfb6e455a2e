#include "permissions/PermissionCenter.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "permissions/PermissionsLog.h"

namespace sorvanto {

std::string toRaw(PermissionState state) {
    switch (state) {
        case PermissionState::granted:
            return "granted";
        case PermissionState::denied:
            return "denied";
        case PermissionState::notDetermined:
            return "notDetermined";
        case PermissionState::needsApproval:
            return "needsApproval";
        case PermissionState::unavailable:
            return "unavailable";
    }
    return "unavailable";
}

PermissionState permissionStateOfService(platform::ServiceManager::Status status) {
    switch (status) {
        case platform::ServiceManager::Status::notRegistered:
            return PermissionState::notDetermined;
        case platform::ServiceManager::Status::enabled:
            return PermissionState::granted;
        case platform::ServiceManager::Status::requiresApproval:
            return PermissionState::needsApproval;
        case platform::ServiceManager::Status::notFound:
            return PermissionState::unavailable;
    }
    return PermissionState::unavailable;
}

PermissionState permissionStateOfNotifications(int status) {
    switch (status) {
        case NotificationAuthorization::notDetermined:
            return PermissionState::notDetermined;
        case NotificationAuthorization::denied:
            return PermissionState::denied;
        case NotificationAuthorization::authorized:
        case NotificationAuthorization::provisional:
            return PermissionState::granted;
        default:
            return PermissionState::unavailable;
    }
}

PermissionState permissionStateOfFullDiskAccess(bool granted) {
    return granted ? PermissionState::granted : PermissionState::denied;
}

namespace {

std::function<std::unique_ptr<PermissionCenter>()>& sharedFactory() {
    static std::function<std::unique_ptr<PermissionCenter>()> factory;
    return factory;
}

std::unique_ptr<PermissionCenter>& sharedInstance() {
    static std::unique_ptr<PermissionCenter> instance;
    return instance;
}

QString name(PermissionState state) { return QString::fromStdString(toRaw(state)); }

QString text(const std::optional<std::string>& value) { return value ? QString::fromStdString(*value) : QString(); }

// Switches a setting of the system; the error's description, as the system gave it, when it
// refused, nothing when it took.
std::optional<std::string> failureOf(const std::function<void(bool)>& setter, bool on) {
    try {
        setter(on);
        return std::nullopt;
    } catch (const std::exception& error) {
        logging::debug(logging::permissions, "the system refused a switch: {}", error.what());
        return error.what();
    }
}

}  // namespace

PermissionCenter::PermissionCenter(System system, platform::UserDefaults& defaults, Scheduling scheduling,
                                   bool observesActivation, QObject* parent)
    : QObject(parent),
      system_(std::move(system)),
      defaults_(defaults),
      scheduling_(std::move(scheduling)),
      observesActivation_(observesActivation) {
    if (!scheduling_.main) throw std::invalid_argument("PermissionCenter needs a main executor");
    fullDiskAccess_ = permissionStateOfFullDiskAccess(system_.fullDiskAccess());
    openAtLogin_ = permissionStateOfService(system_.openAtLogin());
    if (scheduling_.whenWindowShown) {
        systemHelperDeferred_ = true;
        QPointer<PermissionCenter> self(this);
        scheduling_.whenWindowShown([self] {
            if (!self) return;
            self->systemHelperDeferred_ = false;
            self->checkSystemHelper();
        });
    } else {
        systemHelper_ = systemHelperState(system_.systemHelper());
    }
    setupCompleted_ = defaults_.boolValue(kSetupCompletedKey).value_or(false);
}

PermissionCenter::~PermissionCenter() = default;

PermissionCenter& PermissionCenter::shared() {
    auto& instance = sharedInstance();
    if (!instance) {
        if (!sharedFactory()) throw std::logic_error("The permission centre was asked for before it was installed");
        instance = sharedFactory()();
    }
    return *instance;
}

void PermissionCenter::installSharedFactory(std::function<std::unique_ptr<PermissionCenter>()> factory) {
    sharedFactory() = std::move(factory);
}

bool PermissionCenter::sharedExists() { return sharedInstance() != nullptr; }

QString PermissionCenter::fullDiskAccessName() const { return name(fullDiskAccess_); }
QString PermissionCenter::notificationsName() const { return name(notifications_); }
QString PermissionCenter::openAtLoginName() const { return name(openAtLogin_); }
QString PermissionCenter::systemHelperName() const { return name(systemHelper_); }
QString PermissionCenter::loginErrorText() const { return text(loginError_); }
QString PermissionCenter::helperErrorText() const { return text(helperError_); }

void PermissionCenter::publishFullDiskAccess(PermissionState state) {
    if (fullDiskAccess_ == state) return;
    fullDiskAccess_ = state;
    emit fullDiskAccessChanged();
}

void PermissionCenter::publishNotifications(PermissionState state) {
    if (notifications_ == state) return;
    notifications_ = state;
    emit notificationsChanged();
}

void PermissionCenter::publishOpenAtLogin(PermissionState state) {
    if (openAtLogin_ == state) return;
    openAtLogin_ = state;
    emit openAtLoginChanged();
}

void PermissionCenter::publishSystemHelper(PermissionState state) {
    if (systemHelper_ == state) return;
    systemHelper_ = state;
    emit systemHelperChanged();
}

void PermissionCenter::publishLoginError(std::optional<std::string> error) {
    if (loginError_ == error) return;
    loginError_ = std::move(error);
    emit loginErrorChanged();
}

void PermissionCenter::publishHelperError(std::optional<std::string> error) {
    if (helperError_ == error) return;
    helperError_ = std::move(error);
    emit helperErrorChanged();
}

void PermissionCenter::publishRequesting(bool requesting) {
    if (isRequestingNotifications_ == requesting) return;
    isRequestingNotifications_ = requesting;
    emit isRequestingNotificationsChanged();
}

void PermissionCenter::setSetupPresented(bool presented) {
    if (isSetupPresented_ == presented) return;
    isSetupPresented_ = presented;
    emit isSetupPresentedChanged();
}

template <typename Result>
void PermissionCenter::inBackground(std::function<Result()> work, std::function<void(Result)> then) {
    QPointer<PermissionCenter> self(this);
    concurrency::MainExecutor* main = scheduling_.main;
    auto job = [work = std::move(work), then = std::move(then), self, main]() mutable {
        auto result = std::make_shared<Result>(work());
        main->post([then = std::move(then), self, result] {
            if (self) then(std::move(*result));
        });
    };
    if (scheduling_.background) {
        scheduling_.background(std::move(job));
    } else {
        job();
    }
}

void PermissionCenter::refreshFullDiskAccess() {
    publishFullDiskAccess(permissionStateOfFullDiskAccess(system_.fullDiskAccess()));
}

void PermissionCenter::refreshOpenAtLogin() { publishOpenAtLogin(permissionStateOfService(system_.openAtLogin())); }

PermissionState PermissionCenter::systemHelperState(platform::ServiceManager::Status status) const {
    const PermissionState state = permissionStateOfService(status);
    return state == PermissionState::granted && systemHelperSilent_ ? PermissionState::unavailable : state;
}

void PermissionCenter::refreshSystemHelper() {
    if (systemHelperDeferred_) return;
    publishSystemHelper(systemHelperState(system_.systemHelper()));
}

void PermissionCenter::checkSystemHelper() {
    if (systemHelperDeferred_) return;
    const auto status = system_.systemHelper();
    if (status != platform::ServiceManager::Status::enabled || !system_.systemHelperAnswers) {
        systemHelperSilent_ = false;
        publishSystemHelper(systemHelperState(status));
        return;
    }
    auto answers = system_.systemHelperAnswers;
    inBackground<bool>([answers] { return answers(); },
                       [this](bool answered) {
                           systemHelperSilent_ = !answered;
                           refreshSystemHelper();
                       });
}

void PermissionCenter::refreshNotifications(std::function<void()> done) {
    auto status = system_.notificationStatus;
    inBackground<int>([status] { return status ? status() : -1; },
                      [this, done = std::move(done)](int raw) {
                          publishNotifications(permissionStateOfNotifications(raw));
                          if (done) done();
                      });
}

void PermissionCenter::refresh() {
    refreshFullDiskAccess();
    refreshOpenAtLogin();
    refreshSystemHelper();
    refreshNotifications();
}

void PermissionCenter::presentSetup() {
    refresh();
    checkSystemHelper();
    setSetupPresented(true);
}

void PermissionCenter::finishSetup() {
    defaults_.setBool(kSetupCompletedKey, true);
    if (!setupCompleted_) {
        setupCompleted_ = true;
        emit setupCompletedChanged();
    }
    setSetupPresented(false);
}

void PermissionCenter::requestNotifications(std::function<void()> done) {
    switch (notifications_) {
        case PermissionState::denied:
            openSettings(Pane::notifications);
            if (done) done();
            return;
        case PermissionState::notDetermined:
            break;
        case PermissionState::granted:
        case PermissionState::needsApproval:
        case PermissionState::unavailable:
            if (done) done();
            return;
    }
    publishRequesting(true);
    auto request = system_.requestNotifications;
    inBackground<bool>(
        [request] {
            try {
                return request ? request() : false;
            } catch (const std::exception& error) {
                logging::debug(logging::permissions, "the notification request failed: {}", error.what());
                return false;
            }
        },
        [this, done = std::move(done)](bool granted) mutable {
            publishRequesting(false);
            if (granted) defaults_.setBool(kAlertsEnabledKey, true);
            refreshNotifications(std::move(done));
        });
}

void PermissionCenter::setOpenAtLogin(bool on, std::function<void()> done) {
    auto setter = system_.setOpenAtLogin;
    inBackground<std::optional<std::string>>([setter, on] { return failureOf(setter, on); },
                                             [this, on, done = std::move(done)](std::optional<std::string> error) {
                                                 publishLoginError(std::move(error));
                                                 refreshOpenAtLogin();
                                                 if (on && openAtLogin_ == PermissionState::needsApproval)
                                                     openSettings(Pane::loginItems);
                                                 if (done) done();
                                             });
}

void PermissionCenter::setSystemHelper(bool on, std::function<void()> done) {
    auto setter = system_.setSystemHelper;
    inBackground<std::optional<std::string>>([setter, on] { return failureOf(setter, on); },
                                             [this, on, done = std::move(done)](std::optional<std::string> error) {
                                                 publishHelperError(std::move(error));
                                                 // Whatever the switch did, the helper is asked
                                                 // again before it reads as allowed.
                                                 checkSystemHelper();
                                                 if (on && systemHelper_ == PermissionState::needsApproval) {
                                                     publishHelperError(std::nullopt);
                                                     openSettings(Pane::loginItems);
                                                 }
                                                 if (done) done();
                                             });
}

void PermissionCenter::monitor(std::chrono::milliseconds every) {
    monitoring_ = true;
    monitorPass(++monitorGeneration_, every);
}

void PermissionCenter::stopMonitoring() {
    monitoring_ = false;
    ++monitorGeneration_;
}

void PermissionCenter::monitorPass(std::uint64_t generation, std::chrono::milliseconds every) {
    if (generation != monitorGeneration_) return;
    refreshFullDiskAccess();
    refreshOpenAtLogin();
    refreshSystemHelper();
    refreshNotifications([this, generation, every] {
        if (generation != monitorGeneration_) return;
        QPointer<PermissionCenter> self(this);
        if (!scheduling_.after) return;
        scheduling_.after(every, [self, generation, every] {
            if (self) self->monitorPass(generation, every);
        });
    });
}

void PermissionCenter::openSettings(Pane pane) {
    if (system_.openSettings) system_.openSettings(pane);
}

namespace {

std::optional<PermissionCenter::Pane> paneNamed(const QString& pane) {
    if (pane == QLatin1String("fullDiskAccess")) return PermissionCenter::Pane::fullDiskAccess;
    if (pane == QLatin1String("notifications")) return PermissionCenter::Pane::notifications;
    if (pane == QLatin1String("loginItems")) return PermissionCenter::Pane::loginItems;
    return std::nullopt;
}

}  // namespace

void PermissionCenter::openSettingsPane(const QString& pane) {
    if (const auto named = paneNamed(pane); named && canOpenSettingsPane(pane)) openSettings(*named);
}

bool PermissionCenter::canOpenSettingsPane(const QString& pane) const {
    const auto named = paneNamed(pane);
    if (!named) return false;
    return !system_.canOpenSettings || system_.canOpenSettings(*named);
}

QString PermissionCenter::settingsPaneNote(const QString& pane) const {
    const auto named = paneNamed(pane);
    if (!named || canOpenSettingsPane(pane) || !system_.settingsNote) return {};
    return QString::fromStdString(system_.settingsNote(*named));
}

void PermissionCenter::applicationDidBecomeActive() {
    if (observesActivation_) refresh();
}

}  // namespace sorvanto
