#pragma once
// The messages between the application and the helper daemon: one JSON object per packet on a
// sequenced-packet Unix socket, one request and one reply per connection. Both programs are
// built from this file.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/LocalSnapshots.h"

namespace sorvanto::SystemHelperWire {

// The largest packet either side sends or accepts.
inline constexpr std::size_t kMaxPacket = 64 * 1024;
// Where the daemon listens when started standalone or by its socket unit.
inline constexpr const char* kSocketPath = "/run/sorvanto/helper.sock";
// The daemon version that counts as current.
inline constexpr std::int64_t kCurrentVersion = 1;

struct VersionRequest {
    bool operator==(const VersionRequest&) const = default;
};
struct MeasureRequest {
    std::string path;
    bool operator==(const MeasureRequest&) const = default;
};
struct RemoveRequest {
    std::string path;
    bool operator==(const RemoveRequest&) const = default;
};
// The local snapshots, as root lists them; read-only.
struct SnapshotsRequest {
    bool operator==(const SnapshotsRequest&) const = default;
};
using Request = std::variant<VersionRequest, MeasureRequest, RemoveRequest, SnapshotsRequest>;

struct VersionReply {
    std::int64_t version = 0;
    bool operator==(const VersionReply&) const = default;
};
struct MeasureReply {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::optional<std::string> error;
    bool operator==(const MeasureReply&) const = default;
};
struct RemoveReply {
    std::int64_t freedBytes = 0;
    std::int64_t removedFiles = 0;
    std::int64_t keptEntries = 0;
    std::optional<std::string> error;
    bool operator==(const RemoveReply&) const = default;
};

// The listing: every snapshot of the strict form, with its date as seconds since 1970, and one
// line per tool whose listing failed.
struct SnapshotsReply {
    std::vector<platform::LocalSnapshots::Snapshot> snapshots;
    std::vector<platform::LocalSnapshots::Tool> failedTools;
    std::vector<std::string> failures;
    bool operator==(const SnapshotsReply&) const = default;
};

std::string encode(const Request& request);
// Nothing for anything but a well-formed request of at most kMaxPacket bytes.
std::optional<Request> decodeRequest(const std::string& packet);

std::string encode(const VersionReply& reply);
std::string encode(const MeasureReply& reply);
std::string encode(const RemoveReply& reply);
// Fits kMaxPacket: descriptions are shortened, then left out, and where the snapshots still do
// not fit, the last ones are left out with a failure line that says so.
std::string encode(const SnapshotsReply& reply);
std::optional<VersionReply> decodeVersionReply(const std::string& packet);
std::optional<MeasureReply> decodeMeasureReply(const std::string& packet);
std::optional<RemoveReply> decodeRemoveReply(const std::string& packet);
// Nothing for a malformed reply; a snapshot that fails the strict form is left out.
std::optional<SnapshotsReply> decodeSnapshotsReply(const std::string& packet);

}  // namespace sorvanto::SystemHelperWire
