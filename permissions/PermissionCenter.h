#pragma once
// The one observable object through which the interface sees and changes the application's
// permissions: Full Disk Access, user notifications, open at login and the helper daemon; the
// actions that change them; and the first-run access setup (whether it shows, and whether the
// user has completed it once).
//
// Every system call goes through the injected PermissionCenter::System, so the logic runs
// without the platform. The process-wide instance uses the live record that the application
// installs at start-up (it is built from subsystems above this one: the helper daemon client,
// the desktop's notification service).
//
// The centre lives on the GUI thread. Each published property notifies only when its value
// changes. Work that may block (asking the notification service, switching a service, which can
// put up an administrator prompt) runs on the background runner and hops back through the main
// executor; the object may be destroyed meanwhile, in which case the result is dropped.
//
// This is the only Qt type of the permissions folder (it links Qt Core alone); the rest of the
// folder is plain C++.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ServiceManager.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

enum class PermissionState { granted, denied, notDetermined, needsApproval, unavailable };

std::string toRaw(PermissionState state);

// The notification system's authorisation status, by its raw value.
namespace NotificationAuthorization {
inline constexpr int notDetermined = 0;
inline constexpr int denied = 1;
inline constexpr int authorized = 2;
inline constexpr int provisional = 3;
inline constexpr int ephemeral = 4;
}  // namespace NotificationAuthorization

// The mappings the centre publishes through.
PermissionState permissionStateOfService(platform::ServiceManager::Status status);
PermissionState permissionStateOfNotifications(int authorizationStatus);
PermissionState permissionStateOfFullDiskAccess(bool granted);

class PermissionCenter : public QObject {
    Q_OBJECT
    // States as their raw names: "granted", "denied", "notDetermined", "needsApproval",
    // "unavailable".
    Q_PROPERTY(QString fullDiskAccess READ fullDiskAccessName NOTIFY fullDiskAccessChanged)
    Q_PROPERTY(QString notifications READ notificationsName NOTIFY notificationsChanged)
    Q_PROPERTY(QString openAtLogin READ openAtLoginName NOTIFY openAtLoginChanged)
    Q_PROPERTY(QString systemHelper READ systemHelperName NOTIFY systemHelperChanged)
    // Empty when there is no error.
    Q_PROPERTY(QString loginError READ loginErrorText NOTIFY loginErrorChanged)
    Q_PROPERTY(QString helperError READ helperErrorText NOTIFY helperErrorChanged)
    Q_PROPERTY(bool isRequestingNotifications READ isRequestingNotifications NOTIFY isRequestingNotificationsChanged)
    Q_PROPERTY(bool setupCompleted READ setupCompleted NOTIFY setupCompletedChanged)
    Q_PROPERTY(bool isSetupPresented READ isSetupPresented WRITE setSetupPresented NOTIFY isSetupPresentedChanged)

public:
    enum class Pane { fullDiskAccess, notifications, loginItems };

    // The system access of the centre. The blocking members are called on the background
    // runner, never on the GUI thread; the others on the GUI thread.
    struct System {
        // A fresh Full Disk Access probe, which also updates the process-wide answer.
        std::function<bool()> fullDiskAccess;
        // The application's login-item service.
        std::function<platform::ServiceManager::Status()> openAtLogin;
        // Blocking: the notification authorisation status (NotificationAuthorization).
        std::function<int()> notificationStatus;
        // Blocking: asks for notification permission; true when granted. Errors count as refused.
        std::function<bool()> requestNotifications;
        // Blocking: switches open at login; throws std::exception with the system's description.
        std::function<void(bool)> setOpenAtLogin;
        // The helper daemon's service.
        std::function<platform::ServiceManager::Status()> systemHelper;
        // Blocking: allows (registers, or repairs a silent one) or unregisters the helper daemon;
        // throws like setOpenAtLogin.
        std::function<void(bool)> setSystemHelper;
        // Blocking: whether the registered helper daemon answers. May be empty (then it counts as
        // answering).
        std::function<bool()> systemHelperAnswers;
        std::function<void(Pane)> openSettings;
        // Whether this desktop has something for the pane to open; absent: every pane has.
        std::function<bool(Pane)> canOpenSettings;
        // One line that says why a pane has nothing to open here.
        std::function<std::string(Pane)> settingsNote;
    };

