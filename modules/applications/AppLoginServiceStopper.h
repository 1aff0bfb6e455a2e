#pragma once
// Stops the login-item services an application registered with the system's service management
// before the application is removed or replaced. Nothing runs as administrator: the services
// live in the user's own graphical domain. Before it touches a job, the stopper proves twice
// that the helper bundle and executable still match the scan, that launchd still reports the
// job as the registered, service-managed one, and that its process runs the scanned executable.
// A job that is not loaded counts as already stopped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/records/AppLoginService.h"
#include "platform/CommandRunner.h"

namespace sorvanto::AppLoginServiceStopper {

// What launchd reports about one helper job.
struct Job {
    std::string uuid;        // the service's registration UUID, as stored in its record
    std::string identifier;  // the helper's identifier
    std::string parent;      // the application's identifier
    std::optional<std::int32_t> pid;

    bool operator==(const Job&) const = default;
};

// Runs the service manager's tool with the given arguments.
using Run = std::function<CommandRunner::Result(const std::vector<std::string>& arguments)>;
// The executable path of a process, or nothing.
using Executable = std::function<std::optional<std::string>(std::int32_t pid)>;
// Whether a process still exists.
using Alive = std::function<bool(std::int32_t pid)>;
// Waits between two polls of a job that is going away; throws CancellationError when the task
// is cancelled meanwhile.
using Pause = std::function<void()>;

// The exit status of the tool's "print" for a target that is not loaded.
inline constexpr int kNotLoaded = 113;
// How many times a job that was booted out is polled, and how long the stopper waits between.
inline constexpr int kPollAttempts = 20;
inline constexpr std::chrono::milliseconds kPollInterval{250};

// The two refusals.
std::string changedMessage();
std::string notStoppedMessage();

// The live operations: the service manager's tool (the stand-in, AppServiceStopper's
// launchctlToolPath) with a 10-second limit; the process's executable; a signal-0 probe (a
// process that cannot be signalled for lack of permission counts as alive); a 0.25-second wait
// that ends early on cancellation.
CommandRunner::Result execute(const std::vector<std::string>& arguments);
bool processAlive(std::int32_t pid);
void pause();

// The executable path of a process, read from the system (/proc/PID/exe); nothing when it cannot
// be read.
std::optional<std::string> processPath(std::int32_t pid);

// The report fields the stoppers read ("managed_by", "program identifier", "parent bundle
// identifier", "BTM uuid", "pid") from the lines of a print indented by exactly one tab: the key
// is the text between the tab and the first " = ", the value the rest of the line, neither
// trimmed; other lines and keys are ignored. Nothing when one of the five keys occurs twice.
std::optional<std::map<std::string, std::string>> reportFields(const std::string& output);

// The value of the manager that owns service-managed login items.
inline constexpr const char* kServiceManagement = "com.apple.xpc.ServiceManagement";

// A pid as launchd prints it: a decimal 32-bit number of at least 1.
std::optional<std::int32_t> parsePid(const std::string& text);

// Parses the tool's print of one job and checks it against the service: the five keys
// "managed_by", "program identifier", "parent bundle identifier", "BTM uuid" and "pid" from lines
// indented by exactly one tab, none repeated; the job must be service-managed, run the helper
// (" (mode: 1)"), belong to the application and carry its registration (letter case ignored); a
// pid must be a positive 32-bit number. Throws AppActions::ActionError (installFailed,
// changedMessage()) otherwise.
Job job(const std::string& output, const AppLoginService& service);

// Stops each service in order, one at a time; see the class comment. Throws
// AppActions::ActionError (installFailed) with changedMessage() for every mismatch and every
// unexpected status, notStoppedMessage() for a job still there after the last poll, the errors
// of the services' re-checks, and CancellationError. Services already stopped stay stopped.
void stop(const std::vector<AppLoginService>& services, const Run& run = execute,
          const Executable& executable = processPath, const Alive& alive = processAlive, const Pause& wait = pause);

}  // namespace sorvanto::AppLoginServiceStopper
