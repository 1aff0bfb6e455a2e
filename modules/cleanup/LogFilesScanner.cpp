/*
 * Finds log files that can go and turns them into cleanup items, usually one for each file or
 * folder directly below a log folder. The common path lists a folder's children, drops links and
 * ignored entries, collects LogFile records with walkEntry or filesBelow, and lets item build the
 * result, or nothing when no file is left. The searches differ in what they accept: size and age,
 * a rotated name, or a log name. The journal is the exception, as its item carries a command
 * instead of paths. A cancelled search stops early and returns what it has.
 */
#include "modules/cleanup/LogFilesScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "permissions/ProtectedLocations.h"
#include "platform/FileFlags.h"
#include "platform/PathText.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::LogFilesScanner {

namespace {

// Compared with <= against the logical size: a log of exactly 10240 bytes stays, one of 10241 can
// go.
constexpr std::int64_t kSmallLogBytes = 10240;
// One of these flag bits is enough for walkEntry to pass over a file.
constexpr std::uint32_t kLockMask = 0xE0006;

// Collects the regular files below entry that are large enough, not ignored and not locked.
// Cancellation, a blocked folder and a folder with nothing to take all give an empty list, which
// item turns into no item.
std::vector<LogFile> walkEntry(const std::string& entry, const ScanContext& context, Date now, bool crashRule) {
    std::vector<LogFile> files;
    if (concurrency::isCancelled() || ProtectedLocations::blocksListing(entry)) return files;
    const bool diagnostic = crashRule && CleanupSupport::lastComponent(entry) == "DiagnosticReports";
    FileWalker::walk(entry, false, [&](const FileWalker::Entry& visited) {
        if (visited.isDirectory) {
            // The entry itself is exempt here because blocksListing was asked above and the
            // callers have already checked it against the ignore list.
            if (visited.level > 0 &&
                (ProtectedLocations::blocksListing(visited.path) || context.ignoreList.contains(visited.path))) {
                return FileWalker::Decision::skipDescendants;
            }
            return FileWalker::Decision::proceed;
        }
        if (!visited.isRegularFile) return FileWalker::Decision::proceed;
        const std::string name = CleanupSupport::lastComponent(visited.path);
        if (name == ".DS_Store" || visited.logicalSize <= kSmallLogBytes) return FileWalker::Decision::proceed;
        if (context.ignoreList.contains(visited.path)) return FileWalker::Decision::proceed;
        if (!CleanupSupport::linkStatus(visited.path)) return FileWalker::Decision::proceed;
        if (CleanupSupport::flags(visited.path) & kLockMask) return FileWalker::Decision::proceed;
        if (diagnostic) {
            // Crash reports ending in ".ips" stay for a day: one changed 23 hours ago is passed
            // over, one changed 25 hours ago is taken. Other files in the folder have no age
            // limit.
            const auto dot = name.rfind('.');
            const bool ips = dot != std::string::npos && name.substr(dot + 1) == "ips";
            if (ips && std::chrono::duration<double>(now - visited.modified).count() < 86400.0) {
                return FileWalker::Decision::proceed;
            }
        }
        // The logical size decided whether the file counts, but the allocated size is recorded, as
        // it is the space the file takes on disk.
        files.push_back({visited.path, visited.allocatedSize, visited.modified});
        return FileWalker::Decision::proceed;
    });
    return files;
}

}  // namespace

// Names that sandboxLogItems and desktopLogItems pass over, so the application's own logs are not
// offered there.
const std::set<std::string>& ownLogFolders() {
    static const std::set<std::string> names = {"Sorvanto"};
    return names;
}
// These three sets come from SystemHelperPolicy, so the scan and the helper's rules share one list
// and cannot drift apart.
const std::set<std::string>& liveSystemLogs() { return SystemHelperPolicy::liveSystemLogs(); }
const std::set<std::string>& periodicSystemLogs() { return SystemHelperPolicy::periodicSystemLogs(); }
const std::set<std::string>& archivedSystemLogFolders() { return SystemHelperPolicy::archivedSystemLogFolders(); }

// True when the name ends in a compression suffix or in a dot and digits: "app.log.1" and
// "system.log.0.gz" match, "app.log" does not. Nothing asks for "log" in the name, so "data.2"
// matches too and callers must limit where they look.
bool isRotatedName(const std::string& name) {
    static const std::regex pattern("\\.(gz|bz2|xz|zip|[0-9]+)$");
    return std::regex_search(name, pattern);
}

