#include "platform/LocalSnapshots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/Logging.h"
#include "platform/SystemTools.h"

namespace sorvanto::platform::LocalSnapshots {

namespace {

constexpr double kListSeconds = 20;
// A listing larger than this is no listing of snapshots.
constexpr std::size_t kMaxListing = 4 * 1024 * 1024;

int number(std::string_view text, std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Digits at fixed places: year, month, day, hour, minute, second; checked for a real moment.
std::optional<Date> moment(std::string_view text, const std::size_t (&at)[6], bool utc) {
    std::tm parts{};
    parts.tm_year = number(text, at[0], 4) - 1900;
    parts.tm_mon = number(text, at[1], 2) - 1;
    parts.tm_mday = number(text, at[2], 2);
    parts.tm_hour = number(text, at[3], 2);
    parts.tm_min = number(text, at[4], 2);
    parts.tm_sec = number(text, at[5], 2);
    parts.tm_isdst = -1;
    const std::tm asked = parts;
    const std::time_t seconds = utc ? ::timegm(&parts) : std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    // A normalised field (31 February, 25 o'clock) names no real moment.
    if (parts.tm_year != asked.tm_year || parts.tm_mon != asked.tm_mon || parts.tm_mday != asked.tm_mday ||
        parts.tm_min != asked.tm_min || parts.tm_sec != asked.tm_sec)
        return std::nullopt;
    return dateFromUnixSeconds(static_cast<double>(seconds));
}

// snapper's "YYYY-MM-DD HH:MM:SS", asked for in UTC.
std::optional<Date> snapperDate(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return moment(text, {0, 5, 8, 11, 14, 17}, true);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<nlohmann::json> parsedJSON(std::string_view text) {
    if (text.size() > kMaxListing) return std::nullopt;
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string failure(Tool tool, const CommandRunner::Result& result) {
    std::string text(trimmed(result.output.substr(0, 300)));
    if (text.empty()) text = "exit status " + std::to_string(result.status);
    return name(tool) + ": " + text;
}

}  // namespace

const std::string& program(Tool tool) {
    static const std::string snapper = "/usr/bin/snapper";
    static const std::string timeshift = "/usr/bin/timeshift";
    return tool == Tool::snapper ? snapper : timeshift;
}

std::string name(Tool tool) { return tool == Tool::snapper ? "snapper" : "Timeshift"; }

std::vector<Tool> installed() {
    std::vector<Tool> tools;
    for (Tool tool : {Tool::snapper, Tool::timeshift}) {
        struct stat info {};
        if (::stat(program(tool).c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH))
            tools.push_back(tool);
    }
    return tools;
}

std::vector<std::string> parseSnapperConfigs(std::string_view json) {
    std::vector<std::string> configs;
    const auto parsed = parsedJSON(json);
    if (!parsed || !parsed->is_object()) return configs;
    const auto found = parsed->find("configs");
    if (found == parsed->end() || !found->is_array()) return configs;
    for (const auto& row : *found) {
        if (!row.is_object()) continue;
        const auto config = row.find("config");
        if (config == row.end() || !config->is_string()) continue;
        const auto& text = config->get_ref<const std::string&>();
        if (isConfigName(text)) configs.push_back(text);
    }
    return configs;
}

std::vector<Snapshot> parseSnapperList(std::string_view json, const std::string& config) {
    std::vector<Snapshot> snapshots;
    if (!isConfigName(config)) return snapshots;
    const auto parsed = parsedJSON(json);
    if (!parsed || !parsed->is_object()) return snapshots;
    const auto rows = parsed->find(config);
    if (rows == parsed->end() || !rows->is_array()) return snapshots;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        const auto numberField = row.find("number");
        if (numberField == row.end() || !numberField->is_number_unsigned()) continue;
        const std::string id = std::to_string(numberField->get<std::uint64_t>());
        if (!isSnapperNumber(id)) continue;
        Snapshot snapshot;
        snapshot.tool = Tool::snapper;
        snapshot.config = config;
        snapshot.id = id;
        if (const auto date = row.find("date"); date != row.end() && date->is_string())
            snapshot.date = snapperDate(date->get_ref<const std::string&>());
        // Without quota snapper gives no used space (the field is missing or not a number).
        if (const auto used = row.find("used-space"); used != row.end() && used->is_number_unsigned()) {
            const auto bytes = used->get<std::uint64_t>();
            if (bytes <= static_cast<std::uint64_t>(INT64_MAX)) snapshot.size = static_cast<std::int64_t>(bytes);
        }
        if (const auto description = row.find("description"); description != row.end() && description->is_string())
            snapshot.description = description->get_ref<const std::string&>().substr(0, 200);
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

std::vector<Snapshot> parseTimeshiftList(std::string_view text) {
    // The table after the header: "<num>  >  <name>  <tags>  <description>"; the name is the
    // snapshot's local creation time.
    std::vector<Snapshot> snapshots;
    if (text.size() > kMaxListing) return snapshots;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        const auto marker = line.find('>');
        if (marker == std::string_view::npos || !isDigits(trimmed(line.substr(0, marker)), 9)) continue;
        const auto rest = trimmed(line.substr(marker + 1));
        const auto nameEnd = std::min(rest.find_first_of(" \t"), rest.size());
        const auto snapshotName = rest.substr(0, nameEnd);
        if (!isTimeshiftName(snapshotName)) continue;
        Snapshot snapshot;
        snapshot.tool = Tool::timeshift;
        snapshot.id = std::string(snapshotName);
        snapshot.date = moment(snapshotName, {0, 5, 8, 11, 14, 17}, false);
        // Tags (O, B, H, D, W, M) come before the description; a description alone is kept whole.
        auto after = trimmed(rest.substr(nameEnd));
        const auto tagEnd = std::min(after.find_first_of(" \t"), after.size());
        const auto tags = after.substr(0, tagEnd);
        if (!tags.empty() && tags.find_first_not_of("OBHDWM") == std::string_view::npos)
            after = trimmed(after.substr(tagEnd));
        snapshot.description = std::string(after.substr(0, 200));
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

Listing list(const std::vector<Tool>& tools, const Runner& runner, bool asRoot) {
    Listing listing;
    const auto snapperArguments = [asRoot](std::vector<std::string> arguments) {
        if (asRoot) arguments.insert(arguments.begin(), "--no-dbus");
        return arguments;
    };
    listing.installed = tools;
    for (Tool tool : tools) {
        if (tool == Tool::snapper) {
            const auto configs = runner(program(tool), snapperArguments({"--jsonout", "list-configs"}), kListSeconds);
            if (configs.status != 0) {
                listing.failures.push_back(failure(tool, configs));
                listing.failedTools.push_back(tool);
                continue;
            }
            for (const auto& config : parseSnapperConfigs(configs.output)) {
                // Dates in UTC, so that the reading does not depend on snapper's time zone.
                const auto rows =
                    runner(program(tool), snapperArguments({"--utc", "--jsonout", "-c", config, "list"}), kListSeconds);
                if (rows.status != 0) {
                    listing.failures.push_back(failure(tool, rows));
                    listing.failedTools.push_back(tool);
                    continue;
                }
                for (auto& snapshot : parseSnapperList(rows.output, config))
                    listing.snapshots.push_back(std::move(snapshot));
            }
        } else {
            const auto rows = runner(program(tool), {"--list"}, kListSeconds);
            if (rows.status != 0) {
                listing.failures.push_back(failure(tool, rows));
                listing.failedTools.push_back(tool);
                continue;
            }
            for (auto& snapshot : parseTimeshiftList(rows.output)) listing.snapshots.push_back(std::move(snapshot));
        }
    }
    for (const auto& line : listing.failures) logging::warning(logging::platform, "local snapshots: {}", line);
    return listing;
}

Refusal refusal(Tool tool, std::string_view failure) {
    const auto has = [failure](std::string_view words) { return failure.find(words) != std::string_view::npos; };
    if (tool == Tool::timeshift) {
        return has("admin") || has("root") || has("Permission denied") ? Refusal::administratorOnly : Refusal::other;
    }
    if (has("No permissions")) return Refusal::notAllowed;
    // libdbus's words when it reaches no bus, and the bus's when nothing serves snapper's name.
    if (has("dbus fatal exception") || has("org.freedesktop.DBus.Error")) return Refusal::noService;
    return Refusal::other;
}

Listing list() { return list(installed(), CommandRunner::run, ::geteuid() == 0); }

std::optional<std::vector<std::string>> removeCommand(const Snapshot& snapshot) {
    if (!isValid(snapshot)) return std::nullopt;
    if (snapshot.tool == Tool::snapper)
        return std::vector<std::string>{program(Tool::snapper), "--no-dbus", "-c",
                                        snapshot.config,        "delete",    snapshot.id};
    // --scripted: no question on the terminal the root batch does not have.
    return std::vector<std::string>{program(Tool::timeshift), "--delete", "--snapshot", snapshot.id, "--scripted"};
}

std::optional<std::vector<std::string>> thinCommand(const std::vector<Snapshot>& snapshots) {
    std::set<std::string> configs;
    for (const auto& snapshot : snapshots) {
        if (snapshot.tool == Tool::snapper && isConfigName(snapshot.config)) configs.insert(snapshot.config);
    }
    if (configs.empty()) return std::nullopt;
    std::vector<std::string> command{
        SystemTools::shell(), "-c",
        "s=0; for c do " + program(Tool::snapper) + " --no-dbus -c \"$c\" cleanup number || s=1; done; exit $s", "--"};
    command.insert(command.end(), configs.begin(), configs.end());
    return command;
}

}  // namespace sorvanto::platform::LocalSnapshots
