// Cleaning one privacy item: removing its files, editing its browser's databases with one
// sqlite3 run each, rewriting Firefox's JSON files, or sending the user to the Full Disk Access
// settings. The browser is asked to quit first, and every single change is preceded by the
// change guard: cancellation, re-validation of the path against the plan made when cleaning
// started, and the running-application check.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/Browsers.h"
#include "cleaning/CleanupPerformer.h"
#include "cleaning/CleanupRunDecisions.h"
#include "cleaning/ProcessTable.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/privacy/PrivacyLog.h"
#include "modules/privacy/PrivacyMessages.h"
#include "modules/privacy/PrivacyScanner.h"
#include "permissions/Permissions.h"
#include "platform/AtomicFile.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/PathText.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace {

constexpr double kDatabaseRunLimit = 120;
constexpr const char* kVacuum = "\nVACUUM;";
constexpr const char* kCheckpoint = "\nPRAGMA wal_checkpoint(TRUNCATE);\n";

bool entryPresent(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool isDatabaseFile(const std::string& path) {
    const auto name = platform::PathText::lastComponent(path);
    return path.ends_with(".sqlite") || name == "History" || name == "Web Data";
}

// The database modes this build knows; the script of each is built here. The mode text never
// becomes SQL, so an action id cannot carry statements or the sqlite3 program's own commands.
bool isKnownDatabaseMode(const std::string& mode) {
    for (const char* known :
         {PrivacyScanner::kChromiumHistory, PrivacyScanner::kChromiumSearchQueries, PrivacyScanner::kChromiumDownloads,
          PrivacyScanner::kChromiumAutofill, PrivacyScanner::kChromiumAutofillLegacy, PrivacyScanner::kFirefoxHistory,
          PrivacyScanner::kFirefoxDownloads, PrivacyScanner::kFirefoxSearchQueries}) {
        if (mode == known) return true;
    }
    return false;
}

// A JSON file the item rewrites: refused when it is itself a link or a folder.
void requirePlainFile(const std::string& path) {
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path) || FileWalker::isDirectory(path)) {
        throw PrivacyMessages::unsupportedFormat();
    }
}

// The process that holds a browser profile's lock while no known application runs it (a
// browser unpacked into a folder of its own): the browser's application for the quit sheet.
std::optional<RunningProcess> holderProcess(pid_t pid, const std::string& name, const std::string& bundleID) {
    auto executable = ProcessTable::executablePath(pid);
    const auto info = ProcessTable::info(pid);
    if (!executable || !info) return std::nullopt;
    RunningProcess process;
    process.pid = pid;
    process.startTime = info->startTime;
    process.name = name;
    process.bundleIdentifier = bundleID;
    process.executablePath = std::move(*executable);
    process.isApplication = true;
    process.isOwnedByUser = ProcessTable::isOwnedBy(*info, ::getuid());
    return process;
}

// The gate lists the holder among the applications, by the browser's identifier, while it is
// still that process, so that the sheet asks to quit it alone (not every process of its
// program); it is quit as the plain process it is.
void presentAsApplication(RunningAppsGate::Runtime& gate, const RunningProcess& holder) {
    const auto applications = gate.applications;
    gate.applications = [applications, holder] {
        auto listed = applications ? applications() : std::vector<RunningProcess>{};
        if (ProcessTable::isSameProcess(holder.pid, holder.startTime)) listed.push_back(holder);
        return listed;
    };
    const auto asProcess = [holder](const std::function<bool(const RunningProcess&)>& signal) {
        return [signal, holder](const RunningProcess& process) {
            if (process.pid != holder.pid || process.startTime != holder.startTime) return signal(process);
            RunningProcess plain = process;
            plain.isApplication = false;
            return signal(plain);
        };
    };
    gate.terminate = asProcess(gate.terminate);
    gate.forceTerminate = asProcess(gate.forceTerminate);
}

struct FileEdit {
    std::string path;
    std::string original;
    std::string cleaned;
};

