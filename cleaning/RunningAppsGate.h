#pragma once
// The running-apps gate: before an action that must not run while certain applications are
// open, `blocking` lists what of them runs, grouped per requirement, and `resolve` lets the user
// quit, force quit or skip each group in a sheet, then checks that nothing that was not skipped
// still runs. The system is reached through an injected Runtime and the sheet through an
// injected Presenter. The application's own process never counts.
//
// The gate holds no state. Every function may run on any thread; cancellation of the calling
// task arrives as concurrency::CancellationError.

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "cleaning/RunningAppGroup.h"
#include "cleaning/RunningAppsRequirement.h"
#include "cleaning/RunningProcess.h"

namespace sorvanto::RunningAppsGate {

// The live operations behind a default Runtime.
//
// Every process whose executable lies directly in X.app/Contents/MacOS/ is a running
// application of X, named after its Info.plist, else after the bundle. Throws CleanupPreflight
// unreadable ("Running process state") when the process table cannot be read.
std::vector<RunningProcess> runningApplications();
// Every process whose executable can be read, named after the executable, with the AppImage it
// runs from (platform/AppImages.h: its program in the image's mount, or the runtime serving
// that mount) where it runs from one. Throws
// CleanupPreflight unreadable ("Running process state") when the process table cannot be read
// or may have been cut short, and CancellationError.
std::vector<RunningProcess> runningProcesses();
// A polite quit (SIGTERM) or a forced one (SIGKILL) of one process of the user's that is still
// the process recorded; an application must still be running as an application. Never throws;
// false when nothing was sent.
bool terminate(const RunningProcess& process);
bool forceTerminate(const RunningProcess& process);
// The pid is alive and, when a start time is recorded, still carries it.
bool isRunning(const RunningProcess& process);
// This platform has no window-server probe of responsiveness: the answer is always unknown.
std::optional<bool> isResponding(const RunningProcess& process);

struct Runtime {
    std::function<std::vector<RunningProcess>()> applications = RunningAppsGate::runningApplications;
    std::function<std::vector<RunningProcess>()> processes = RunningAppsGate::runningProcesses;
    std::function<bool(const RunningProcess&)> terminate = RunningAppsGate::terminate;
    std::function<bool(const RunningProcess&)> forceTerminate = RunningAppsGate::forceTerminate;
    std::function<bool(const RunningProcess&)> isRunning = RunningAppsGate::isRunning;
    std::function<std::optional<bool>(const RunningProcess&)> isResponding = RunningAppsGate::isResponding;
};

// What a presenter is given.
struct Request {
    std::string title;
    std::string reason;                                // why the applications must be closed
    std::vector<RunningAppsRequirement> requirements;  // all of the call's, skipped or not
    std::vector<RunningAppGroup> groups;               // never empty

    bool operator==(const Request&) const = default;
};

namespace Decisions {
// The user closed the sheet to go on, leaving these requirement ids open.
struct Proceed {
    std::set<std::string> skipped;
    bool operator==(const Proceed&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
// The sheet could not be shown.
struct Unavailable {
    bool operator==(const Unavailable&) const = default;
};
}  // namespace Decisions

using Decision = std::variant<Decisions::Proceed, Decisions::Cancel, Decisions::Unavailable>;

struct Presenter {
    // Shows the sheet for the request and returns the user's decision.
    std::function<Decision(const Request&, const Runtime&)> present;
};

class Failure : public std::runtime_error {
public:
    enum class Kind { stillRunning, skipped };
    static Failure stillRunning(const std::string& name);
    static Failure skipped(const std::string& name);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    bool operator==(const Failure& other) const { return kind_ == other.kind_ && name_ == other.name_; }

private:
    Failure(Kind kind, std::string name, const std::string& description)
        : std::runtime_error(description), kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

// One group per requirement that has matching processes, in requirement order. Both listings
// are read, applications first, unless there is no requirement. A process is listed in the
// group of the first requirement that matches it only. A process run from an AppImage lies
// where its image lies, and a matched application run from an AppImage brings the image's other
// processes (the runtime serving its mount) into its group as plain processes: the group is
// gone only once all of them are, while quitting it addresses the application.
std::vector<RunningAppGroup> blocking(const std::vector<RunningAppsRequirement>& requirements, const Runtime& runtime);

// The ids of the requirements the user skipped; empty when nothing blocked (no sheet shown).
// Throws CancellationError for a cancelled task or a cancelled sheet, stillRunning naming the
// first group when the sheet was unavailable or a requirement that was not skipped still runs,
// and what blocking throws. Without a title the sheet's is "Quit Applications to Continue".
std::set<std::string> resolve(const std::vector<RunningAppsRequirement>& requirements,
                              const std::optional<std::string>& title, const std::string& reason,
                              const Presenter& presenter, const Runtime& runtime = Runtime{});

}  // namespace sorvanto::RunningAppsGate
