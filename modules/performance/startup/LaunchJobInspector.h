#pragma once
// Reading launchd jobs: one property list into a job, launchd's answer about a job's state and a
// domain's switched-off jobs, the application a job belongs to, and the short status text of a
// launch row. Nothing here throws: what cannot be read answers nothing, unknown or empty.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/records/AppBackgroundService.h"

namespace sorvanto {

namespace LaunchJobInspector {

struct Job {
    std::string plistPath;
    std::string label;
    std::vector<std::string> arguments;
    std::optional<std::string> declaredProgram;
    // The declared program fully resolved, when it is an absolute path.
    std::optional<std::string> resolvedProgram;
    bool runAtLoad = false;
    bool keepAlive = false;

    bool operator==(const Job&) const = default;
};

enum class LoadState { running, loaded, notLoaded, unknown };
std::string toRaw(LoadState state);

struct OwningApplication {
    std::string path;
    // The job runs the application itself, not a helper inside it.
    bool launchesApplication = false;
};

// The service manager tool the queries run. The system has none here: the default is the
// stand-in installed beside our other tools (AppServiceStopper::launchctlToolPath); tests and the
// demo put another in place.
std::string launchctlPath();
void setLaunchctlPath(std::string path);

std::optional<Job> job(const std::string& plistPath);
// "print DOMAIN/LABEL" as the user, 5 s.
LoadState loadState(const std::string& domain, const std::string& label);
LoadState parseLoadState(int status, const std::string& output);
// "print-disabled DOMAIN" as the user, 5 s; empty on failure.
std::map<std::string, bool> disabledOverrides(const std::string& domain);
std::map<std::string, bool> parseDisabled(const std::string& output);
std::optional<OwningApplication> owningApplication(const Job& job);
std::string statusSummary(LoadState state, bool disabled, const Job& job, bool daemon);

// The text split at every kind of line end, empty lines dropped, each trimmed of blanks.
std::vector<std::string> lines(const std::string& text);

}  // namespace LaunchJobInspector

namespace LaunchServiceReader {

// The job at `plistPath` as the record the disabling, removal and stopping check against, or
// nothing when it cannot be handled safely: the list itself a link, not a dictionary, a bad
// label, "BundleProgram", no absolute program, a line feed or NUL, a program that exists but is
// no regular file. The program is recorded fully resolved; one that does not exist is accepted.
std::optional<AppBackgroundService> read(const std::string& plistPath, const std::set<std::string>& owners,
                                         const std::string& home);

}  // namespace LaunchServiceReader

}  // namespace sorvanto
