/*
 * Passes the alert settings straight through to user defaults and keeps no copy of them. A setter
 * compares with the stored value, writes, and emits the one changed() signal that all the
 * settings, choices and labels share; a write made elsewhere is not announced until something
 * emits it. Only the snooze count and the hang-detection answer are cached, and they move in
 * refresh() and showSnoozedAgain() alone.
 */
#include "monitor/pane/HealthAlertSettings.h"

#include <algorithm>
#include <limits>
#include <map>
#include <chrono>
#include <optional>

#include "monitor/HealthAlertLimits.h"
#include "monitor/HealthAlerts.h"
#include "monitor/HealthRules.h"
#include "monitor/ProcessUsage.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

using monitor::HealthAlerts;
using monitor::HealthIssueKind;

// Empty until setDefaultRuntime() is called. The store it points to is not owned and must outlive
// the models made over it.
std::optional<HealthAlertSettings::Runtime>& defaultRuntime() {
    static std::optional<HealthAlertSettings::Runtime> runtime;
    return runtime;
}

// The map is built once and never changes, so the returned reference stays valid and callers can
// pass its c_str() on. A kind that is not in kHealthIssueKinds makes at() throw.
const std::string& key(HealthIssueKind kind) {
    static const std::map<HealthIssueKind, std::string> keys = [] {
        std::map<HealthIssueKind, std::string> made;
        for (auto each : monitor::kHealthIssueKinds) made[each] = monitor::settingKey(each);
        return made;
    }();
    return keys.at(kind);
}

QVariantList toList(const std::vector<int>& values) {
    QVariantList list;
    for (int value : values) list.append(value);
    return list;
}

