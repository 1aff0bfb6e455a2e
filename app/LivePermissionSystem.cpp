#include "app/LivePermissionSystem.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/FirstFrameGate.h"
#include "permissions/Permissions.h"
#include "platform/DBus.h"
#include "platform/ServiceManager.h"
#include "platform/Localization.h"
#include "platform/LoginItemService.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "privileged/PrivilegedRunner.h"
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

// The authorization service's name on the system bus; the bus starts it on the first call.
constexpr const char* kAuthorityName = "org.freedesktop.PolicyKit1";

bool systemBusOpens() {
    return static_cast<bool>(platform::DBus::open(platform::DBus::Bus::system, std::chrono::seconds(3)));
}

bool authorityAnswers() {
    auto opened = platform::DBus::open(platform::DBus::Bus::system, std::chrono::seconds(3));
    if (!opened) return false;
    if (platform::DBus::nameHasOwner(opened.connection.get(), kAuthorityName).value_or(false)) return true;
    const auto names = platform::DBus::activatableNames(opened.connection.get());
    return names && std::find(names->begin(), names->end(), kAuthorityName) != names->end();
}

}  // namespace

HelperProbes HelperProbes::live() {
    return HelperProbes{
        .systemdRuns = platform::systemdRuns,
        .helperInstalled =
            [] {
                return SystemHelper::Runtime::live().services.status() != platform::ServiceManager::Status::notFound;
            },
        .systemBus = systemBusOpens,
        .authorityRuns = authorityAnswers,
        .promptTool = PrivilegedRunner::hasPromptTool,
    };
}

std::optional<HelperBlocker> firstMissing(const HelperProbes& probes) {
    const std::pair<const std::function<bool()>*, HelperBlocker> order[] = {
        {&probes.systemdRuns, HelperBlocker::noSystemd},   {&probes.helperInstalled, HelperBlocker::helperNotInstalled},
        {&probes.systemBus, HelperBlocker::noSystemBus},   {&probes.authorityRuns, HelperBlocker::noAuthority},
        {&probes.promptTool, HelperBlocker::noPromptTool},
    };
    for (const auto& [probe, blocker] : order) {
        if (*probe && !(*probe)()) return blocker;
    }
    return std::nullopt;
}

std::string blockerText(HelperBlocker blocker) {
    switch (blocker) {
        case HelperBlocker::noSystemd:
            return tr(
                "Sorvanto's helper is a system service that systemd starts, and this computer does not run systemd, "
                "so the helper cannot be used here.");
        case HelperBlocker::helperNotInstalled:
            return tr(
                "Sorvanto's helper service is not installed on this computer. It comes with Sorvanto's package: "
                "install Sorvanto from its package to use it.");
        case HelperBlocker::noSystemBus:
            return tr(
                "The system's message bus is not running, so no password can be asked for and the helper cannot be "
                "allowed.");
        case HelperBlocker::noAuthority:
            return tr(
                "The system's authorization service (polkit) is not running, so no password can be asked for and the "
                "helper cannot be allowed.");
        case HelperBlocker::noPromptTool:
            return tr(
                "The system's password prompt (pkexec, from the polkit package) is not installed, so the helper "
                "cannot be allowed.");
    }
    return {};
}

PermissionCenter::System system(HelperProbes probes) {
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
            [probes](bool on) {
                if (const auto missing = firstMissing(probes)) {
                    // Without systemd or without the unit there is nothing registered to remove.
                    const bool nothingToRemove =
                        *missing == HelperBlocker::noSystemd || *missing == HelperBlocker::helperNotInstalled;
                    if (!on && nothingToRemove) return;
                    throw std::runtime_error(blockerText(*missing));
                }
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
                        return tr("This desktop has no autostart folder to open.");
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