    // Where the centre's work runs.
    struct Scheduling {
        // The GUI thread's executor: results of background work come back through it.
        concurrency::MainExecutor* main = nullptr;
        // Runs blocking work off the GUI thread.
        std::function<void(std::function<void()>)> background;
        // Runs work on the GUI thread after a delay (the monitor's pauses).
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
        // Runs work on the GUI thread once the application's first window is up. When set, the
        // helper daemon's state (which asks the service manager in a child process) is not read
        // before then: no first screen shows it. Until then it reads "unavailable", and its
        // refreshes and checks are left to the one check that runs then. Absent: read at once.
        std::function<void(std::function<void()>)> whenWindowShown;
    };

    static constexpr const char* kSetupCompletedKey = "permissions.setupCompleted";
    static constexpr const char* kAlertsEnabledKey = "alerts.enabled";

    // Reads Full Disk Access, open at login and the helper daemon from the system (the helper
    // once the first window is up, when the scheduling says when that is), and the setup flag
    // from the defaults; notifications stay unavailable until the first refresh.
    // With `observesActivation`, applicationDidBecomeActive() refreshes every state.
    PermissionCenter(System system, platform::UserDefaults& defaults, Scheduling scheduling, bool observesActivation,
                     QObject* parent = nullptr);
    ~PermissionCenter() override;

    // The process-wide centre, created on first use by the factory the application installed
    // at start-up. Throws std::logic_error when none was installed. GUI thread only.
    static PermissionCenter& shared();
    static void installSharedFactory(std::function<std::unique_ptr<PermissionCenter>()> factory);
    // Whether the shared centre exists already (it is never created by asking this).
    static bool sharedExists();

    PermissionState fullDiskAccess() const { return fullDiskAccess_; }
    PermissionState notifications() const { return notifications_; }
    PermissionState openAtLogin() const { return openAtLogin_; }
    PermissionState systemHelper() const { return systemHelper_; }
    const std::optional<std::string>& loginError() const { return loginError_; }
    const std::optional<std::string>& helperError() const { return helperError_; }
    bool isRequestingNotifications() const { return isRequestingNotifications_; }
    bool setupCompleted() const { return setupCompleted_; }
    bool isSetupPresented() const { return isSetupPresented_; }
    void setSetupPresented(bool presented);

    QString fullDiskAccessName() const;
    QString notificationsName() const;
    QString openAtLoginName() const;
    QString systemHelperName() const;
    QString loginErrorText() const;
    QString helperErrorText() const;

    Q_INVOKABLE void refreshFullDiskAccess();
    Q_INVOKABLE void refreshOpenAtLogin();
    Q_INVOKABLE void refreshSystemHelper();
    // Asks the registered helper daemon in the background whether it answers and publishes the
    // result: a registered helper that does not answer reads "unavailable", so the setup screen
    // and Settings offer to allow it again. Asks nothing when it is not registered.
    Q_INVOKABLE void checkSystemHelper();
    // Reads the notification authorisation in the background and publishes it on the GUI
    // thread; `done` runs after that (also when nothing changed).
    void refreshNotifications(std::function<void()> done = {});
    // The three synchronous refreshes in order, then a notification refresh it does not wait for.
    Q_INVOKABLE void refresh();
    // refresh(), then shows the setup.
    Q_INVOKABLE void presentSetup();
    // Remembers that the setup was completed and hides it.
    Q_INVOKABLE void finishSetup();

