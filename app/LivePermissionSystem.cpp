#include "app/LivePermissionSystem.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <string>
#include <thread>

#include "app/FirstFrameGate.h"
#include "permissions/Permissions.h"
#include "platform/DBus.h"
#include "platform/Localization.h"
#include "platform/LoginItemService.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "privileged/SystemHelper.h"

namespace sorvanto::LivePermissionSystem {

namespace {

std::string ownExecutable() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

platform::ServiceManager loginItem() {
    return platform::LoginItemService::service(
        platform::LoginItemService::Entry{
            .fileName = kAutostartFileName,
            .name = "Sorvanto",
            .executable = ownExecutable(),
        },
        platform::LoginItemService::autostartDirectory());
}

bool notificationServiceRunning() {
    return platform::DBus::hasOwner(platform::DBus::Bus::session, kNotificationServiceName);
}

void openLoginItems() {
    const auto directory = platform::LoginItemService::autostartDirectory();
    if (!directory) return;
    // A file link with every unsafe byte percent-encoded.
    Permissions::openLink(
        QUrl::fromLocalFile(QString::fromStdString(*directory)).toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace

PermissionCenter::System system() {
    return PermissionCenter::System{
        .fullDiskAccess = [] { return Permissions::hasFullDiskAccess(); },
        .openAtLogin = [] { return loginItem().status(); },
        .notificationStatus = [] { return notificationServiceRunning() ? NotificationAuthorization::authorized : -1; },
        .requestNotifications = [] { return notificationServiceRunning(); },
        .setOpenAtLogin =
            [](bool on) {
                const auto service = loginItem();
                if (on)
                    service.registerService();
                else
                    service.unregisterService();
            },
        .systemHelper = [] { return SystemHelper::Runtime::live().services.status(); },
        .setSystemHelper =
            [](bool on) {
                if (on)
                    SystemHelper::allow();
                else
                    SystemHelper::unregisterService();
            },
        .systemHelperAnswers = [] { return SystemHelper::isReachable(); },
        .openSettings =
            [](PermissionCenter::Pane pane) {
                switch (pane) {
                    case PermissionCenter::Pane::fullDiskAccess:
                        Permissions::touchFullDiskAccessListTriggers(
                            platform::currentUserHome().value_or(std::string()));
                        Permissions::openFullDiskAccessSettings();
                        break;
                    case PermissionCenter::Pane::notifications:
                        Permissions::openNotificationSettings();
                        break;
                    case PermissionCenter::Pane::loginItems:
                        openLoginItems();
                        break;
                }
            },
        .canOpenSettings =
            [](PermissionCenter::Pane pane) {
                switch (pane) {
                    case PermissionCenter::Pane::fullDiskAccess:
                        return Permissions::canOpenLink(Permissions::kFullDiskAccessSettingsLink);
                    case PermissionCenter::Pane::notifications:
                        return Permissions::canOpenLink(Permissions::notificationSettingsLink());
                    case PermissionCenter::Pane::loginItems:
                        // The desktop's autostart folder, in the file manager.
                        return platform::LoginItemService::autostartDirectory().has_value();
                }
                return false;
            },
        .settingsNote =
            [](PermissionCenter::Pane pane) {
                switch (pane) {
                    case PermissionCenter::Pane::fullDiskAccess:
                        return Permissions::settingsLinkNote(Permissions::kFullDiskAccessSettingsLink);
                    case PermissionCenter::Pane::notifications:
                        return Permissions::settingsLinkNote(Permissions::notificationSettingsLink());
                    case PermissionCenter::Pane::loginItems:
                        return tr("This desktop has no folder of login items to open.");
                }
                return std::string();
            },
    };
}

PermissionCenter::Scheduling scheduling(concurrency::MainExecutor& main) {
    return PermissionCenter::Scheduling{
        .main = &main,
        .background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
        .after =
            [](std::chrono::milliseconds delay, std::function<void()> work) {
                QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
            },
        // The helper daemon's state (a service manager query in a child process) waits for the
        // main window's first frame.
        .whenWindowShown = [](std::function<void()> work) { FirstFrameGate::shared().whenOpen(std::move(work)); },
    };
}

void installShared(std::shared_ptr<concurrency::MainExecutor> main) {
    static std::shared_ptr<concurrency::MainExecutor> kept;
    kept = std::move(main);
    PermissionCenter::installSharedFactory([] {
        auto center =
            std::make_unique<PermissionCenter>(system(), platform::UserDefaults::standard(), scheduling(*kept), true);
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(application, &QGuiApplication::applicationStateChanged, center.get(),
                             [target = center.get()](Qt::ApplicationState state) {
                                 if (state == Qt::ApplicationActive) target->applicationDidBecomeActive();
                             });
        }
        return center;
    });
}

}  // namespace sorvanto::LivePermissionSystem
