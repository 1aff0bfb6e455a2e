/*
 * Compacts Mail's message index with SQLite's VACUUM and reports how much disk space that gave
 * back. A run captures a plan of the item, gets Mail to quit with the user's consent, then checks
 * each path again just before its database is rebuilt. Sizes are taken before and after over the
 * database and its side files. Cancellation is polled between steps, while waiting for Mail and
 * inside the VACUUM itself. The quit prompt is the only state shared between runs and has its own
 * mutex.
 */
#include "modules/performance/MailMaintenance.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::MailMaintenance {

namespace {

using platform::codesign::PropertyList;

constexpr const char* kIndexSuffix = "/MailData/Envelope Index";
constexpr std::size_t kPersistenceInfoLimit = 1 << 20;

// Uses lstat, so a link counts as existing whether or not its target does.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t footprint(const std::vector<std::string>& paths) {
    std::int64_t total = 0;
    for (const auto& path : paths) total += storageSize(path);
    return total;
}

// Lives for one VACUUM; the progress handler's context.
struct VacuumWatch {
    const concurrency::Clock* clock = nullptr;
    concurrency::Clock::time_point deadline;
};

// SQLite calls this during the VACUUM, on the thread that runs it; a nonzero result makes the
// statement end with SQLITE_INTERRUPT.
int interruptWhenDue(void* context) {
    if (context == nullptr) return 0;
    const auto* watch = static_cast<const VacuumWatch*>(context);
    return concurrency::isCancelled() || watch->clock->now() >= watch->deadline ? 1 : 0;
}

std::mutex& promptMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or replace this only while holding promptMutex.
std::function<bool(const QuitQuestion&)>& installedPrompt() {
    static std::function<bool(const QuitQuestion&)> prompt;
    return prompt;
}

std::vector<RunningProcess> runningMail() {
    std::vector<RunningProcess> mail;
    for (auto& process : RunningAppsGate::runningApplications()) {
        if (process.bundleIdentifier == std::string(kMailBundleID)) mail.push_back(std::move(process));
    }
    return mail;
}

}  // namespace

MailError MailError::databaseUnavailable(const std::string& message) {
    return MailError(Kind::databaseUnavailable, message,
                     tr("Mail's message index could not be opened: ") + message + tr(". Is Full Disk Access enabled?"));
}

MailError MailError::vacuumFailed(const std::string& message) {
    return MailError(Kind::vacuumFailed, message, tr("Mail's message index could not be optimized: ") + message);
}

// For a quit that was not confirmed. A Mail that was asked to quit and did not end in time is
// reported as ActionError::stillRunning instead.
MailError MailError::mailStillOpen() {
    return MailError(Kind::mailStillOpen, {}, tr("Mail is still open. Quit Mail, then run Speed Up Mail again."));
}

MailError MailError::timedOut() {
    return MailError(
        Kind::timedOut, {},
        tr("Optimizing Mail's message index took too long and was stopped. The index was left unchanged."));
}

Environment Environment::live() {
    Environment environment;
    environment.isMailRunning = [] { return !runningMail().empty(); };
    environment.confirmQuit = askToQuitMail;
    environment.quitMail = MailMaintenance::quitMail;
    environment.preflight = CleanupPreflight::Runtime{};
    environment.vacuumTimeout = 600;
    return environment;
}

// Accepts "V" and a positive decimal number with an optional plus sign: "V10" gives 10 and "V+9"
// gives 9, while "V", "V+", "V0" and "V2x" give nothing.
std::optional<std::int64_t> versionNumber(std::string_view name) {
    if (name.size() < 2 || name.front() != 'V') return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::int64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so the number never overflows. After 922337203685477580 a
        // final 7 just fits in 64 bits, and an 8 is refused.
        if (number > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number <= 0) return std::nullopt;
    return number;
}

// Prefers the version folder that Mail's own record names, and otherwise takes the
// highest-numbered folder that has an index.
std::optional<std::string> envelopeIndex(const std::string& home) {
    const std::string mail = home + "/Library/Mail";
    if (const auto list = platform::PropertyListFile::read(mail + "/PersistenceInfo.plist", kPersistenceInfoLimit)) {
        if (PropertyList::isDictionary(list->root())) {
            const auto name = PropertyList::string(PropertyList::item(list->root(), "LastUsedVersionDirectoryName"));
            // The name comes from a file and becomes part of a path. Since only "V", a plus sign
            // and digits pass, it cannot contain a slash or lead to another folder.
            if (name && versionNumber(*name)) {
                const std::string candidate = mail + "/" + *name + kIndexSuffix;
                if (exists(candidate)) return candidate;
            }
        }
    }
    std::optional<std::pair<std::int64_t, std::string>> best;
    for (const auto& child : FileWalker::children(mail)) {
        const auto number = versionNumber(lastComponent(child));
        if (!number) continue;
        const std::string candidate = child + kIndexSuffix;
        if (!exists(candidate)) continue;
        // Compared as numbers, so V10 wins over V9, which text order would reverse. Equal numbers,
        // such as V9 and V09, keep the one listed first.
        if (!best || *number > best->first) best = std::make_pair(*number, candidate);
    }
    if (!best) return std::nullopt;
    return best->second;
}

std::int64_t storageSize(const std::string& path) {
    // A database in write-ahead mode keeps recent pages in its "-wal" file and the index of
    // those pages in "-shm"; both go when the compacted database is checkpointed and closed.
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) total += FileWalker::allocatedSize(path + suffix);
    return total;
}