class Cleaning {
public:
    Cleaning(const CleanItem& item, std::string bundleID, std::string mode, const PerformOptions& options,
             const CleanupPreflight::Runtime& runtime, const PrivacyScanner::CleanServices& services,
             CleanupPreflight::Plan plan)
        : item_(item),
          bundleID_(std::move(bundleID)),
          mode_(std::move(mode)),
          options_(options),
          runtime_(runtime),
          services_(services),
          plan_(std::move(plan)) {}

    // Who has the item's profile open, by the profile's own lock. Only that process is this
    // item's browser: the same browser running another profile, or in another home, holds
    // another lock and is neither asked to quit nor waited for.
    std::optional<platform::BrowserProfileLock::Holder> profileHolder() const {
        return CleanupPreflight::detail::profileHolder(item_, options_, runtime_);
    }

    void quitGate() const {
        const auto holder = profileHolder();
        // The user answers once per browser and run: a browser left open keeps all of its items
        // (those of its other profiles too) for the rest of the run, and one asked to quit is not
        // asked again. A browser still running after it was asked and waited for fails one item;
        // its later items are left as the skipped ones are, with the same reason.
        auto* decisions = CleanupPerformer::runDecisions();
        const std::string skippedKey = "privacy.skipped:" + bundleID_;
        const std::string askedKey = "privacy.asked:" + bundleID_;
        const std::string failedKey = "privacy.failed:" + bundleID_;
        if (decisions && decisions->count(skippedKey)) {
            throw RunningAppsGate::Failure::skipped(decisions->at(skippedKey));
        }
        if (decisions && decisions->count(failedKey)) {
            throw RunningAppsGate::Failure::skipped(decisions->at(failedKey));
        }
        if (!holder) return;
        const auto found = holderApplications(*holder);
        const std::string name = browserName(found);
        const auto stillRunning = [&] {
            if (decisions) (*decisions)[failedKey] = name;
            return RunningAppsGate::Failure::stillRunning(name);
        };
        RunningAppsRequirement requirement;
        requirement.id = bundleID_;
        requirement.name = name;
        requirement.bundleIdentifiers = {bundleID_};
        for (const auto& application : found) {
            if (application.path) requirement.bundlePaths.insert(*application.path);
        }
        requirement.includesNestedProcesses = false;
        RunningAppsGate::Runtime gate = services_.gate;
        // Without a process here to quit, only the browser itself can let go of it.
        if (!holder->pid) throw stillRunning();
        listOnlyTheHolder(gate, *holder->pid, requirement.bundlePaths);

        // Asked already and quit, yet running: it may still be ending. No second sheet.
        if (decisions && decisions->count(askedKey)) {
            if (!waitUntilQuit(requirement, gate)) throw stillRunning();
            return;
        }
        if (found.empty()) {
            const auto process = holderProcess(*holder->pid, name, bundleID_);
            if (!process) throw stillRunning();
            presentAsApplication(gate, *process);
        }
        // What the sheet answered: a quit is waited for, a sheet that could not be shown is not.
        auto answered = std::make_shared<std::optional<RunningAppsGate::Decision>>();
        RunningAppsGate::Presenter presenter;
        presenter.present = [shown = services_.presenter, answered](const RunningAppsGate::Request& request,
                                                                    const RunningAppsGate::Runtime& runtime) {
            *answered = shown.present ? shown.present(request, runtime)
                                      : RunningAppsGate::Decision{RunningAppsGate::Decisions::Unavailable{}};
            return **answered;
        };
        if (decisions) (*decisions)[askedKey] = name;
        std::set<std::string> skipped;
        try {
            skipped = RunningAppsGate::resolve(
                {requirement}, std::nullopt,
                name + tr(" has to be closed while its data is cleaned. It can reopen its windows afterwards."),
                presenter, gate);
        } catch (const RunningAppsGate::Failure& failure) {
            // The sheet saw the browser go, yet something of it was still there right after.
            const bool quit = *answered && std::holds_alternative<RunningAppsGate::Decisions::Proceed>(**answered);
            if (failure.kind() != RunningAppsGate::Failure::Kind::stillRunning || !quit) {
                if (failure.kind() == RunningAppsGate::Failure::Kind::stillRunning) throw stillRunning();
                throw;
            }
        }
        if (skipped.count(bundleID_)) {
            if (decisions) (*decisions)[skippedKey] = name;
            throw RunningAppsGate::Failure::skipped(name);
        }
        // Quit: its last processes and its profile's lock may outlive the application itself.
        if (!waitUntilQuit(requirement, gate)) throw stillRunning();
    }

