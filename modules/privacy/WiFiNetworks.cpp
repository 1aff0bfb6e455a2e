/*
 * Asks the network client for its devices and saved connections, turns the terse listings into a
 * Reading, and builds the command that deletes chosen connections. Each listing goes through run,
 * is cut into lines (or, for connections, into whole records), and is then split into unescaped
 * fields by terseFields. read gives up after the first call when no Wi-Fi device is listed, so the
 * connection listings are then never asked for. The UUIDs it gathers under a name are the input
 * forgetCommand expects.
 */
#include "modules/privacy/WiFiNetworks.h"

#include <cctype>

namespace sorvanto::WiFiNetworks {

namespace {

constexpr double kTimeLimit = 10;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // start may equal the size after a final line feed, and nothing is added then: "a\n" gives
    // just "a", while "a\n\n" gives "a" and an empty line.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The records of a terse listing whose first field is a connection UUID. A name that holds a
// line feed spreads over several lines; its later lines hold no field separator (the client
// escapes every ':' of a value), so they are joined back onto the record they belong to instead
// of being read as records of their own.
bool startsRecord(const std::string& line) {
    // A UUID takes 36 characters and the separator one more; the length test must come first
    // because it guards line[36].
    if (line.size() < 37 || line[36] != ':') return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = line[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::vector<std::string>> connectionRecords(const std::string& output) {
    std::vector<std::string> joined;
    for (const auto& line : lines(output)) {
        if (startsRecord(line)) {
            joined.push_back(line);
        } else if (!joined.empty()) {
            // The removed line feed is put back, so a name split into "Ca" and "fe" is whole
            // again; lines before the first record are dropped.
            joined.back() += "\n" + line;
        }
    }
    std::vector<std::vector<std::string>> records;
    records.reserve(joined.size());
    for (const auto& record : joined) records.push_back(terseFields(record));
    return records;
}

std::string run(const Runtime& runtime, const std::vector<std::string>& arguments) {
    const auto result = runtime.run(runtime.client, arguments, kTimeLimit);
    // A failed call may have printed part of a listing or an error text, so its output is
    // discarded whole.
    return result.status == 0 ? result.output : std::string();
}

// The saved Wi-Fi connections of a listing as (UUID, name), in the order reported.
std::vector<std::pair<std::string, std::string>> wirelessConnections(const std::string& output) {
    std::vector<std::pair<std::string, std::string>> connections;
    for (const auto& fields : connectionRecords(output)) {
        if (fields.size() == 3 && fields[1] == "802-11-wireless" && !fields[2].empty())
            connections.emplace_back(fields[0], fields[2]);
    }
    return connections;
}

}  // namespace

std::vector<std::string> terseFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only "\:" and "\\" are unescaped; a backslash before another character, or at the end,
        // stays. So "a\:b:c" gives "a:b" and "c".
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

Reading read(const Runtime& runtime) {
    Reading reading;
    for (const auto& line : lines(run(runtime, {"--terse", "--escape", "yes", "--fields", "DEVICE,TYPE", "device"}))) {
        const auto fields = terseFields(line);
        // When several Wi-Fi devices are listed, the last one is kept.
        if (fields.size() == 2 && fields[1] == "wifi" && !fields[0].empty()) reading.device = fields[0];
    }
    if (!reading.device) return reading;
    for (const auto& [uuid, name] : wirelessConnections(
             run(runtime, {"--terse", "--escape", "yes", "--fields", "UUID,TYPE,NAME", "connection", "show"}))) {
        auto& uuids = reading.connections[name];
        // The name is listed on its first UUID only; a second connection of that name just adds
        // its UUID.
        if (uuids.empty()) reading.networks.push_back(name);
        uuids.push_back(uuid);
    }
    const auto active = wirelessConnections(
        run(runtime, {"--terse", "--escape", "yes", "--fields", "UUID,TYPE,NAME", "connection", "show", "--active"}));
    if (!active.empty()) reading.current = active.front().second;
    return reading;
}

std::vector<std::string> forgetCommand(const std::vector<std::string>& connections, const std::string& client) {
    // Without this check the command would be a "connection delete" that names no connection.
    if (connections.empty()) return {};
    std::vector<std::string> command{client, "connection", "delete"};
    for (const auto& uuid : connections) {
        command.push_back("uuid");
        command.push_back(uuid);
    }
    return command;
}

}  // namespace sorvanto::WiFiNetworks