// Builds one item for entry from the files found in it. The paths are the files and not the
// folder, so the folder itself stays and programs can go on logging into it.
std::optional<CleanItem> item(const std::string& entry, const std::vector<LogFile>& files, const std::string& root,
                              const ScanContext& context) {
    if (files.empty()) return std::nullopt;
    const auto access = CleanupSupport::WriteAccess::current();
    bool deletable = true;
    // One file the user cannot delete makes the whole item need an administrator, and it is then
    // not selected by default.
    for (const auto& file : files) {
        if (!access.isDeletable(file.path)) {
            deletable = false;
            break;
        }
    }
    CleanItem made;
    made.id = "logs:" + entry;
    made.name = CleanupSupport::lastComponent(entry);
    std::string detail = CleanupSupport::displayPath(entry, context.home);
    if (FileWalker::isDirectory(entry)) {
        detail +=
            files.size() == 1 ? tr(" \u00B7 1 file") : CleanupSupport::withCount(tr(" \u00B7 %1 files"), files.size());
    }
    made.detail = detail;
    for (const auto& file : files) {
        made.paths.push_back(file.path);
        made.size += file.allocated;
        // Ends as the newest change among the files, so the item looks as recent as its latest
        // log.
        if (!made.date || file.modified > *made.date) made.date = file.modified;
    }
    // Gives the paths an order that does not depend on how the folder was walked.
    std::sort(made.paths.begin(), made.paths.end());
    made.icon = ItemIcons::File{entry};
    made.action = ItemActions::Remove{DeletionMode::delete_};
    made.selectedByDefault = deletable;
    made.requiresAdmin = !deletable;
    made.allowedRoot = root;
    made.tags = {"logs"};
    made.selectionReason =
        deletable ? tr("Selected because these log files are only records of past activity. The folders stay so apps "
                       "can keep logging.")
                  : tr("Only an administrator can remove these logs. Select them to include them; you'll be asked for "
                       "your password once.");
    return made;
}

// Makes one item for each child of folder that has files to remove. The owners are stored as the
// bundle identifiers of the applications tied to the logs, and namePrefix, when given, is put
// before the name, as in "Mail · app.log".
std::vector<CleanItem> topLevelItems(const std::string& folder, const ScanContext& context, Date now,
                                     const std::set<std::string>& skipNames, bool skipRestricted,
                                     const std::set<std::string>& owners,
                                     const std::optional<std::string>& namePrefix) {
    std::vector<CleanItem> items;
    for (const auto& child : FileWalker::children(folder)) {
        if (concurrency::isCancelled()) break;
        if (skipNames.count(CleanupSupport::lastComponent(child)) || context.ignoreList.contains(child)) continue;
        const auto status = CleanupSupport::linkStatus(child);
        if (status && S_ISLNK(status->st_mode)) continue;
        // Only some callers ask for this: systemLogs passes true for the library logs,
        // sandboxLogItems passes false.
        if (skipRestricted && status && (CleanupSupport::flags(child) & FileFlags::kSystemRestricted)) continue;
        auto made = item(child, walkEntry(child, context, now, true), folder, context);
        if (!made) continue;
        if (namePrefix) made->name = *namePrefix + " \u00B7 " + made->name;
        made->runningApplicationBundleIDs = owners;
        items.push_back(std::move(*made));
    }
    return items;
}

