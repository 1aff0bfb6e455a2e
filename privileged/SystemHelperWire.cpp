/*
 * Turns the requests and replies exchanged with the helper daemon into JSON text and back. Each
 * decoder starts with parseObject, which limits the size and insists on an object, and then reads
 * its fields by type; a malformed packet gives an empty result instead of an exception. Requests
 * must hold exactly the expected keys, while replies may hold others. A snapshot listing is the
 * one reply that shortens itself to fit a packet, and its rows are checked one by one when read.
 */
#include "privileged/SystemHelperWire.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace sorvanto::SystemHelperWire {

namespace {

using nlohmann::json;

// The size is checked before parsing, so an oversized packet costs no parsing work. With
// exceptions switched off, bad text yields a discarded value, which is treated like a wrong
// top-level type.
std::optional<json> parseObject(const std::string& packet) {
    if (packet.size() > kMaxPacket) return std::nullopt;
    json value = json::parse(packet, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A whole number that fits a signed 64-bit count; a larger one is read by the parser as an
// unsigned number and would wrap.
std::optional<std::int64_t> integer(const json& object, const char* key) {
    auto it = object.find(key);
    // A number written as 5.0 is floating point to the parser and is refused here. Negative
    // numbers pass, so a caller that cannot use them has to check the sign itself.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// Absent or null gives no error; a string gives that error; anything else is malformed.
bool errorText(const json& object, std::optional<std::string>& error) {
    auto it = object.find("error");
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    error = it->get<std::string>();
    return true;
}

// No error is written as an explicit null, which errorText reads the same way as an absent key.
json errorValue(const std::optional<std::string>& error) { return error ? json(*error) : json(nullptr); }

}  // namespace

std::string encode(const Request& request) {
    json object;
    if (std::holds_alternative<VersionRequest>(request)) {
        object["call"] = "version";
    } else if (auto* measure = std::get_if<MeasureRequest>(&request)) {
        object["call"] = "measure";
        object["path"] = measure->path;
    } else if (std::holds_alternative<SnapshotsRequest>(request)) {
        object["call"] = "snapshots";
    } else {
        // Whatever is not one of the three kinds above is taken for a removal. If Request gained
        // another alternative without its own branch, std::get would throw here.
        object["call"] = "remove";
        object["path"] = std::get<RemoveRequest>(request).path;
    }
    return object.dump();  // throws for a path that is not UTF-8: it could not travel unchanged
}

std::optional<Request> decodeRequest(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    auto call = object->find("call");
    if (call == object->end() || !call->is_string()) return std::nullopt;
    const std::string name = call->get<std::string>();
    if (name == "version" || name == "snapshots") {
        // A call without arguments must consist of the "call" key alone; a stray "path" makes the
        // whole request invalid instead of being ignored.
        if (object->size() != 1) return std::nullopt;
        if (name == "snapshots") return SnapshotsRequest{};
        return VersionRequest{};
    }
    auto path = object->find("path");
    // Exactly "call" and "path" are accepted. Only the type of the path is checked here, not
    // whether it may be touched.
    if (object->size() != 2 || path == object->end() || !path->is_string()) return std::nullopt;
    if (name == "measure") return MeasureRequest{path->get<std::string>()};
    if (name == "remove") return RemoveRequest{path->get<std::string>()};
    return std::nullopt;
}

std::string encode(const VersionReply& reply) { return json{{"version", reply.version}}.dump(); }

std::string encode(const MeasureReply& reply) {
    return json{{"bytes", reply.bytes}, {"files", reply.files}, {"error", errorValue(reply.error)}}.dump();
}

std::string encode(const RemoveReply& reply) {
    return json{{"freedBytes", reply.freedBytes},
                {"removedFiles", reply.removedFiles},
                {"keptEntries", reply.keptEntries},
                {"error", errorValue(reply.error)}}
        .dump();
}

namespace {

using platform::LocalSnapshots::Snapshot;
using platform::LocalSnapshots::Tool;

// Descriptions are cut to this many bytes first when a listing does not fit a packet.
constexpr std::size_t kShortDescription = 60;

// Every tool but snapper is written as timeshift, so a new Tool needs its own name both here and
// in toolNamed.
const char* toolName(Tool tool) { return tool == Tool::snapper ? "snapper" : "timeshift"; }

std::optional<Tool> toolNamed(const json& value) {
    if (!value.is_string()) return std::nullopt;
    if (value == "snapper") return Tool::snapper;
    if (value == "timeshift") return Tool::timeshift;
    return std::nullopt;
}

json snapshotValue(const Snapshot& snapshot, std::optional<std::size_t> description) {
    json row{{"tool", toolName(snapshot.tool)},
             {"config", snapshot.config},
             {"id", snapshot.id},
             {"date", snapshot.date ? json(secondsSince1970(*snapshot.date)) : json(nullptr)},
             {"size", snapshot.size ? json(*snapshot.size) : json(nullptr)}};
    // A cut never splits a character: the description must stay UTF-8 to travel.
    std::string text = snapshot.description;
    if (description && text.size() > *description) {
        // text[end] is the first byte to be dropped. If it continues a character, the cut moves
        // back to that character's first byte: with a limit of 60 and a two-byte character at
        // bytes 59 and 60, the text ends after 59 bytes.
        std::size_t end = *description;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    row["description"] = text;
    return row;
}

std::string snapshotsPacket(const SnapshotsReply& reply, std::size_t count, std::optional<std::size_t> description,
                            const std::vector<std::string>& extra) {
    json rows = json::array();
    for (std::size_t i = 0; i < count; ++i) rows.push_back(snapshotValue(reply.snapshots[i], description));
    json failures = json::array();
    for (std::size_t i = 0; i < reply.failures.size(); ++i) {
        // A failure without a matching tool still travels, filed under snapper, because
        // decodeSnapshotsReply refuses a packet in which a failure names no tool.
        const Tool tool = i < reply.failedTools.size() ? reply.failedTools[i] : Tool::snapper;
        failures.push_back({{"tool", toolName(tool)}, {"text", reply.failures[i]}});
    }
    for (const auto& text : extra) failures.push_back({{"tool", "snapper"}, {"text", text}});
    // Bytes that are not UTF-8 are replaced instead of making dump throw, so one odd description
    // or tool message does not cost the whole listing.
    return json{{"snapshots", rows}, {"failures", failures}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string encode(const SnapshotsReply& reply) {
    const std::size_t all = reply.snapshots.size();
    // The first version that fits wins: full descriptions, then 60 bytes each, then none. Rows are
    // given up only after all three are too large.
    for (const auto description :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{kShortDescription}, std::optional<std::size_t>{0}}) {
        auto packet = snapshotsPacket(reply, all, description, {});
        if (packet.size() <= kMaxPacket) return packet;
    }
    // Still too many: as many as fit, and a line that says the rest were left out.
    std::size_t low = 0;
    std::size_t high = all;
    const auto cut = [&](std::size_t count) {
        // The closing line counts towards the size being tested. With 1000 snapshots and a count
        // of 800 it speaks of 200 more.
        return snapshotsPacket(reply, count, std::size_t{0},
                               {std::to_string(all - count) + " more snapshots could not be listed at once."});
    };
    while (low < high) {
        // Rounding up is what ends the search: with low 3 and high 4 the middle is 4, so either
        // low rises or high falls. Rounded down it would be 3, and low could stay at 3 forever.
        const std::size_t middle = (low + high + 1) / 2;
        if (cut(middle).size() <= kMaxPacket) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return cut(low);
}

// A row or failure of the wrong shape rejects the whole packet, whereas a well-formed row that
// fails isValid is merely left out and the others stand.
std::optional<SnapshotsReply> decodeSnapshotsReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    const auto rows = object->find("snapshots");
    const auto failures = object->find("failures");
    if (rows == object->end() || !rows->is_array() || failures == object->end() || !failures->is_array())
        return std::nullopt;
    SnapshotsReply reply;
    for (const auto& row : *rows) {
        if (!row.is_object()) return std::nullopt;
        const auto tool = row.find("tool");
        const auto config = row.find("config");
        const auto id = row.find("id");
        const auto date = row.find("date");
        const auto description = row.find("description");
        if (tool == row.end() || !toolNamed(*tool) || config == row.end() || !config->is_string() || id == row.end() ||
            !id->is_string() || date == row.end() || !(date->is_null() || date->is_number()) ||
            description == row.end() || !description->is_string())
            return std::nullopt;
        Snapshot snapshot;
        snapshot.tool = *toolNamed(*tool);
        snapshot.config = config->get<std::string>();
        snapshot.id = id->get<std::string>();
        // A moment beyond any calendar the tools write is no date (and would overflow the clock).
        if (date->is_number() && std::fabs(date->get<double>()) < 1e11)
            snapshot.date = dateFromUnixSeconds(date->get<double>());
        // The size is optional: an absent, null, fractional or negative one leaves the snapshot
        // without a size and does not reject the packet.
        const auto size = integer(row, "size");
        if (size && *size >= 0) snapshot.size = *size;
        snapshot.description = description->get<std::string>().substr(0, 200);
        // These names reach a command run as root: only the strict form is kept.
        if (platform::LocalSnapshots::isValid(snapshot)) reply.snapshots.push_back(std::move(snapshot));
    }
    for (const auto& failure : *failures) {
        if (!failure.is_object()) return std::nullopt;
        const auto tool = failure.find("tool");
        const auto text = failure.find("text");
        if (tool == failure.end() || !toolNamed(*tool) || text == failure.end() || !text->is_string())
            return std::nullopt;
        // Tool and text are added together, which keeps both lists the same length for readers
        // that pair them by index.
        reply.failedTools.push_back(*toolNamed(*tool));
        reply.failures.push_back(text->get<std::string>().substr(0, 400));
    }
    return reply;
}

std::optional<VersionReply> decodeVersionReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    auto version = integer(*object, "version");
    // Other keys in the object are ignored, so a reply that carries more than the version still
    // decodes.
    if (!version) return std::nullopt;
    return VersionReply{*version};
}

std::optional<MeasureReply> decodeMeasureReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    MeasureReply reply;
    auto bytes = integer(*object, "bytes");
    auto files = integer(*object, "files");
    // The counts are required even when an error is present, so a reply with nothing but an error
    // text is malformed. The encoder matches this by writing all three keys every time.
    if (!bytes || !files || !errorText(*object, reply.error)) return std::nullopt;
    reply.bytes = *bytes;
    reply.files = *files;
    return reply;
}

std::optional<RemoveReply> decodeRemoveReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    RemoveReply reply;
    auto freed = integer(*object, "freedBytes");
    auto removed = integer(*object, "removedFiles");
    auto kept = integer(*object, "keptEntries");
    // A missing count rejects the reply instead of passing as zero, so absent "keptEntries" cannot
    // be mistaken for a removal that kept nothing.
    if (!freed || !removed || !kept || !errorText(*object, reply.error)) return std::nullopt;
    reply.freedBytes = *freed;
    reply.removedFiles = *removed;
    reply.keptEntries = *kept;
    return reply;
}

}  // namespace sorvanto::SystemHelperWire