    // The running applications of this browser that are the process holding the profile.
    std::vector<CleanupPreflight::RunningApplication> holderApplications(
        const platform::BrowserProfileLock::Holder& holder) const {
        std::vector<CleanupPreflight::RunningApplication> found;
        if (!holder.pid) return found;
        for (const auto& application : runtime_.applications()) {
            if (application.bundleID == bundleID_ && application.processIdentifier == holder.pid) {
                found.push_back(application);
            }
        }
        return found;
    }

    std::string browserName(const std::vector<CleanupPreflight::RunningApplication>& found) const {
        if (!found.empty() && found.front().name) return *found.front().name;
        if (const auto known = platform::Browsers::forBundleID(bundleID_)) return known->name;
        return bundleID_;
    }

    // The gate lists, of this browser, the holder alone: the sheet names it, and the wait ends
    // when it is gone, whatever other instances of the same program run.
    void listOnlyTheHolder(RunningAppsGate::Runtime& gate, pid_t holder, const std::set<std::string>& paths) const {
        const auto applications = gate.applications;
        gate.applications = [applications, holder, paths, bundleID = bundleID_] {
            auto listed = applications ? applications() : std::vector<RunningProcess>{};
            std::erase_if(listed, [&](const RunningProcess& process) {
                return process.pid != holder && (process.bundleIdentifier == bundleID ||
                                                 (process.bundlePath && paths.count(*process.bundlePath)));
            });
            return listed;
        };
    }

    // Whether the browser still has the profile open: its lock is held, or the process that
    // held it is still listed.
    bool browserRuns(const RunningAppsRequirement& requirement, const RunningAppsGate::Runtime& gate) const {
        if (profileHolder()) return true;
        return !RunningAppsGate::blocking({requirement}, gate).empty();
    }

    // Waits, within the bound, until nothing of the browser runs, saying so in the run's
    // progress; false when it still runs then.
    bool waitUntilQuit(const RunningAppsRequirement& requirement, const RunningAppsGate::Runtime& gate) const {
        const concurrency::Clock& clock = services_.clock ? *services_.clock : concurrency::SystemClock::shared();
        const auto deadline = clock.now() + services_.quitWait;
        bool told = false;
        for (;;) {
            concurrency::checkCancellation();
            if (!browserRuns(requirement, gate)) {
                // The run's line names the item being cleaned again.
                if (told) CleanupPerformer::reportDetail(item_.name);
                return true;
            }
            if (clock.now() >= deadline) {
                logging::info(logging::privacy, "{} still runs after waiting for it to quit", requirement.name);
                return false;
            }
            if (!told) {
                CleanupPerformer::reportDetail(localizedText("Waiting for %@ to quit…", {requirement.name}));
                told = true;
            }
            if (services_.pause) services_.pause();
        }
    }

    void changeGuard(const std::string& path) const {
        concurrency::checkCancellation();
        plan_.revalidate(path, options_, true);
        CleanupPreflight::requireApplicationsStopped(item_, {}, options_, runtime_);
        // A browser that opened the profile since the quit gate (another profile of it may run).
        if (const auto holder = profileHolder()) {
            throw CleanupPreflight::Failure::activeApplication(browserName(
                holder->pid ? holderApplications(*holder) : std::vector<CleanupPreflight::RunningApplication>{}));
        }
    }

    std::int64_t removeFiles() const {
        std::int64_t total = 0;
        for (const auto& path : item_.paths) {
            if (!entryPresent(path)) continue;
            changeGuard(path);
            const std::int64_t bytes = options_.alwaysTrash ? 0 : PrivacyScanner::measure(path);
            concurrency::checkCancellation();
            CleanupPerformer::remove(path, options_.alwaysTrash ? DeletionMode::trash : DeletionMode::delete_,
                                     options_.home);
            total += bytes;
        }
        return total;
    }

