#pragma once
// Stops one launchd job of an application before its files are removed, reset or replaced. The
// stop is one shell script that proves, in the process that acts (root when an administrator is
// needed), that the job's property list, its program and the owning application of a privileged
// helper are what the scan saw, and that the loaded job still comes from that property list; only
// then does it boot the job out and wait for it to be gone. A job that is not loaded counts as
// stopped. Every value reaches the script as a positional parameter, never inside its text.

#include <string>
#include <vector>

#include "model/records/AppBackgroundService.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::AppServiceStopper {

// The service manager's command-line tool that stop commands run. This platform has no launchd,
// so the tool is our own stand-in (platform/tools/launchctl, installed by scripts/install): every
// job answers "not loaded" (status 113), and a stop whose checks pass counts as done. Callers pass
// this where the command would otherwise name the system's /bin/launchctl.
std::string launchctlToolPath();

// The perl command, to be followed by one path, that opens the path once for reading without
// following a link and without waiting (a FIFO put at the name after a type test would hold a
// plain open forever), proves on that descriptor that it is a regular file, makes it standard
// input with blocking reads, `@s` its stat, clears the environment, sets autoflush and then runs
// `then`: perl text without a single quote that ends by running the tool that reads standard
// input. Any failure ends it with status 1 before `then` runs.
std::string heldOpenCommand(const std::string& then);

// Shell functions for root-run scripts, shared with the privileged Trash command:
//   checked_digest PATH
//       sets `checked` to the lower-case SHA-256 of the regular file at PATH, read through one
//       descriptor that is proven to be the file PATH names (not a link); status 1 otherwise.
//   verify_helper_owner APP CODE_DIGEST [SEAL_DIGEST]
//       status 0 when APP is empty; otherwise 0 only when the application at APP passes the
//       strict, deep check of every architecture, its code-directory hash is CODE_DIGEST, and,
//       when SEAL_DIGEST is not empty, its Contents/_CodeSignature/CodeResources has that SHA-256.
// The text defines the functions and runs nothing; it ends with a line feed. checked_digest uses
// descriptor 4 while it runs and sets `held`; verify_helper_owner sets `owner_code`.
const std::string& helperOwnerCheck();

// A shell function of the stop script, over the print output of a loaded job:
//   loaded_job PRINT_OUTPUT LIST_PATH NORMALISED_LIST_PATH
//       status 0 only when the job's first "path = " line names LIST_PATH or NORMALISED_LIST_PATH
//       and its first "pid = " line, if any, is a whole number; sets `source` and `pid` (empty
//       when the job runs no process).
// The text defines the function and runs nothing; it ends with a line feed.
const std::string& loadedJobCheck();

// The stop script: helperOwnerCheck() and loadedJobCheck() followed by the checks and the stop,
// its values at $1 to ${11} as command() places them.
const std::string& stopScript();

// The 15-element argument vector "/bin/sh", "-c", stopScript(), "--", then $1 the launchctl
// path, $2 domain, $3 label, $4 property list path, $5 its digest, $6 the list's normalised path,
// $7 the program's digest, $8 the program path, $9 the helper proof's application path, ${10} its
// code-directory hash, ${11} its resource-envelope digest; an absent value is the empty string.
std::vector<std::string> command(const AppBackgroundService& service, const std::string& launchctlPath);

// Runs a vector from command(): true exactly when the script ended with status 0 (stopped, or
// not loaded). With `administrator`, as the only command of one administrator batch (a prompt of
// its own; `executor` replaces the system's prompt in tests): a cancelled batch throws
// CancellationError, a refused prompt the runner's RunError. Otherwise as the current user with
// a 10-second limit; a task cancelled meanwhile throws CancellationError.
bool execute(const std::vector<std::string>& argv, bool administrator, const PrivilegedRunner::Executor& executor = {});

}  // namespace sorvanto::AppServiceStopper