// Searches the log folder inside each application container. The container's folder name serves as
// a bundle identifier, which links its logs to an installed application.
std::vector<CleanItem> sandboxLogItems(const ScanContext& context, const std::vector<InstalledApp>& apps, Date now) {
    std::vector<CleanItem> items;
    for (const auto& container : FileWalker::children(context.home + "/Library/Containers")) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(container);
        if (SystemJunkScanner::excludedCacheNames().count(name)) continue;
        if (context.ignoreList.contains(container)) continue;
        const auto status = CleanupSupport::linkStatus(container);
        if (status && S_ISLNK(status->st_mode)) continue;
        const std::string logs = container + "/Data/Library/Logs";
        if (!FileWalker::isDirectory(logs) || SafetyGuard::resolveFully(logs) != SafetyGuard::normalize(logs)) continue;
        // A link on the way below the container ("Data", "Library") leads somewhere else.
        if (SafetyGuard::resolveFully(logs) != SafetyGuard::resolveFully(container) + "/Data/Library/Logs") continue;
        const auto owner = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& app) {
            return app.bundleID == name || app.relatedBundleIDs.count(name);
        });
        // The container's name is always an owner, even when no installed application matches. A
        // match adds its main and related identifiers, so the item knows the whole family, and
        // shows the application's name instead of the identifier.
        std::set<std::string> owners{name};
        std::string prefix = name;
        if (owner != apps.end()) {
            owners.insert(owner->relatedBundleIDs.begin(), owner->relatedBundleIDs.end());
            owners.insert(owner->bundleID);
            prefix = owner->name;
        }
        auto found = topLevelItems(logs, context, now, ownLogFolders(), false, owners, prefix);
        items.insert(items.end(), found.begin(), found.end());
    }
    return items;
}

// Login records are matched by whole name or by name and dot: "wtmp" and "wtmp.1" match, "wtmpx"
// does not. Without this test "wtmp.1" would pass as an ordinary rotated log in
// rotatedSystemLogItems.
bool isLoginRecordName(const std::string& name) {
    for (const char* record : {"wtmp", "btmp", "lastlog", "faillog"}) {
        const std::size_t length = std::char_traits<char>::length(record);
        // A name shorter than the record already fails the comparison, so name[length] is read
        // only when that character exists.
        if (name.compare(0, length, record) == 0 && (name.size() == length || name[length] == '.')) return true;
    }
    return false;
}

namespace {

// The ".log" must end the name or be followed by a dot: "app.log" and "app.log.2" count,
// "app.logic" does not.
bool isLogName(const std::string& name) {
    const auto dot = name.find(".log");
    return dot != std::string::npos && (dot + 4 == name.size() || name[dot + 4] == '.');
}

// The files below `entry` (the entry itself when it is a file) that `wanted` takes, skipping
// folders the user ignores; links are never followed.
std::vector<LogFile> filesBelow(const std::string& entry, const ScanContext& context, int maxLevel,
                                const std::function<bool(const FileWalker::Entry&)>& wanted) {
    std::vector<LogFile> files;
    if (concurrency::isCancelled() || ProtectedLocations::blocksListing(entry)) return files;
    FileWalker::walk(entry, false, [&](const FileWalker::Entry& visited) {
        if (visited.isDirectory) {
            // Folders deeper than maxLevel are not entered, which bounds the search however deep
            // the tree goes.
            if (visited.level > maxLevel) return FileWalker::Decision::skipDescendants;
            if (visited.level > 0 && context.ignoreList.contains(visited.path))
                return FileWalker::Decision::skipDescendants;
            return FileWalker::Decision::proceed;
        }
        if (!visited.isRegularFile || context.ignoreList.contains(visited.path)) return FileWalker::Decision::proceed;
        if (wanted(visited)) files.push_back({visited.path, visited.allocatedSize, visited.modified});
        return FileWalker::Decision::proceed;
    });
    return files;
}

// Looks at the entry itself, so a link to a folder gives false, as does a missing path.
bool isFolderEntry(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

}  // namespace

// Covers three places with a rule for each: program logs in the state home, old X session error
// logs in the home folder, and old X server logs in the data home.
std::vector<CleanItem> desktopLogItems(const ScanContext& context, const platform::BaseFolders& folders, Date now) {
    std::vector<CleanItem> items;
    // A program keeps writing its log in the state home while it runs: a log with a rotated name
    // is written no more, any other one is left to its program until a day has passed since its
    // last change.
    const auto stillWritten = [&](const FileWalker::Entry& file, const std::string& fileName) {
        // A change time in the future gives a negative age and so also counts as still written.
        return !isRotatedName(fileName) && std::chrono::duration<double>(now - file.modified).count() < 86'400.0;
    };
    // Adds nothing when the list is empty, so the searches below need no check of their own.
    auto add = [&](const std::string& entry, const std::string& root, std::vector<LogFile> files) {
        if (auto made = item(entry, files, root, context)) items.push_back(std::move(*made));
    };
    // The state home also keeps histories and session state: only what is named as a log goes.
    if (isFolderEntry(folders.state)) {
        for (const auto& child : FileWalker::children(folders.state)) {
            if (concurrency::isCancelled()) break;
            const std::string name = CleanupSupport::lastComponent(child);
            if (ownLogFolders().count(name) || name == "sorvanto" || context.ignoreList.contains(child)) continue;
            const auto status = CleanupSupport::linkStatus(child);
            if (!status || S_ISLNK(status->st_mode)) continue;
            add(child, folders.state, filesBelow(child, context, 4, [&](const FileWalker::Entry& file) {
                    if (file.logicalSize <= kSmallLogBytes) return false;
                    const std::string fileName = CleanupSupport::lastComponent(file.path);
                    if (stillWritten(file, fileName)) return false;
                    // "log" alone is the name several programs give their one log file here.
                    if (isLogName(fileName) || fileName == "log") return true;
                    const std::string folder =
                        CleanupSupport::lastComponent(platform::PathText::deletingLastComponent(file.path));
                    // A file in a "log" or "logs" folder counts whatever its name. The level test
                    // leaves out a file lying directly in the state home, whose parent is the
                    // state home itself and says nothing about the file.
                    return file.level > 0 && (folder == "log" || folder == "logs");
                }));
        }
    }
    // X session error logs: the live one belongs to the running session.
    for (const auto& child : FileWalker::children(context.home)) {
        const std::string name = CleanupSupport::lastComponent(child);
        // Takes names that begin with ".xsession-errors" and go on, such as
        // ".xsession-errors.old". Neither the size limit nor the one-day rule applies to them.
        if (name.rfind(".xsession-errors", 0) != 0 || name == ".xsession-errors") continue;
        if (context.ignoreList.contains(child)) continue;
        const auto status = CleanupSupport::linkStatus(child);
        if (!status || !S_ISREG(status->st_mode)) continue;
        // st_blocks counts units of 512 bytes, so 8 blocks give 4096. This matches the allocated
        // size that the walked files report.
        add(child, context.home,
            {{child, static_cast<std::int64_t>(status->st_blocks) * 512,
              CleanupSupport::wholeSeconds(status->st_mtime)}});
    }
    const std::string xorg = folders.data + "/xorg";
    if (isFolderEntry(xorg)) {
        add(xorg, folders.data, filesBelow(xorg, context, 0, [](const FileWalker::Entry& file) {
                const std::string fileName = CleanupSupport::lastComponent(file.path);
                // The length test keeps the subtraction from wrapping below zero on short names.
                // "Xorg.0.log.old" and "Xorg.0.log.1" are taken, while "Xorg.0.log" stays because
                // the server may be writing it.
                const bool old = fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".old") == 0;
                return isLogName(fileName) && (old || isRotatedName(fileName));
            }));
    }
    return items;
}

