/*
 * Keeps the Checkup tasks in one table and answers questions about them from it: their lists, raw
 * values and titles. The stored switches are handled apart from the table, as a set of raw strings
 * read from and written to the user defaults on each call. Whether a task applies is worked out
 * afresh from the folders under the given system root and does not touch the stored switches.
 */
#include "modules/checkup/CheckupTask.h"

#include <sys/stat.h>

#include "platform/Localization.h"

namespace sorvanto::CheckupTasks {

namespace {

struct Row {
    CheckupTask task;
    const char* raw;
    const char* title;
};

// Rows must stand in the order of the enum, because row() uses the enum value as the index: mail
// has the value 10 and reads kRows[10]. The raw strings are what the defaults store, so changing
// one would detach a switch already saved under the old text.
constexpr std::array<Row, 19> kRows{{
    {CheckupTask::userCaches, "userCaches", "User Cache Files"},
    {CheckupTask::systemCaches, "systemCaches", "System Cache Files"},
    {CheckupTask::userLogs, "userLogs", "User Log Files"},
    {CheckupTask::systemLogs, "systemLogs", "System Log Files"},
    {CheckupTask::applicationLanguages, "applicationLanguages", "Language Files"},
    {CheckupTask::xcodeJunk, "xcodeJunk", "Xcode Junk"},
    {CheckupTask::backups, "backups", "iOS Device Backups"},
    {CheckupTask::brokenPreferences, "brokenPreferences", "Broken Preferences"},
    {CheckupTask::brokenStartupItems, "brokenStartupItems", "Broken Login Items and Background Services"},
    {CheckupTask::deletedUsers, "deletedUsers", "Deleted Users"},
    {CheckupTask::mail, "mail", "Mail Attachments"},
    {CheckupTask::trashes, "trashes", "Trash"},
    {CheckupTask::iCloudTrash, "iCloudTrash", "Cloud Drive Trash"},
    {CheckupTask::mountedTrashes, "mountedTrashes", "Trash on Other Drives"},
    {CheckupTask::protection, "protection", "Malware Removal"},
    {CheckupTask::performance, "performance", "Maintenance Tasks"},
    {CheckupTask::updates, "updates", "Application Updates"},
    {CheckupTask::duplicates, "duplicates", "Duplicate Downloads"},
    {CheckupTask::largeFiles, "largeFiles", "Large Files"},
}};

const Row& row(CheckupTask task) { return kRows[static_cast<std::size_t>(task)]; }

}  // namespace

const std::vector<CheckupTask>& all() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<CheckupTask> tasks = [] {
        std::vector<CheckupTask> list;
        list.reserve(kRows.size());
        for (const auto& r : kRows) list.push_back(r.task);
        return list;
    }();
    return tasks;
}

const std::vector<CheckupTask>& systemJunk() {
    // The first ten rows, userCaches to deletedUsers. A system-junk task added among them needs a
    // larger count, or deletedUsers drops out of the list.
    static const std::vector<CheckupTask> tasks(all().begin(), all().begin() + 10);
    return tasks;
}

const std::vector<CheckupTask>& trash() {
    static const std::vector<CheckupTask> tasks{CheckupTask::trashes, CheckupTask::iCloudTrash,
                                                CheckupTask::mountedTrashes};
    return tasks;
}

std::string raw(CheckupTask task) { return row(task).raw; }

std::optional<CheckupTask> fromRaw(const std::string& text) {
    for (const auto& r : kRows) {
        if (text == r.raw) return r.task;
    }
    return std::nullopt;
}

std::string title(CheckupTask task) { return tr(row(task).title); }

bool canApply(CheckupTask task, const platform::SystemPaths& system) {
    const bool languages = task == CheckupTask::applicationLanguages;
    switch (task) {
        case CheckupTask::xcodeJunk:
        case CheckupTask::backups:
        case CheckupTask::brokenPreferences:
        case CheckupTask::deletedUsers:
        case CheckupTask::iCloudTrash:
        case CheckupTask::applicationLanguages:
            break;
        // A task added to the enum lands here and applies everywhere unless it is listed above.
        default:
            return true;
    }
    // Decided before any folder is looked at, so a root of "/" is refused even if it holds both
    // folders.
    if (system.root == "/") return false;
    const auto isFolder = [&](const char* path) {
        // stat follows links, so a link to a folder counts as a folder.
        struct stat status {};
        return ::stat(system.resolve(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    // The unused translations are looked for only inside the application bundles of the
    // Applications folder: where there is none, nothing can be found.
    if (languages) return isFolder("/Applications");
    return isFolder("/Applications") && isFolder("/System/Library");
}

// Building a set sorts the entries and drops repeated ones; unknown strings stay in.
std::set<std::string> disabled(const platform::UserDefaults& defaults) {
    const auto stored = defaults.stringArray(kDisabledKey);
    if (!stored) return {};
    return {stored->begin(), stored->end()};
}

// Reads the whole list, changes one entry and writes it all back. With "updates" stored, switching
// mail off writes "mail", "updates". Repeating a switch changes nothing in the set, but the list
// is still written.
void setEnabled(CheckupTask task, bool enabled, platform::UserDefaults& defaults) {
    std::set<std::string> set = disabled(defaults);
    if (enabled) {
        set.erase(raw(task));
    } else {
        set.insert(raw(task));
    }
    defaults.setStringArray(kDisabledKey, std::vector<std::string>(set.begin(), set.end()));
}

}  // namespace sorvanto::CheckupTasks