// Clamps before narrowing: a stored -5 reads as 0 and 5000000000 as 2147483647. The fallback is
// used only when there is no value at all, not for one out of range.
int clampedInt(std::optional<std::int64_t> value, int fallback) {
    if (!value) return fallback;
    return static_cast<int>(std::clamp<std::int64_t>(*value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// Leaves requestNotifications empty, so with this runtime alone turning the alerts on asks for no
// permission.
HealthAlertSettings::Runtime HealthAlertSettings::Runtime::live() {
    Runtime runtime;
    runtime.defaults = &platform::UserDefaults::standard();
    runtime.now = [] { return std::chrono::system_clock::now(); };
    runtime.canDetectHungApps = [] { return monitor::AppResponsiveness::canDetect(); };
    return runtime;
}

void HealthAlertSettings::setDefaultRuntime(Runtime runtime) { defaultRuntime() = std::move(runtime); }

// The default runtime is copied, so a later setDefaultRuntime() does not reach a model that
// already exists.
HealthAlertSettings::HealthAlertSettings(QObject* parent)
    : HealthAlertSettings(defaultRuntime().value_or(Runtime::live()), parent) {}

HealthAlertSettings::HealthAlertSettings(Runtime runtime, QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)) {
    // The store and the clock are used without a check everywhere else, so they are filled in
    // before refresh() first needs them. The two other callbacks may stay empty and are tested
    // where they are called.
    if (!runtime_.defaults) runtime_.defaults = &platform::UserDefaults::standard();
    if (!runtime_.now) runtime_.now = [] { return std::chrono::system_clock::now(); };
    refresh();
}

bool HealthAlertSettings::flag(const char* name, bool fallback) const {
    return runtime_.defaults->boolValue(name).value_or(fallback);
}

void HealthAlertSettings::setFlag(const char* name, bool on) {
    // Compares with the optional itself, not with the fallback: when the store gives no value,
    // both true and false count as a change, so choosing the default explicitly is still written.
    if (runtime_.defaults->boolValue(name) == on) return;
    runtime_.defaults->setBool(name, on);
    emit changed();
}

// The master switch falls back to off and the five conditions to on, so turning on the master
// alone starts watching all of them.
bool HealthAlertSettings::enabled() const { return flag(HealthAlerts::kEnabledKey, false); }
bool HealthAlertSettings::lowDisk() const { return flag(key(HealthIssueKind::lowDisk).c_str(), true); }
bool HealthAlertSettings::trash() const { return flag(key(HealthIssueKind::trashSize).c_str(), true); }
bool HealthAlertSettings::externalDisk() const { return flag(key(HealthIssueKind::externalDisk).c_str(), true); }
bool HealthAlertSettings::heavyMemory() const { return flag(key(HealthIssueKind::heavyMemory).c_str(), true); }
bool HealthAlertSettings::hungApps() const { return flag(key(HealthIssueKind::hungApp).c_str(), true); }
int HealthAlertSettings::lowDiskGB() const {
    return clampedInt(runtime_.defaults->intValue(HealthAlerts::kLowDiskGBKey), 10);
}
int HealthAlertSettings::trashGB() const {
    return clampedInt(runtime_.defaults->intValue(HealthAlerts::kTrashGBKey), 2);
}

void HealthAlertSettings::setEnabled(bool on) {
    // Read before the write, since afterwards enabled() already gives the new value and the change
    // from off to on could not be seen.
    const bool was = enabled();
    setFlag(HealthAlerts::kEnabledKey, on);
    // Turning the alerts on asks for the permission to show them; turning them off asks nothing.
    if (on && !was && runtime_.requestNotifications) runtime_.requestNotifications();
}
void HealthAlertSettings::setLowDisk(bool on) { setFlag(key(HealthIssueKind::lowDisk).c_str(), on); }
void HealthAlertSettings::setTrash(bool on) { setFlag(key(HealthIssueKind::trashSize).c_str(), on); }
void HealthAlertSettings::setExternalDisk(bool on) { setFlag(key(HealthIssueKind::externalDisk).c_str(), on); }
void HealthAlertSettings::setHeavyMemory(bool on) { setFlag(key(HealthIssueKind::heavyMemory).c_str(), on); }
void HealthAlertSettings::setHungApps(bool on) { setFlag(key(HealthIssueKind::hungApp).c_str(), on); }

// The value is stored as given and compared unclamped; limiting it to the valid range is left to
// the getter.
void HealthAlertSettings::setLowDiskGB(int gigabytes) {
    if (runtime_.defaults->intValue(HealthAlerts::kLowDiskGBKey) == gigabytes) return;
    runtime_.defaults->setInt(HealthAlerts::kLowDiskGBKey, gigabytes);
    emit changed();
}

void HealthAlertSettings::setTrashGB(int gigabytes) {
    if (runtime_.defaults->intValue(HealthAlerts::kTrashGBKey) == gigabytes) return;
    runtime_.defaults->setInt(HealthAlerts::kTrashGBKey, gigabytes);
    emit changed();
}

std::vector<int> HealthAlertSettings::choices(const std::vector<int>& offered, int current) {
    std::vector<int> list = offered;
    list.push_back(current);
    // std::unique drops only neighbouring duplicates, so the sort must come first: {2, 5, 10, 20}
    // with 10 becomes {2, 5, 10, 10, 20} and then loses the second 10.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// The current value is merged in so that a stored threshold outside the offered ones still has an
// entry to be shown as selected.
QVariantList HealthAlertSettings::lowDiskChoices() const {
    const auto& offered = monitor::HealthRules::kLowDiskOptionsGB;
    return toList(choices(std::vector<int>(offered.begin(), offered.end()), lowDiskGB()));
}

QVariantList HealthAlertSettings::trashChoices() const {
    const auto& offered = monitor::HealthRules::kTrashOptionsGB;
    return toList(choices(std::vector<int>(offered.begin(), offered.end()), trashGB()));
}

// Built from the same list as the values, so a label and its number share one index.
QStringList HealthAlertSettings::lowDiskLabels() const {
    QStringList labels;
    for (const auto& value : lowDiskChoices()) labels.append(choiceLabel(value.toInt()));
    return labels;
}

QStringList HealthAlertSettings::trashLabels() const {
    QStringList labels;
    for (const auto& value : trashChoices()) labels.append(choiceLabel(value.toInt()));
    return labels;
}

QString HealthAlertSettings::choiceLabel(int gigabytes) {
    return QString::fromStdString(localizedText("%lld GB", {std::to_string(gigabytes)}));
}

std::string HealthAlertSettings::snoozedText(int count) {
    if (count <= 0) return sorvanto::tr("No alerts are snoozed.");
    if (count == 1) return sorvanto::tr("1 alert is snoozed.");
    return localizedText("%lld alerts are snoozed.", {std::to_string(count)});
}

QString HealthAlertSettings::snoozedText() const { return QString::fromStdString(snoozedText(snoozedCount_)); }

int HealthAlertSettings::activeSnoozes(const platform::UserDefaults& defaults, Date now) {
    // HealthSnoozes sorts out the ended entries against `now` as it is built, so what is left in
    // the table is the count.
    return static_cast<int>(monitor::HealthSnoozes(defaults, now).until.size());
}

// Each cached value is stored before its signal goes out, because a binding reads the property
// again while the signal is being delivered. An unchanged value emits nothing.
void HealthAlertSettings::refresh() {
    const int count = activeSnoozes(*runtime_.defaults, runtime_.now());
    if (count != snoozedCount_) {
        snoozedCount_ = count;
        emit snoozedChanged();
    }
    const bool detect = runtime_.canDetectHungApps && runtime_.canDetectHungApps();
    if (detect != canDetectHungApps_) {
        canDetectHungApps_ = detect;
        emit detectionChanged();
    }
}

void HealthAlertSettings::showSnoozedAgain() {
    // Removed even when the cached count is 0: snoozes may have been added since the last
    // refresh(), and ended entries are not counted but still occupy the key.
    runtime_.defaults->remove(monitor::HealthSnoozes::kKey);
    if (snoozedCount_ != 0) {
        snoozedCount_ = 0;
        emit snoozedChanged();
    }
}

}  // namespace sorvanto