// Offers only files with a rotated name, so "syslog.1" can go and "syslog" stays. Neither size nor
// age matters here.
std::vector<CleanItem> rotatedSystemLogItems(const ScanContext& context, const std::string& varLog) {
    std::vector<CleanItem> items;
    if (!isFolderEntry(varLog)) return items;
    for (const auto& child : FileWalker::children(varLog)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(child);
        // The journal is trimmed by its own service, never file by file.
        if (name == "journal" || isLoginRecordName(name) || context.ignoreList.contains(child)) continue;
        const auto status = CleanupSupport::linkStatus(child);
        if (!status || S_ISLNK(status->st_mode)) continue;
        auto files = filesBelow(child, context, 1, [](const FileWalker::Entry& file) {
            const std::string fileName = CleanupSupport::lastComponent(file.path);
            // Login records are tested again for files inside subfolders, as the check on the
            // child's name does not reach them.
            return !isLoginRecordName(fileName) && isRotatedName(fileName);
        });
        if (auto made = item(child, files, varLog, context)) items.push_back(std::move(*made));
    }
    return items;
}

// Offers the journal as one item that runs a command. The files are walked only to learn whether
// something is old enough and to give a size and date.
std::optional<CleanItem> journalItem(const ScanContext& context, const std::string& journal, Date now,
                                     bool isSystemRoot) {
    // No item is made when the command's program cannot be executed here. The command must not be
    // empty, since front() reads its first element.
    if (!isSystemRoot || ::access(journalVacuumCommand().front().c_str(), X_OK) != 0) return std::nullopt;
    if (context.ignoreList.contains(journal) || !isFolderEntry(journal)) return std::nullopt;
    // Archived journal files carry "@" in their names; the active ones are written now.
    const auto files = filesBelow(journal, context, 1, [&](const FileWalker::Entry& file) {
        const std::string name = CleanupSupport::lastComponent(file.path);
        // A name needs "@" and one of two endings, of 8 and 9 characters. The size test leaves at
        // least 9 characters, so neither subtraction can wrap.
        const bool archived = name.find('@') != std::string::npos &&
                              (name.size() > 8 && (name.compare(name.size() - 8, 8, ".journal") == 0 ||
                                                   name.compare(name.size() - 9, 9, ".journal~") == 0));
        // More than seven days means over 604800 seconds; a file changed exactly a week ago does
        // not count yet.
        return archived && std::chrono::duration<double>(now - file.modified).count() > 7 * 86'400.0;
    });
    if (files.empty()) return std::nullopt;
    CleanItem made;
    made.id = "journal:" + journal;
    made.name = tr("System Journal");
    made.detail = journal;
    for (const auto& file : files) {
        made.size += file.allocated;
        if (!made.date || file.modified > *made.date) made.date = file.modified;
    }
    made.icon = ItemIcons::Symbol{"doc.text.fill"};
    made.action = ItemActions::Command{journalVacuumCommand(), true};
    made.selectedByDefault = false;
    made.requiresAdmin = true;
    made.tags = {"logs"};
    made.selectionReason =
        tr("Not selected automatically. Journal entries older than a week are removed; the last week stays. Only an "
           "administrator can remove them; you'll be asked for your password once.");
    return made;
}