std::int64_t speedUp(const CleanItem& item, const PerformOptions& options, const Environment& environment) {
    concurrency::checkCancellation();
    // A dry run ends here, before the user is asked anything or Mail is closed.
    if (options.dryRun) return 0;
    CleanItem planned = item;
    planned.allowedRoot = options.home + "/Library/Mail";
    // Captured before the quit prompt, which can stay open for long; each path is later
    // revalidated against this plan.
    const CleanupPreflight::Plan plan = CleanupPreflight::capture(planned, options, /*resolveLeaf=*/true);

    if (environment.isMailRunning()) {
        if (!environment.confirmQuit()) throw MailError::mailStillOpen();
        // The user may have cancelled the run while the prompt was open, and Mail should then be
        // left running.
        concurrency::checkCancellation();
        if (!environment.quitMail(30)) {
            // Waiting ends early when the run is cancelled; that is the run's cancellation, not a
            // Mail that refused to quit.
            concurrency::checkCancellation();
            throw AppActions::ActionError::stillRunning("Mail");
        }
    }
    if (item.paths.empty()) return 0;

    const std::int64_t before = footprint(item.paths);
    // Each path gets the full time limit. If one fails, the exception ends the run: indexes
    // already compacted stay so, but their savings are not returned.
    for (const auto& path : item.paths) {
        concurrency::checkCancellation();
        plan.revalidate(path, options, /*inspectDescendants=*/true);
        // Repeated for each path because Mail can be opened again while an earlier index is being
        // rebuilt.
        CleanupPreflight::requireApplicationsStopped(planned, {kMailBundleID}, options, environment.preflight);
        vacuum(path, environment.vacuumTimeout);
    }
    const std::int64_t after = footprint(item.paths);
    // A rebuilt index can take as much space as before or more, which counts as nothing freed.
    return before > after ? before - after : 0;
}

void vacuum(const std::string& path, double seconds, const concurrency::Clock& clock) {
    sqlite3* db = nullptr;
    // Read-write without create, so an index deleted since the scan is not made anew; a link in
    // its place is refused.
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (opened != SQLITE_OK || db == nullptr) {
        // SQLite usually hands back a connection even when opening fails. It holds the error text,
        // so the text is copied before the close, and it must still be closed.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "SQLite error " + std::to_string(opened);
        sqlite3_close(db);
        throw MailError::databaseUnavailable(message);
    }
    // In milliseconds: a lock held by another process is waited on for up to five seconds before
    // the VACUUM fails as busy.
    sqlite3_busy_timeout(db, 5000);
    VacuumWatch watch;
    watch.clock = &clock;
    // A negative limit counts as zero, so the first progress check already interrupts the work.
    const auto limit = std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
    watch.deadline = clock.now() + std::chrono::duration_cast<concurrency::Clock::time_point::duration>(limit);
    // The check runs about every 20,000 steps of SQLite's virtual machine. The handler keeps a
    // pointer to watch, which must outlive the statement.
    sqlite3_progress_handler(db, 20000, interruptWhenDue, &watch);
    char* raw = nullptr;
    const int result = sqlite3_exec(db, "VACUUM;", nullptr, nullptr, &raw);
    // Copied here because the next calls free the buffer and close the connection that own the
    // text.
    const std::string message = raw != nullptr ? raw : sqlite3_errmsg(db);
    sqlite3_free(raw);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_close(db);
    if (result == SQLITE_OK) return;
    // Both reasons to interrupt give the same code. Cancellation is tested first, so it wins when
    // the deadline has passed as well. SQLite rolls an interrupted VACUUM back, leaving the
    // database's content as it was.
    if (result == SQLITE_INTERRUPT) {
        if (concurrency::isCancelled()) throw concurrency::CancellationError();
        throw MailError::timedOut();
    }
    throw MailError::vacuumFailed(message);
}

QuitQuestion quitQuestion() {
    return {tr("Quit Mail to speed it up?"),
            tr("Mail has to be closed while its message index is rebuilt. You can open it again as soon as the task "
               "is done."),
            tr("Quit Mail"), tr("Cancel")};
}

void setQuitPrompt(std::function<bool(const QuitQuestion&)> prompt) {
    std::lock_guard lock(promptMutex());
    installedPrompt() = std::move(prompt);
}

bool askToQuitMail() {
    std::function<bool(const QuitQuestion&)> prompt;
    {
        std::lock_guard lock(promptMutex());
        // Copied so that the prompt runs without the lock: a question left open does not block
        // setQuitPrompt, and the prompt may itself call it.
        prompt = installedPrompt();
    }
    // With no prompt installed the answer is no, so speedUp never closes Mail unasked.
    return prompt ? prompt(quitQuestion()) : false;
}

// Asks the Mail processes running now to end and polls until they have. One started later is not
// in this list and is not waited for.
bool quitMail(double timeout) {
    const auto mail = runningMail();
    if (mail.empty()) return true;
    for (const auto& process : mail) RunningAppsGate::terminate(process);
    const auto allEnded = [&] {
        for (const auto& process : mail) {
            if (RunningAppsGate::isRunning(process)) return false;
        }
        return true;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(timeout < 0 ? 0 : timeout));
    while (std::chrono::steady_clock::now() < deadline) {
        if (allEnded()) return true;
        concurrency::sleepFor(std::chrono::milliseconds(250));
        // False here can mean a cancelled run as well as a Mail that stayed open; speedUp checks
        // for cancellation to tell them apart.
        if (concurrency::isCancelled()) return false;
    }
    // Catches a Mail that ended during the last sleep, and is the only check made when the timeout
    // is zero.
    return allEnded();
}

}  // namespace sorvanto::MailMaintenance
