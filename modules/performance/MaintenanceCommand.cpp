#include "modules/performance/MaintenanceCommand.h"

#include <cmath>
#include <cstdint>

#include "platform/SystemTools.h"

namespace sorvanto::MaintenanceCommand {

const std::string kWatchdogScript =
    "limit=$1\n"
    "shift\n"
    "\"$@\" &\n"
    "child=$!\n"
    "(\n"
    "    " +
    platform::SystemTools::sleep() +
    " \"$limit\" &\n"
    "    sleeper=$!\n"
    "    trap '" +
    platform::SystemTools::kill() +
    " \"$sleeper\" 2>/dev/null; exit 0' TERM\n"
    "    wait \"$sleeper\"\n"
    "    " +
    platform::SystemTools::kill() +
    " -TERM \"$child\" 2>/dev/null || exit 0\n"
    "    " +
    platform::SystemTools::sleep() +
    " 5 &\n"
    "    sleeper=$!\n"
    "    wait \"$sleeper\"\n"
    "    " +
    platform::SystemTools::kill() +
    " -KILL \"$child\" 2>/dev/null\n"
    "    exit 0\n"
    ") &\n"
    "watchdog=$!\n"
    "wait \"$child\"\n"
    "status=$?\n" +
    platform::SystemTools::kill() +
    " -TERM \"$watchdog\" 2>/dev/null\n"
    "wait \"$watchdog\" 2>/dev/null\n"
    "exit \"$status\"";

std::vector<std::string> bounded(const std::vector<std::string>& command, double seconds) {
    const double rounded = std::ceil(seconds);
    const std::int64_t limit = rounded < 1 ? 1 : static_cast<std::int64_t>(rounded);
    std::vector<std::string> result{platform::SystemTools::shell(), "-c", kWatchdogScript, "--", std::to_string(limit)};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

}  // namespace sorvanto::MaintenanceCommand
