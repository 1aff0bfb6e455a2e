#pragma once
// The local snapshots of this computer's file systems, as the two tools that keep them here list
// them: snapper (one configuration per snapshotted subvolume) and Timeshift. Each tool is run at
// its fixed path, never looked up through PATH, and read through its own listing command; a
// snapshot is removed through the same tool, as root. Both listings are outside input: a row is
// kept only when its configuration name, number or snapshot name has the strict form the tool
// itself gives them, because those values end up as arguments of a command run as root.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/Dates.h"

namespace sorvanto::platform::LocalSnapshots {

enum class Tool { snapper, timeshift };

struct Snapshot {
    Tool tool = Tool::snapper;
    // snapper's configuration name ("root"); empty for Timeshift.
    std::string config;
    // snapper's snapshot number in decimal, or Timeshift's snapshot name ("2026-12-18_04-10-00").
    std::string id;
    std::optional<Date> date;
    // The space only this snapshot holds, where the tool tells it (snapper with quota).
    std::optional<std::int64_t> size;
    std::string description;

    bool operator==(const Snapshot&) const = default;
};

struct Listing {
    // The tools installed here, in the order above.
    std::vector<Tool> installed;
    std::vector<Snapshot> snapshots;
    // One line per failed listing of an installed tool, in the tool's own words ("snapper: ..."),
    // and the tool of each line, in the same order.
    std::vector<std::string> failures;
    std::vector<Tool> failedTools;

    bool operator==(const Listing&) const = default;
};

// Why an account's listing failed, read from the tool's own words.
enum class Refusal {
    // snapper lets only root and the accounts its configuration allows (ALLOW_USERS,
    // ALLOW_GROUPS) list a configuration's snapshots.
    notAllowed,
    // snapper's service on the system bus could not be reached (no system bus, or no service).
    noService,
    // Timeshift lists snapshots only for an administrator.
    administratorOnly,
    other,
};
Refusal refusal(Tool tool, std::string_view failure);

// Runs a program with arguments and a time limit (CommandRunner::run in the live form).
using Runner = std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)>;

// The fixed path of a tool's program.
const std::string& program(Tool tool);
// "snapper" or "Timeshift".
std::string name(Tool tool);
// The tools whose program is installed.
std::vector<Tool> installed();

// Lists every snapshot of the installed tools through `runner`: snapper's configurations, then
// each one's snapshots (the current state, number 0, is no snapshot); then Timeshift's. An
// account asks snapper through its service on the system bus; root (`asRoot`) reads the
// configurations itself, which needs no bus. Never throws.
Listing list(const std::vector<Tool>& tools, const Runner& runner, bool asRoot);
// The installed tools, run as the live command runner, as this process's account.
Listing list();

// Outside-input readers, exposed for tests. Rows of an unexpected form are skipped.
std::vector<std::string> parseSnapperConfigs(std::string_view json);
std::vector<Snapshot> parseSnapperList(std::string_view json, const std::string& config);
std::vector<Snapshot> parseTimeshiftList(std::string_view text);

// A snapper configuration name as snapper itself accepts one: letters, digits and "_-.", not
// starting with "-" or ".", at most 64 characters.
bool isConfigName(std::string_view text);
// A snapper snapshot number: 1 to 999999999 (0 is the current state, never a snapshot).
bool isSnapperNumber(std::string_view text);
// Timeshift's snapshot name: YYYY-MM-DD_HH-MM-SS.
bool isTimeshiftName(std::string_view text);
// Whether a snapshot's names are of the strict form that may reach a root command.
bool isValid(const Snapshot& snapshot);
// The commands below run as root and so read snapper's configurations directly, without a bus.
// The command, to run as root, that removes the snapshot through its own tool; none when the
// snapshot fails isValid.
std::optional<std::vector<std::string>> removeCommand(const Snapshot& snapshot);
// The command, to run as root, that applies each snapper configuration's own cleanup rule (the
// number-of-snapshots rule) to the configurations of these snapshots, which removes the
// snapshots each can spare; configurations of another form are left out, and none remains: no
// command. The configuration names are positional parameters of a fixed script.
std::optional<std::vector<std::string>> thinCommand(const std::vector<Snapshot>& snapshots);

}  // namespace sorvanto::platform::LocalSnapshots
