#pragma once
// Log folders as removable items: one item per top-level entry of a Logs folder, listing the
// log files under it. Removing an item deletes those files, never the folders.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/records/InstalledApp.h"
#include "platform/BaseFolders.h"
#include "platform/Dates.h"
#include "platform/SystemJournal.h"
#include "privileged/SystemHelperPolicy.h"

namespace sorvanto::LogFilesScanner {

struct LogFile {
    std::string path;
    std::int64_t allocated = 0;
    Date modified{};
    bool operator==(const LogFile&) const = default;
};

const std::set<std::string>& ownLogFolders();
// The helper policy's own tables (SystemHelperPolicy), so that the scanner and the helper daemon
// agree on which system logs may go.
const std::set<std::string>& liveSystemLogs();
const std::set<std::string>& periodicSystemLogs();
const std::set<std::string>& archivedSystemLogFolders();
// "\.(gz|bz2|xz|zip|[0-9]+)$" searched in a file name.
bool isRotatedName(const std::string& name);

std::vector<CleanItem> topLevelItems(const std::string& folder, const ScanContext& context, Date now,
                                     const std::set<std::string>& skipNames, bool skipRestricted,
                                     const std::set<std::string>& owners, const std::optional<std::string>& namePrefix);
std::vector<CleanItem> sandboxLogItems(const ScanContext& context, const std::vector<InstalledApp>& apps, Date now);
CleanGroup systemLogs(const ScanContext& context, const std::string& libraryLogs, const std::string& varLog, Date now,
                      bool helperEnabled, const SystemHelperPolicy::Roots& roots);
// The logs a freedesktop session leaves in a home: log files in the state home (files named
// "*.log", rotated logs, and files in folders named "log" or "logs"), one item per entry of the
// state home, leaving out a log that is not rotated and changed less than a day before `now`
// (its program is still writing it); the rotated X session error logs (never the live ~/.xsession-errors) and the X
// server's earlier logs in <data home>/xorg ("*.old" and rotated, never a live one).
std::vector<CleanItem> desktopLogItems(const ScanContext& context, const platform::BaseFolders& folders, Date now);
// Whether a file name is one of the session's login records ("wtmp", "btmp", "lastlog",
// "faillog", rotated or not), which are never offered.
bool isLoginRecordName(const std::string& name);
// The rotated logs of the system's log folder (this platform's /var/log): one item per entry
// holding rotated files ("*.N", "*.gz", ...), at the top or one folder down; never login
// records, the journal or a live log. Only an administrator can remove them.
std::vector<CleanItem> rotatedSystemLogItems(const ScanContext& context, const std::string& varLog);

// The system journal (this platform's /var/log/journal): one item for its archived files older
// than a week, which `journalctl --vacuum-time=7d` removes as one command of the administrator
// batch; the current files and the last week stay. Nothing on a test or demo tree
// (`isSystemRoot` false), without the command, or when nothing is that old.
std::optional<CleanItem> journalItem(const ScanContext& context, const std::string& journal, Date now,
                                     bool isSystemRoot);
inline const std::vector<std::string>& journalVacuumCommand() {
    static const std::vector<std::string> command = platform::SystemJournal::vacuumCommand(7);
    return command;
}

std::optional<CleanItem> item(const std::string& entry, const std::vector<LogFile>& files, const std::string& root,
                              const ScanContext& context);

}  // namespace sorvanto::LogFilesScanner