// Joins the items of the library logs with chosen entries of varLog, then moves what the helper
// accepts from administrator to helper removal. That step must come after the items are built,
// because it reads their requiresAdmin and paths.
CleanGroup systemLogs(const ScanContext& context, const std::string& libraryLogs, const std::string& varLog, Date now,
                      bool helperEnabled, const SystemHelperPolicy::Roots& roots) {
    auto items = topLevelItems(libraryLogs, context, now, {}, true, {}, std::nullopt);
    for (const auto& child : FileWalker::children(varLog)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(child);
        if (liveSystemLogs().count(name) || context.ignoreList.contains(child)) continue;
        const auto status = CleanupSupport::linkStatus(child);
        if (status && (CleanupSupport::flags(child) & FileFlags::kSystemRestricted)) continue;
        const bool regular = status && S_ISREG(status->st_mode);
        const bool realFolder = status && S_ISDIR(status->st_mode);
        // Takes a plain file with a rotated or periodic name, or a real folder from the archive
        // list. A link is neither, and an entry whose status cannot be read fails both tests.
        if (!((regular && (isRotatedName(name) || periodicSystemLogs().count(name))) ||
              (archivedSystemLogFolders().count(name) && realFolder))) {
            continue;
        }
        // The crash report rule is off, but the size limit in walkEntry still holds, so a rotated
        // log of 10240 bytes or less is not offered.
        auto made = item(child, walkEntry(child, context, now, false), varLog, context);
        if (made) items.push_back(std::move(*made));
    }
    if (helperEnabled) {
        for (auto& made : items) {
            if (!made.requiresAdmin) continue;
            // The policy must accept every path as a log file; one other answer leaves the whole
            // item with the administrator. An item without paths cannot slip through, as item
            // makes none from an empty list.
            const bool allAccepted = std::all_of(made.paths.begin(), made.paths.end(), [&](const std::string& path) {
                const auto evaluation =
                    SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::removal, roots);
                const auto* target = std::get_if<SystemHelperPolicy::Target>(&evaluation);
                return target && *target == SystemHelperPolicy::Target::logFile;
            });
            if (!allAccepted) continue;
            // The item no longer asks for a password, so it is selected by default and its reason
            // is replaced to match. The tag marks it as work for the helper.
            made.requiresAdmin = false;
            made.selectedByDefault = true;
            made.tags.insert("system-helper");
            made.selectionReason =
                tr("Selected because these log files are only records of past activity. Sorvanto's "
                   "helper removes them without asking for your password.");
        }
    }
    CleanGroup group;
    group.id = "systemLogs";
    group.title = tr("System Log Files");
    group.icon = ItemIcons::Symbol{"doc.text.fill"};
    group.items = sortedBySize(std::move(items));
    return group;
}

}  // namespace sorvanto::LogFilesScanner
