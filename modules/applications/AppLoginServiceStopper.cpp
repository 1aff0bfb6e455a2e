// Stopping the login-item services of an application, as the user.
//
// The job is named by the user's graphical domain and the helper's identifier; launchd's own
// report of it must show the registration the scan proved (service-managed, the helper's
// identifier in the mode of a login item, the application as parent, the registration UUID),
// and a process it reports must run the scanned executable. The report is read twice around a
// second check of the bundles, and the two reads must agree, so a helper restarted or replaced
// meanwhile is refused rather than stopped.

#include "modules/applications/AppLoginServiceStopper.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLoginServices.h"
#include "modules/applications/AppServiceStopper.h"
#include "platform/Localization.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/ProcessFiles.h"

namespace sorvanto::AppLoginServiceStopper {

namespace {

constexpr double kTimeLimit = 10;

[[noreturn]] void refuse() { throw AppActions::ActionError::installFailed(changedMessage()); }

// Changes ASCII letters only, independent of the locale, which is enough to compare the
// hexadecimal digits of a UUID without regard to case.
std::string upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// For user 501 this gives "gui/501"; stop appends "/" and the helper's identifier to address one
// job.
std::string domainOf(const AppLoginService& service) { return "gui/" + std::to_string(service.uid); }

// A job without a pid passes, since there is no process to compare. Otherwise both paths are
// resolved through their links first, so two spellings of the same file count as equal, while a
// process whose path cannot be read is refused.
void requireExecutes(const Job& job, const AppLoginService& service, const Executable& executable) {
    if (!job.pid) return;
    const auto path = executable(*job.pid);
    if (!path || SafetyGuard::resolveFully(*path) != SafetyGuard::resolveFully(service.executablePath)) refuse();
}

}  // namespace

std::string changedMessage() {
    return tr("A login helper's ownership or registration changed. Scan again before removing the application.");
}

std::string notStoppedMessage() { return tr("A login helper could not be stopped. The application was kept."); }

CommandRunner::Result execute(const std::vector<std::string>& arguments) {
    return CommandRunner::run(AppServiceStopper::launchctlToolPath(), arguments, kTimeLimit);
}

bool processAlive(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void pause() {
    // The cancellation check follows the sleep so that a wait cut short by a cancellation ends in
    // the error rather than in another poll.
    concurrency::sleepFor(kPollInterval);
    concurrency::checkCancellation();
}

std::optional<std::string> processPath(std::int32_t pid) {
    return platform::ProcessFiles::executable(static_cast<pid_t>(pid));
}

std::optional<std::map<std::string, std::string>> reportFields(const std::string& output) {
    static const char* const kKeys[] = {"managed_by", "program identifier", "parent bundle identifier", "BTM uuid",
                                        "pid"};
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // The bound includes the size itself: text that ends in a newline yields one last empty line,
    // which the length test below drops, and start then passes the end.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        // A second tab marks a line of a nested block, whose keys may repeat the names looked for
        // here without describing the job itself.
        if (line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
        // In a tab followed by "pid = 501" the separator is found at index 4, so the key is the 3
        // characters from index 1 and the value starts at index 7.
        const auto separator = line.find(" = ", 1);
        if (separator == std::string_view::npos) continue;
        const std::string key(line.substr(1, separator - 1));
        bool known = false;
        for (const char* candidate : kKeys) known = known || key == candidate;
        if (!known) continue;
        // emplace keeps the first value and reports the repeat; a report with two values for one
        // key is ambiguous, so it is given up as a whole and job refuses it.
        if (!fields.emplace(key, std::string(line.substr(separator + 3))).second) return std::nullopt;
    }
    return fields;
}

std::optional<std::int32_t> parsePid(const std::string& text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.empty() || (text[0] == '+')) return std::nullopt;
    // Trailing text such as in "12a" leaves end short of last, a number too large for 32 bits sets
    // the error, and a negative one parses but fails the lower bound.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || value < 1) return std::nullopt;
    return value;
}

Job job(const std::string& output, const AppLoginService& service) {
    const auto fields = reportFields(output);
    if (!fields) refuse();
    const auto value = [&](const char* key) -> const std::string* {
        const auto found = fields->find(key);
        return found == fields->end() ? nullptr : &found->second;
    };
    const auto* manager = value("managed_by");
    if (!manager || *manager != kServiceManagement) refuse();
    const auto* program = value("program identifier");
    // For a helper "com.example.helper" the report must read exactly "com.example.helper (mode:
    // 1)"; another mode is refused even when the identifier matches.
    if (!program || *program != service.helperIdentifier + " (mode: 1)") refuse();
    const auto* parent = value("parent bundle identifier");
    if (!parent || *parent != service.appIdentifier) refuse();
    const auto* uuid = value("BTM uuid");
    if (!uuid || upper(*uuid) != upper(service.registrationUUID)) refuse();
    // The identity fields are taken from the service, not from the report, so a UUID printed in
    // another letter case does not make two reads differ. Two jobs accepted for one service can
    // therefore differ only in their pid.
    Job result{service.registrationUUID, service.helperIdentifier, service.appIdentifier, std::nullopt};
    if (const auto* pid = value("pid")) {
        result.pid = parsePid(*pid);
        // A missing pid means that no process is reported, but one that is present and unreadable
        // is refused, since treating it as absent would skip the check of the executable.
        if (!result.pid) refuse();
    }
    return result;
}

void stop(const std::vector<AppLoginService>& services, const Run& run, const Executable& executable,
          const Alive& alive, const Pause& wait) {
    for (const auto& service : services) {
        concurrency::checkCancellation();
        AppLoginServices::verifyUnchanged(service);
        const std::string domain = domainOf(service);
        const std::string target = domain + "/" + service.helperIdentifier;
        // The domain must answer before the job is asked for, so that a "not loaded" status below
        // speaks about the job and not about a domain that cannot be reached.
        if (run({"print", domain}).status != 0) refuse();

        const auto first = run({"print", target});
        if (first.status == kNotLoaded) continue;
        if (first.status != 0) refuse();
        const Job firstJob = job(first.output, service);
        requireExecutes(firstJob, service, executable);

        // The bundles are checked again between the two reads, so a helper exchanged after the
        // first check is noticed before anything is stopped.
        AppLoginServices::verifyUnchanged(service);
        const auto second = run({"print", target});
        if (second.status != 0) refuse();
        const Job secondJob = job(second.output, service);
        // In effect this compares pids: a helper that was restarted, started or ended between the
        // reads is refused.
        if (secondJob != firstJob) refuse();
        requireExecutes(secondJob, service, executable);

        concurrency::checkCancellation();
        // The status of this command is not looked at; the polls below decide whether the job is
        // gone.
        run({"bootout", target});
        // The attempts run from 0 to 19; with the default pause that is 20 waits of 250 ms, about
        // 5 seconds besides the commands themselves, before the stopper gives up.
        for (int attempt = 0;; ++attempt) {
            concurrency::checkCancellation();
            const auto state = run({"print", target});
            // Both must hold, because launchd may already have dropped the job while its process
            // is still shutting down and using the bundle's files. That case and a job still
            // loaded go on to the next poll.
            if (state.status == kNotLoaded && (!firstJob.pid || !alive(*firstJob.pid))) break;
            if (state.status != 0 && state.status != kNotLoaded) refuse();
            wait();
            if (attempt == kPollAttempts - 1) throw AppActions::ActionError::installFailed(notStoppedMessage());
        }
    }
}

}  // namespace sorvanto::AppLoginServiceStopper
