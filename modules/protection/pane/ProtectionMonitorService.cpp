/*
 * Connects the protection monitor to the application. The constructor fills a Runtime with
 * callbacks for threads, timers, file watching, settings and notifications, hands it to the
 * monitor and passes the monitor's changes on as the changed signal. Nothing is watched until
 * launch() or the switch in ProtectionMonitorControls calls start(). The controls also take their
 * last-event text from here.
 */
#include "modules/protection/pane/ProtectionMonitorService.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include "orchestration/QueuedMainExecutor.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "platform/Uuid.h"
#include "modules/protection/pane/ProtectionMonitorControls.h"
#include "modules/protection/pane/ProtectionNotifications.h"
#include "modules/protection/realtime/ProtectionFileWatcher.h"

namespace sorvanto {

namespace {

// Owns its QTimer, so destroying the object stops the ticks. It has to be made on a thread with a
// Qt event loop, or the timer never fires.
class QtTimer : public ProtectionMonitor::Timer {
public:
    QtTimer(std::chrono::milliseconds delay, bool repeating, std::function<void()> work) {
        timer_.setInterval(delay);
        timer_.setSingleShot(!repeating);
        // The timer is also the context object, so the connection and the work it holds go away
        // with it.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(work));
        timer_.start();
    }

private:
    QTimer timer_;
};

// Adapts ProtectionFileWatcher to the monitor's Stream. Starting is a separate step because it can
// fail, which a constructor could not report by a return value.
class WatcherStream : public ProtectionMonitor::Stream {
public:
    explicit WatcherStream(std::function<void(std::vector<std::string>)> handler)
        : watcher_([handler = std::move(handler)](const std::vector<std::string>& paths) { handler(paths); }) {}
    bool start(const std::vector<std::string>& paths) { return watcher_.start(paths, 1.0); }
    bool limited() const override { return watcher_.limited(); }

private:
    ProtectionFileWatcher watcher_;
};

std::string home() { return platform::currentUserHome().value_or(std::string()); }

}  // namespace

ProtectionMonitorService& ProtectionMonitorService::shared() {
    // Made on the first call, which has to come after the application object exists, as that
    // becomes its parent. Qt then deletes the service with the application, so the reference must
    // not be used after that.
    static ProtectionMonitorService* service = new ProtectionMonitorService(QCoreApplication::instance());
    return *service;
}

ProtectionMonitorService::ProtectionMonitorService(QObject* parent) : QObject(parent) {
    ProtectionMonitorControls::registerDefaults();
    ProtectionMonitor::Runtime runtime;
    runtime.main = std::make_shared<QueuedMainExecutor>(this);
    runtime.background = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    runtime.timer = [](std::chrono::milliseconds delay, bool repeating, std::function<void()> work) {
        return std::make_unique<QtTimer>(delay, repeating, std::move(work));
    };
    runtime.watch =
        [](const std::vector<std::string>& paths,
           std::function<void(std::vector<std::string>)> handler) -> std::unique_ptr<ProtectionMonitor::Stream> {
        auto stream = std::make_unique<WatcherStream>(std::move(handler));
        // A null stream tells the monitor that watching did not start; the unstarted one is
        // destroyed here.
        if (!stream->start(paths)) return nullptr;
        return stream;
    };
    runtime.home = home;
    runtime.fullDiskAccess = [] { return Permissions::hasFullDiskAccess(); };
    runtime.processes = [] { return ThreatProcesses::listAll(); };
    // Builds a new engine on each call, with the system's data read at that moment. The depth is
    // fixed at balanced and does not follow the user's scan depth setting.
    runtime.engine = [](const std::string& folder, bool fullDiskAccess) {
        return ThreatEngine{ThreatRuleSet::bundled(), XProtectData::current(XProtectData::systemResources()),
                            ScanDepth::balanced, folder, fullDiskAccess};
    };
    runtime.ignoreList = [] {
        IgnoreList list;
        list.paths = platform::UserDefaults::standard().stringArray("ignoreList").value_or(std::vector<std::string>{});
        return list;
    };
    runtime.exceptions = [](const std::string& folder) { return ThreatExceptions::entries(folder); };
    // Read on each call, like the ignore list above, so flipping the switch takes effect without
    // restarting the monitor.
    runtime.notify = [] {
        return platform::UserDefaults::standard().boolValue(ProtectionMonitorControls::kNotifyKey).value_or(false);
    };
    runtime.post = [](const ProtectionMonitor::Detection& detection) {
        ProtectionNotifications::shared().post(detection);
    };
    runtime.now = [] { return std::chrono::system_clock::now(); };
    runtime.uuid = [] { return platform::Uuid::make(); };
    monitor_ = std::make_unique<ProtectionMonitor>(std::move(runtime));
    monitor_->setOnChange([this] { emit changed(); });
}

// Acts once per process; later calls return at once and leave the monitor to the switch. Under
// tests it returns before setting launched_.
void ProtectionMonitorService::launch() {
    if (launched_ || ProtectionMonitor::runningUnderTests()) return;
    launched_ = true;
    const bool enabled =
        platform::UserDefaults::standard().boolValue(ProtectionMonitorControls::kEnabledKey).value_or(true);
    if (enabled) {
        monitor_->start();
    } else {
        monitor_->stop();
    }
}

// The difference is negative for past dates, and ICU words the sign as past or future. For a date
// 150 seconds ago, -150 / 60 is -2.5, which std::round takes away from zero to -3: "3 minutes ago"
// in English.
std::string ProtectionMonitorService::relativeTime(Date date, Date now) {
    const double seconds = std::chrono::duration<double>(date - now).count();
    double amount = seconds;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    const double magnitude = std::abs(seconds);
    // The unit is chosen before rounding, so 3,599 seconds gives 60 minutes, not 1 hour.
    if (magnitude >= 86400) {
        amount = std::round(seconds / 86400);
        unit = UDAT_REL_UNIT_DAY;
    } else if (magnitude >= 3600) {
        amount = std::round(seconds / 3600);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (magnitude >= 60) {
        amount = std::round(seconds / 60);
        unit = UDAT_REL_UNIT_MINUTE;
    } else {
        amount = std::round(seconds);
    }
    // ICU reports errors through status instead of throwing, so it is checked after each step; a
    // failure gives an empty string.
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) formatter.format(amount, unit, text, status);
    std::string out;
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

// Empty until the monitor has seen an event, and the status line then leaves the sentence out. The
// age is worked out on each call, which is why the controls' timer can keep it current.
std::optional<std::string> ProtectionMonitorService::lastEventText() const {
    const auto last = monitor_->lastEvent();
    if (!last) return std::nullopt;
    return sorvanto::tr("Last change checked ") + relativeTime(*last, std::chrono::system_clock::now()) + ".";
}

}  // namespace sorvanto
