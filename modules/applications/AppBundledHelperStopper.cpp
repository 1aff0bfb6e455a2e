// Stopping the login helpers inside an application bundle.

#include "modules/applications/AppBundledHelperStopper.h"

#include <set>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "platform/Localization.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppBundledHelperStopper {

namespace {

using AppLoginServiceStopper::kNotLoaded;

[[noreturn]] void refuse() { throw AppActions::ActionError::installFailed(changedMessage()); }

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

std::string changedMessage() {
    return tr("A login helper inside the application changed. Scan again before removing or updating it.");
}

std::string notStoppedMessage() { return AppLoginServiceStopper::notStoppedMessage(); }

// Sorts what it finds into two kinds of failure: a field that names something else makes the job
// Foreign, which the caller leaves alone, while a malformed report throws. The identity fields
// come first, so another program's job is passed over before its UUID or pid is looked at.
JobState state(const std::string& output, const AppBundledLoginHelper& helper,
               const AppLoginServiceStopper::Executable& executable) {
    const auto fields = AppLoginServiceStopper::reportFields(output);
    if (!fields) refuse();
    // Returns a pointer into `fields`, or null for an absent key, which keeps a missing field
    // distinct from an empty one.
    const auto value = [&](const char* key) -> const std::string* {
        const auto found = fields->find(key);
        return found == fields->end() ? nullptr : &found->second;
    };
    const auto* manager = value("managed_by");
    if (!manager || *manager != AppLoginServiceStopper::kServiceManagement) return JobStates::Foreign{};
    const auto* program = value("program identifier");
    // The whole text must match: for the helper "com.example.helper" only "com.example.helper
    // (mode: 1)" is accepted, and any other mode is Foreign.
    if (!program || *program != helper.helperIdentifier + " (mode: 1)") return JobStates::Foreign{};
    const auto* parent = value("parent bundle identifier");
    if (!parent || *parent != helper.appIdentifier) return JobStates::Foreign{};
    const auto* uuidField = value("BTM uuid");
    // Upper case makes two reports that differ only in letter case yield the same job. A missing
    // field becomes empty text and faces the same validity check.
    const std::string uuid = upper(uuidField ? *uuidField : std::string());
    if (!platform::Uuid::isValid(uuid)) refuse();
    AppLoginServiceStopper::Job job{uuid, helper.helperIdentifier, helper.appIdentifier, std::nullopt};
    // A job without a pid is loaded but not running; it can still be Owned, with `pid` left empty.
    if (const auto* pidField = value("pid")) {
        job.pid = AppLoginServiceStopper::parsePid(*pidField);
        if (!job.pid) refuse();
        const auto path = executable(*job.pid);
        if (!path) refuse();
        // Both paths are resolved first, so the same file reached through a link still counts as
        // this helper.
        if (SafetyGuard::resolveFully(*path) != SafetyGuard::resolveFully(helper.executablePath)) {
            return JobStates::Foreign{};
        }
    }
    return JobStates::Owned{job};
}

void stop(const std::vector<AppBundledLoginHelper>& helpers, const AppLoginServiceStopper::Run& run,
          const AppLoginServiceStopper::Executable& executable, const AppLoginServiceStopper::Alive& alive,
          const AppLoginServiceStopper::Pause& wait) {
    for (const auto& helper : helpers) {
        concurrency::checkCancellation();
        AppBundledLoginHelpers::verifyUnchanged(helper);
        const std::string domain = "gui/" + std::to_string(helper.uid);
        const std::string target = domain + "/" + helper.helperIdentifier;
        // Asking for the domain first means that a later kNotLoaded can be read as a missing job
        // rather than a missing domain.
        if (run({"print", domain}).status != 0) refuse();

        const auto first = run({"print", target});
        if (first.status == kNotLoaded) continue;
        if (first.status != 0) refuse();
        const JobState firstState = state(first.output, helper, executable);
        // Points into `firstState`, which must stay unchanged until the polling below has
        // finished.
        const auto* owned = std::get_if<JobStates::Owned>(&firstState);
        if (!owned) continue;
        // Only the path of a running process can tell two copies apart, so without a pid there is
        // nothing to decide by.
        if (!owned->job.pid && helper.sharesIdentifierWithAnotherCopy) continue;

        // The files and the job are both checked again just before the stop. A job that has
        // vanished by now is refused, unlike at the first print, where it was simply skipped.
        AppBundledLoginHelpers::verifyUnchanged(helper);
        const auto second = run({"print", target});
        if (second.status != 0) refuse();
        if (state(second.output, helper, executable) != firstState) refuse();

        concurrency::checkCancellation();
        // The status of the bootout is not used; the polling decides whether the job is gone.
        run({"bootout", target});
        for (int attempt = 0;; ++attempt) {
            concurrency::checkCancellation();
            const auto polled = run({"print", target});
            // A process can outlive its job, so the label must be gone and the recorded process
            // must have ended. A job that had no pid needs only the first.
            if (polled.status == kNotLoaded && (!owned->job.pid || !alive(*owned->job.pid))) break;
            if (polled.status != 0 && polled.status != kNotLoaded) refuse();
            wait();
            // With a limit of 3, attempts 0, 1 and 2 each print and wait, and the throw follows
            // the third wait.
            if (attempt == AppLoginServiceStopper::kPollAttempts - 1) {
                throw AppActions::ActionError::installFailed(notStoppedMessage());
            }
        }
    }
}

void stopAll(const std::vector<AppLoginService>& registered, const std::vector<AppBundledLoginHelper>& bundled,
             const StopRegistered& stopRegistered, const StopBundled& stopBundled) {
    // If this throws, the bundled helpers are not touched.
    stopRegistered(registered);
    std::set<std::string> identifiers;
    for (const auto& service : registered) identifiers.insert(service.helperIdentifier);
    std::vector<AppBundledLoginHelper> remaining;
    for (const auto& helper : bundled) {
        // With "a" registered and "a" and "b" bundled, only "b" is passed on. The order of the
        // bundled list is kept.
        if (!identifiers.count(helper.helperIdentifier)) remaining.push_back(helper);
    }
    stopBundled(remaining);
}

}  // namespace sorvanto::AppBundledHelperStopper