    std::int64_t rewriteLogins() const {
        std::vector<FileEdit> edits;
        std::map<std::string, std::string> databases;
        for (const auto& path : item_.paths) {
            if (!entryPresent(path)) continue;
            const auto name = platform::PathText::lastComponent(path);
            // The database's log and journal: sqlite3 folds them in and removes them itself.
            if (name == "logins.db-wal" || name == "logins.db-shm" || name == "logins.db-journal") continue;
            if (name == "logins.db") {
                plan_.revalidate(path, options_, true);
                databases[path] = PrivacyScanner::firefoxLoginsSQL(path, services_.inspect);
                continue;
            }
            if (name != "logins.json" && name != "logins-backup.json") throw PrivacyMessages::unsupportedFormat();
            requirePlainFile(path);
            auto original = PrivacyScanner::readBrowserJSON(path);
            auto cleaned = PrivacyScanner::firefoxPasswordsJSON(original);
            edits.push_back({path, std::move(original), std::move(cleaned)});
        }
        for (const auto& edit : edits) write(edit);
        for (const auto& [path, script] : databases) {
            changeGuard(path);
            runScript(path, script);
        }
        return 0;
    }

    std::int64_t editDatabases() const {
        const bool firefoxHistory = mode_ == PrivacyScanner::kFirefoxHistory;
        const bool firefoxDownloads = mode_ == PrivacyScanner::kFirefoxDownloads;
        std::map<std::string, std::string> prepared;
        std::vector<FileEdit> edits;
        if (firefoxHistory || firefoxDownloads) {
            for (const auto& path : item_.paths) {
                if (!entryPresent(path)) continue;
                plan_.revalidate(path, options_, true);
                if (platform::PathText::lastComponent(path) == "downloads.json") {
                    if (!firefoxDownloads) throw PrivacyMessages::unsupportedFormat();
                    requirePlainFile(path);
                    auto original = PrivacyScanner::readBrowserJSON(path);
                    auto cleaned = PrivacyScanner::firefoxDownloadsJSON(original);
                    edits.push_back({path, std::move(original), std::move(cleaned)});
                } else if (path.ends_with(".sqlite")) {
                    prepared[path] = PrivacyScanner::firefoxHistorySQL(path, firefoxDownloads, services_.inspect);
                } else {
                    throw PrivacyMessages::unsupportedFormat();
                }
            }
        }
        for (const auto& path : item_.paths) {
            if (!isDatabaseFile(path)) continue;
            changeGuard(path);
            if (!entryPresent(path)) continue;
            std::string script;
            if (firefoxHistory || firefoxDownloads) {
                const auto found = prepared.find(path);
                if (found == prepared.end()) throw PrivacyMessages::unsupportedFormat();
                script = found->second;
            } else if (mode_ == PrivacyScanner::kChromiumHistory) {
                script = PrivacyScanner::chromiumHistorySQL(path, false, services_.inspect);
            } else if (mode_ == PrivacyScanner::kChromiumDownloads) {
                script = PrivacyScanner::chromiumHistorySQL(path, true, services_.inspect);
            } else if (mode_ == PrivacyScanner::kChromiumSearchQueries) {
                script =
                    PrivacyScanner::searchQueriesSQL(path, "keyword_search_terms", std::nullopt, services_.inspect);
            } else if (mode_ == PrivacyScanner::kFirefoxSearchQueries) {
                script = PrivacyScanner::searchQueriesSQL(path, "moz_formhistory", "fieldname = 'searchbar-history'",
                                                          services_.inspect);
            } else {
                script = PrivacyScanner::searchQueriesSQL(path, "autofill", std::nullopt, services_.inspect);
            }
            changeGuard(path);
            runScript(path, script);
        }
        for (const auto& edit : edits) write(edit);
        return 0;
    }

private:
    void write(const FileEdit& edit) const {
        changeGuard(edit.path);
        if (PrivacyScanner::readBrowserJSON(edit.path) != edit.original) {
            throw CleanupPreflight::Failure::changed(edit.path);
        }
        // Created owner-only: the rewritten logins never exist under their name with wider bits.
        services_.writeFile(edit.path, edit.cleaned, 0600);
    }

