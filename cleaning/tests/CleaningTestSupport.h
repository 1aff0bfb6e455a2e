#pragma once
// Shared pieces of the cleaning tests: real processes started from fake application bundles,
// and running a guarded command's argument vector.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

// A process started from an argument vector in a process group of its own; the whole group is
// killed and the process reaped when the object goes.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A process running a copy of /bin/sleep placed at `executable` (parents created; an existing
// file there is run as it is), so that the kernel reports that path as its executable. Killed and reaped when the
// object goes.
class SleepingProcess {
public:
    explicit SleepingProcess(const std::string& executable);
    ~SleepingProcess();
    SleepingProcess(const SleepingProcess&) = delete;
    SleepingProcess& operator=(const SleepingProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the process to end and returns the signal that ended it (0 for a normal exit).
    int waitForSignal();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// An application bundle with a real sleeping executable at Contents/MacOS/<name>, bundle id and
// name in its Info.plist; returns the bundle path.
std::string sleepingApp(const FakeMac& mac, const std::string& folder, const std::string& name,
                        const std::string& bundleID, const std::string& extraPlist = {});

struct CommandResult {
    int status = -1;  // exit status; -1 when killed or not started
};

// Runs an argument vector (no shell in between) and waits for it.
CommandResult runArgv(const std::vector<std::string>& argv);

// A wrapped command that writes each of its arguments, NUL-terminated, into `outputFile`.
std::vector<std::string> recordingCommand(const std::string& outputFile, const std::vector<std::string>& arguments);
// The arguments recordingCommand wrote; nothing when it did not run.
std::optional<std::vector<std::string>> recordedArguments(const std::string& outputFile);

// A bundle identifier used by no other test of this process: the application lookup remembers
// its answers for the whole process, also across repeated runs of a test.
std::string uniqueBundleID(const std::string& base);

// Options of a run in the fake Mac's home folder.
PerformOptions optionsFor(const FakeMac& mac);

// A removal item for the paths.
CleanItem removalItem(const std::vector<std::string>& paths, const std::string& name = "Item");

}  // namespace sorvanto::testsupport
