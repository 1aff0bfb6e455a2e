#pragma once
// A stand-in for the two snapshot tools' command lines, as a runner: it answers snapper's JSON
// listings (configurations, then one configuration's snapshots with the current state as number
// 0, dates in UTC as "--utc" asks), snapper's delete, and Timeshift's "--list" table, in the
// forms the real tools print, and nothing more. Without a system bus snapper fails as the real
// one does unless "--no-dbus" (root's direct access) is given.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/CommandRunner.h"

namespace sorvanto::test {

struct SnapshotToolStandIn {
    struct Row {
        long long number = 0;
        std::string date;  // "YYYY-MM-DD HH:MM:SS", UTC
        std::string description;
        std::optional<std::int64_t> usedSpace;
    };
    std::map<std::string, std::vector<Row>> snapper;
    // Timeshift's table rows as printed: "0    >  2026-12-18_04-10-00  O  before upgrade".
    std::vector<std::string> timeshift;
    bool systemBus = false;
    std::vector<std::vector<std::string>> calls;

    // The runner that asks this stand-in (which must outlive it).
    auto runner() {
        return [this](const std::string& program, const std::vector<std::string>& arguments, double limit) {
            return (*this)(program, arguments, limit);
        };
    }

    CommandRunner::Result operator()(const std::string& program, std::vector<std::string> arguments, double) {
        std::vector<std::string> call{program};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        if (program == "/usr/bin/timeshift") {
            if (arguments != std::vector<std::string>{"--list"}) return {1, "Unknown option"};
            std::string text =
                "Mounted '/dev/vda2' at '/run/timeshift/1/backup'\nDevice : /dev/vda2\nMode   : BTRFS\nStatus : OK\n" +
                std::to_string(timeshift.size()) +
                " snapshots, 1.2 GB free\n\nNum     Name                 Tags  Description\n"
                "------------------------------------------------------------------------------\n";
            for (const auto& row : timeshift) text += row + "\n";
            return {0, text};
        }
        if (program != "/usr/bin/snapper") return {-1, "No such file or directory"};
        const bool direct = !arguments.empty() && arguments.front() == "--no-dbus";
        if (direct) arguments.erase(arguments.begin());
        if (!direct && !systemBus) return {1, "Failure (dbus fatal exception)."};
        const bool utc = !arguments.empty() && arguments.front() == "--utc";
        if (utc) arguments.erase(arguments.begin());
        if (arguments == std::vector<std::string>{"--jsonout", "list-configs"}) {
            nlohmann::json configs = nlohmann::json::array();
            for (const auto& [name, rows] : snapper) configs.push_back({{"config", name}, {"subvolume", "/" + name}});
            return {0, nlohmann::json{{"configs", configs}}.dump(2)};
        }
        if (utc && arguments.size() == 4 && arguments[0] == "--jsonout" && arguments[1] == "-c" &&
            arguments[3] == "list") {
            const auto found = snapper.find(arguments[2]);
            if (found == snapper.end()) return {1, "Unknown config."};
            nlohmann::json rows = nlohmann::json::array();
            rows.push_back({{"number", 0}, {"date", ""}, {"used-space", nullptr}, {"description", "current"}});
            for (const auto& row : found->second) {
                nlohmann::json used = nullptr;
                if (row.usedSpace) used = *row.usedSpace;
                rows.push_back({{"number", row.number},
                                {"date", row.date},
                                {"used-space", used},
                                {"description", row.description}});
            }
            return {0, nlohmann::json{{arguments[2], rows}}.dump(2)};
        }
        if (direct && arguments.size() == 4 && arguments[0] == "-c" && arguments[2] == "delete") {
            auto found = snapper.find(arguments[1]);
            if (found == snapper.end()) return {1, "Unknown config."};
            auto& rows = found->second;
            const auto before = rows.size();
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [&](const Row& row) { return std::to_string(row.number) == arguments[3]; }),
                       rows.end());
            if (rows.size() == before) return {1, "Snapshot '" + arguments[3] + "' not found."};
            return {0, ""};
        }
        return {1, "Unknown command."};
    }
};

}  // namespace sorvanto::test
