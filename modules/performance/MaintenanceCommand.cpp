/*
 * Builds the argument list that runs a command under a time limit. The script starts the command
 * and a sleeping watchdog side by side, then waits for the command; when that ends first, the
 * watchdog is stopped and the command's status is passed on.
 */
#include "modules/performance/MaintenanceCommand.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "platform/SystemTools.h"

namespace sorvanto::MaintenanceCommand {

namespace {

std::string lines(std::initializer_list<std::string> parts) {
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) text += '\n';
        text += part;
        first = false;
    }
    return text;
}

std::string watchdogScript() {
    const std::string& kill = platform::SystemTools::kill();
    const std::string& sleep = platform::SystemTools::sleep();
    // The watchdog sleeps in the background and waits for it because a shell runs a trap only
    // after a foreground program ends. Without the trap, the sleep would outlive a command that
    // finished early.
    return lines({
        "limit=$1",
        "shift",
        "\"$@\" &",
        "child=$!",
        "(",
        "    " + sleep + " \"$limit\" &",
        "    sleeper=$!",
        "    trap '" + kill + " \"$sleeper\" 2>/dev/null; exit 0' TERM",
        "    wait \"$sleeper\"",
        "    " + kill + " -TERM \"$child\" 2>/dev/null || exit 0",
        "    " + sleep + " 5 &",
        "    sleeper=$!",
        "    wait \"$sleeper\"",
        "    " + kill + " -KILL \"$child\" 2>/dev/null",
        "    exit 0",
        ") &",
        "watchdog=$!",
        "wait \"$child\"",
        "status=$?",
        kill + " -TERM \"$watchdog\" 2>/dev/null",
        "wait \"$watchdog\" 2>/dev/null",
        "exit \"$status\"",
    });
}

}  // namespace

const std::string kWatchdogScript = watchdogScript();

std::vector<std::string> bounded(const std::vector<std::string>& command, double seconds) {
    const double rounded = std::ceil(seconds);
    // Rounding up never shortens a limit: 1.2 gives 2, and 0 gives 1.
    const std::int64_t limit = rounded < 1 ? 1 : static_cast<std::int64_t>(rounded);
    std::vector<std::string> result{platform::SystemTools::shell(), "-c", kWatchdogScript, "--", std::to_string(limit)};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

}  // namespace sorvanto::MaintenanceCommand