    // One sqlite3 process: the script (which commits), a line that proves the commit happened,
    // then the maintenance tail. The script reaches sqlite3 on its standard input and the path as
    // one argument; no shell is involved. A failing VACUUM or checkpoint after the commit leaves
    // the rows deleted and the database sound, so the edit counts as done.
    //
    // The database is outside input: in safe mode a trigger or view of a hostile schema cannot
    // reach the program's functions that run commands or touch files (edit(), writefile(), ...).
    // Safe mode refuses VACUUM too (it attaches a scratch database), so that one statement runs
    // after the nonce only our input knows, with schema functions untrusted for the whole run.
    void runScript(const std::string& path, const std::string& script) const {
        const std::string marker = "sorvanto-committed-" + platform::Uuid::make();
        const std::string nonce = platform::Uuid::make();
        const std::string input = script + "\nSELECT '" + marker + "';\n.nonce " + nonce + kVacuum + kCheckpoint;
        const auto result =
            services_.runWithInput(platform::SystemTools::sqlite(),
                                   {"-init", platform::SystemPaths::nullDevice(), "-safe", "-nonce", nonce, "-cmd",
                                    ".dbconfig trusted_schema off", "-batch", "-bail", path},
                                   input, kDatabaseRunLimit);
        if (result.status == 0) return;
        bool committed = false;
        std::size_t start = 0;
        while (start <= result.output.size() && !committed) {
            const auto end = result.output.find('\n', start);
            const auto line = result.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
            committed = line == marker;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!committed) throw PrivacyMessages::updateFailed();
    }

    const CleanItem& item_;
    std::string bundleID_;
    std::string mode_;
    const PerformOptions& options_;
    const CleanupPreflight::Runtime& runtime_;
    const PrivacyScanner::CleanServices& services_;
    CleanupPreflight::Plan plan_;
};

}  // namespace

PrivacyScanner::CleanServices PrivacyScanner::CleanServices::live(RunningAppsGate::Presenter presenter) {
    CleanServices services;
    services.presenter = std::move(presenter);
    services.openLink = Permissions::openLink;
    services.writeFile = [](const std::string& path, const std::string& bytes, mode_t mode) {
        platform::AtomicFile::write(path, bytes, mode);
    };
    return services;
}

std::int64_t PrivacyScanner::clean(const CleanItem& item, const std::string& bundleID, const std::string& mode,
                                   const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                                   const CleanServices& services) {
    concurrency::checkCancellation();
    if (mode.starts_with("synced:")) {
        throw AppActions::ActionError::installFailed(
            item.selectionReason ? *item.selectionReason : tr("This data is synced with an account and was kept."));
    }
    if (mode == kFullDiskAccessSettings) {
        if (options.dryRun) return 0;
        if (!Permissions::canOpenLink(Permissions::kFullDiskAccessSettingsLink)) {
            throw AppActions::ActionError::installFailed(
                Permissions::settingsLinkNote(Permissions::kFullDiskAccessSettingsLink) +
                tr(" Nothing was changed for \u201c") + item.name + tr("\u201d."));
        }
        if (services.openLink) services.openLink(Permissions::kFullDiskAccessSettingsLink);
        throw AppActions::ActionError::installFailed(
            tr("System extensions keep Full Disk Access until it is turned off in Settings > Privacy & "
               "Security > Full Disk Access. It is open now: turn off \u201c") +
            item.name + tr("\u201d there."));
    }
    const bool database = mode.starts_with("sql:");
    if (database && !isKnownDatabaseMode(mode)) {
        throw AppActions::ActionError::installFailed(tr("This privacy action is not supported. Nothing was changed."));
    }
    const bool logins = mode == kFirefoxPasswords;
    auto plan = CleanupPreflight::capture(item, options, database || logins);
    if (options.dryRun) return 0;

    CleanServices effective = services;
    if (!effective.writeFile) {
        effective.writeFile = [](const std::string& path, const std::string& bytes, mode_t fileMode) {
            platform::AtomicFile::write(path, bytes, fileMode);
        };
    }
    const Cleaning cleaning(item, bundleID, mode, options, runtime, effective, std::move(plan));
    cleaning.quitGate();
    if (logins) return cleaning.rewriteLogins();
    if (database) return cleaning.editDatabases();
    return cleaning.removeFiles();
}

}  // namespace sorvanto
