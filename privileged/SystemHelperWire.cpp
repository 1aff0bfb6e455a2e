#include "privileged/SystemHelperWire.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace sorvanto::SystemHelperWire {

namespace {

using nlohmann::json;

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

json errorValue(const std::optional<std::string>& error) { return error ? json(*error) : json(nullptr); }

}  // namespace

std::string encode(const Request& request) {
    json object;
    if (std::holds_alternative<VersionRequest>(request)) {
        object["call"] = "version";
    } else if (auto* measure = std::get_if<MeasureRequest>(&request)) {
        object["call"] = "measure";
        object["path"] = measure->path;
    } else {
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
    if (name == "version") {
        if (object->size() != 1) return std::nullopt;
        return VersionRequest{};
    }
    auto path = object->find("path");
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

std::optional<VersionReply> decodeVersionReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    auto version = integer(*object, "version");
    if (!version) return std::nullopt;
    return VersionReply{*version};
}

std::optional<MeasureReply> decodeMeasureReply(const std::string& packet) {
    auto object = parseObject(packet);
    if (!object) return std::nullopt;
    MeasureReply reply;
    auto bytes = integer(*object, "bytes");
    auto files = integer(*object, "files");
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
    if (!freed || !removed || !kept || !errorText(*object, reply.error)) return std::nullopt;
    reply.freedBytes = *freed;
    reply.removedFiles = *removed;
    reply.keptEntries = *kept;
    return reply;
}

}  // namespace sorvanto::SystemHelperWire