    // Asks for notification permission as the current state allows: denied opens the
    // notification settings; not determined asks, turns the health alerts on when granted and
    // reads the state again; any other state does nothing. `done` runs when it has finished.
    void requestNotifications(std::function<void()> done = {});
    Q_INVOKABLE void requestNotificationPermission() { requestNotifications(); }

    // Switch the service, publish the system's error text (or clear it), read the state again
    // and, when switching on left it waiting for approval, open the Login Items settings. The
    // switch runs in the background (registering the helper may ask for an administrator
    // password); `done` runs on the GUI thread when it has finished.
    void setOpenAtLogin(bool on, std::function<void()> done = {});
    void setSystemHelper(bool on, std::function<void()> done = {});
    Q_INVOKABLE void switchOpenAtLogin(bool on) { setOpenAtLogin(on); }
    Q_INVOKABLE void switchSystemHelper(bool on) { setSystemHelper(on); }

    // Re-reads every state once per interval until stopped: the three synchronous states, then
    // the notifications, then a pause. Starting again replaces a running monitor; stopping
    // during a pause ends it without another pass.
    void monitor(std::chrono::milliseconds every);
    Q_INVOKABLE void startMonitoring(int intervalMilliseconds) {
        monitor(std::chrono::milliseconds(intervalMilliseconds));
    }
    Q_INVOKABLE void stopMonitoring();
    bool isMonitoring() const { return monitoring_; }

    void openSettings(Pane pane);
    // "fullDiskAccess", "notifications" or "loginItems"; other names do nothing.
    Q_INVOKABLE void openSettingsPane(const QString& pane);
    // Whether the named pane has something to open on this desktop (a link to it is shown), and
    // the one line shown in its place when not (empty when it has, or for other names).
    Q_INVOKABLE bool canOpenSettingsPane(const QString& pane) const;
    Q_INVOKABLE QString settingsPaneNote(const QString& pane) const;

public slots:
    // The application became active: every state is read again (when observing activation).
    void applicationDidBecomeActive();

signals:
    void fullDiskAccessChanged();
    void notificationsChanged();
    void openAtLoginChanged();
    void systemHelperChanged();
    void loginErrorChanged();
    void helperErrorChanged();
    void isRequestingNotificationsChanged();
    void setupCompletedChanged();
    void isSetupPresentedChanged();

private:
    void publishFullDiskAccess(PermissionState state);
    void publishNotifications(PermissionState state);
    void publishOpenAtLogin(PermissionState state);
    void publishSystemHelper(PermissionState state);
    // The service's state, with a registered helper known to be silent read as unavailable.
    PermissionState systemHelperState(platform::ServiceManager::Status status) const;
    void publishLoginError(std::optional<std::string> error);
    void publishHelperError(std::optional<std::string> error);
    void publishRequesting(bool requesting);
    // Runs `work` in the background and `then` with its result on the GUI thread, unless the
    // centre is gone by then.
    template <typename Result>
    void inBackground(std::function<Result()> work, std::function<void(Result)> then);
    void monitorPass(std::uint64_t generation, std::chrono::milliseconds every);

    System system_;
    platform::UserDefaults& defaults_;
    Scheduling scheduling_;
    bool observesActivation_;

    PermissionState fullDiskAccess_ = PermissionState::denied;
    PermissionState notifications_ = PermissionState::unavailable;
    PermissionState openAtLogin_ = PermissionState::unavailable;
    PermissionState systemHelper_ = PermissionState::unavailable;
    bool systemHelperSilent_ = false;
    // The helper daemon's state waits for the first window (Scheduling::whenWindowShown).
    bool systemHelperDeferred_ = false;
    std::optional<std::string> loginError_;
    std::optional<std::string> helperError_;
    bool isRequestingNotifications_ = false;
    bool setupCompleted_ = false;
    bool isSetupPresented_ = false;

    bool monitoring_ = false;
    std::uint64_t monitorGeneration_ = 0;
};

}  // namespace sorvanto
