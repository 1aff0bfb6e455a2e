/*
 * Serves the settings pane from two sources: a copy of the switched-off set, and the reopen option
 * read from the defaults at each call. Setting a task writes the defaults, reloads the copy and
 * emits changed(), the one signal that refreshes all three properties. Rows are rebuilt at each
 * read, so they follow the current system root.
 */
#include "modules/checkup/pane/CheckupSettings.h"

#include <QVariantMap>

#include "modules/checkup/CheckupModule.h"
#include "platform/Localization.h"

namespace sorvanto {

CheckupSettings::CheckupSettings(QObject* parent) : CheckupSettings(platform::UserDefaults::standard(), parent) {}

// Only a reference to the defaults is kept, so they must outlive this object.
CheckupSettings::CheckupSettings(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), disabled_(CheckupTasks::disabled(defaults)) {}

QVariantList CheckupSettings::sections() const {
    const auto section = [this](const std::string& title, const std::vector<CheckupTask>& tasks) {
        QVariantList rows;
        for (CheckupTask task : tasks) {
            // A switch that could never find anything here is not offered (its stored value stays).
            if (!CheckupTasks::canApply(task)) continue;
            QVariantMap row;
            row["raw"] = QString::fromStdString(CheckupTasks::raw(task));
            row["title"] = QString::fromStdString(CheckupTasks::title(task));
            row["on"] = disabled_.count(CheckupTasks::raw(task)) == 0;
            rows.push_back(row);
        }
        QVariantMap map;
        map["title"] = QString::fromStdString(title);
        map["tasks"] = rows;
        return map;
    };
    // The Cleanup section holds the Cleanup tile's tasks; the other section one task per tile.
    std::vector<CheckupTask> others;
    for (CheckupCard card : CheckupCards::all()) {
        if (card == CheckupCard::cleanup) continue;
        for (CheckupTask task : CheckupCards::tasks(card)) others.push_back(task);
    }
    return {section(sorvanto::tr("Cleanup"), CheckupCards::tasks(CheckupCard::cleanup)),
            section(sorvanto::tr("Other checks"), others)};
}

// Ignores the tasks that cannot apply, since their switches are hidden and could never be turned
// off here.
bool CheckupSettings::allOff() const {
    for (CheckupTask task : CheckupTasks::all()) {
        if (CheckupTasks::canApply(task) && !disabled_.count(CheckupTasks::raw(task))) return false;
    }
    return true;
}

// A value that was never stored counts as on.
bool CheckupSettings::reopenApps() const { return defaults_.boolValue(kReopenKey).value_or(true); }

void CheckupSettings::setReopenApps(bool on) {
    defaults_.setBool(kReopenKey, on);
    emit changed();
}

void CheckupSettings::setTaskEnabled(const QString& raw, bool on) {
    const auto task = CheckupTasks::fromRaw(raw.toStdString());
    // An unknown raw value writes nothing and emits nothing.
    if (!task) return;
    CheckupTasks::setEnabled(*task, on, defaults_);
    // Read back instead of edited in place, so entries written elsewhere since the last read are
    // picked up too.
    disabled_ = CheckupTasks::disabled(defaults_);
    emit changed();
}

}  // namespace sorvanto
