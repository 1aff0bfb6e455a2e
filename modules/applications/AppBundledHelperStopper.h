#pragma once
// Stops the login helpers found inside an application bundle before the application is removed,
// reset or updated, as the user in the user's graphical domain. A helper's job is stopped only
// when launchd's own description proves it is the service-managed login item of exactly this
// helper of exactly this application, and only when that description does not change between two
// reads; a job of that label that belongs to something else is left alone.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "model/records/AppBundledLoginHelper.h"
#include "model/records/AppLoginService.h"
#include "modules/applications/AppLoginServiceStopper.h"

namespace sorvanto::AppBundledHelperStopper {

namespace JobStates {
// launchd runs this helper as a login item of this application.
struct Owned {
    AppLoginServiceStopper::Job job;
    bool operator==(const Owned&) const = default;
};
// The loaded job with this label is not provably this helper.
struct Foreign {
    bool operator==(const Foreign&) const = default;
};
}  // namespace JobStates
using JobState = std::variant<JobStates::Owned, JobStates::Foreign>;

// The refusals.
std::string changedMessage();
std::string notStoppedMessage();

// What the tool's print of the helper's job says about it. Throws AppActions::ActionError
// (installFailed, changedMessage()) for a repeated key, a "BTM uuid" that is not a UUID, a pid
// that is not a positive 32-bit number or whose executable cannot be found.
JobState state(const std::string& output, const AppBundledLoginHelper& helper,
               const AppLoginServiceStopper::Executable& executable);

// Stops the helpers one after another in order. A helper whose job is not loaded or is foreign
// is left alone, and so is an owned job without a process when another installed copy shares the
// identifier (the job may be the other copy's). Throws AppActions::ActionError (installFailed)
// with changedMessage() for every refusal, notStoppedMessage() when the job or its process is
// still there after the last poll, and CancellationError.
void stop(const std::vector<AppBundledLoginHelper>& helpers,
          const AppLoginServiceStopper::Run& run = AppLoginServiceStopper::execute,
          const AppLoginServiceStopper::Executable& executable = AppLoginServiceStopper::processPath,
          const AppLoginServiceStopper::Alive& alive = AppLoginServiceStopper::processAlive,
          const AppLoginServiceStopper::Pause& wait = AppLoginServiceStopper::pause);

using StopRegistered = std::function<void(const std::vector<AppLoginService>&)>;
using StopBundled = std::function<void(const std::vector<AppBundledLoginHelper>&)>;

// Stops the registered login-item services first, then the helpers inside the bundle that are
// not also registered (by identifier), so that each job is stopped once.
void stopAll(
    const std::vector<AppLoginService>& registered, const std::vector<AppBundledLoginHelper>& bundled,
    const StopRegistered& stopRegistered =
        [](const std::vector<AppLoginService>& services) { AppLoginServiceStopper::stop(services); },
    const StopBundled& stopBundled = [](const std::vector<AppBundledLoginHelper>& helpers) { stop(helpers); });

}  // namespace sorvanto::AppBundledHelperStopper
