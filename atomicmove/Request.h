#pragma once
// The tool's command line and request: what it accepts, checked in a fixed order, the first
// failing check deciding the reply.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

enum class Mode { snapshot, move, recover };
enum class Direction { quarantine, restore };

inline constexpr std::size_t MaxRequestBytes = 65536;
inline constexpr std::size_t MaxApplicationGuards = 256;

inline constexpr std::array<std::string_view, 10> RequestKeys = {
    "version",    "uid",        "home", "source", "destination", "direction", "expected", "blockedApplicationPaths",
    "permitPath", "ownerProof",
};

inline constexpr std::array<std::string_view, 4> SnapshotKeys = {
    "sourceIdentity",
    "sourceParentIdentity",
    "destinationParentIdentity",
    "fingerprint",
};

struct ExpectedSnapshot {
    std::string sourceIdentity;
    std::string sourceParentIdentity;
    std::string destinationParentIdentity;
    std::string fingerprint;
};

struct Request {
    Mode mode = Mode::snapshot;
    uid_t uid = 0;
    std::string home;
    std::string source;
    std::string destination;
    Direction direction = Direction::quarantine;
    std::optional<ExpectedSnapshot> expected;
    std::vector<std::string> blockedApplicationPaths;
    std::optional<nlohmann::json> permitPath;  // checked when the permit is opened
    std::optional<nlohmann::json> ownerProof;  // checked before a rename

    // "destination" for a quarantine, "source" for a restore; the other is the original one.
    const std::string& quarantineEndpoint() const;
    const std::string& originalEndpoint() const;
};

// The mode argument; nothing for anything but the three spellings.
std::optional<Mode> ModeFromArgument(std::string_view argument);

// Parses JSON text into a value, refusing what JSON permits but a signed request must never
// hold: a repeated key in any object (two readers could each see a different value).
std::optional<nlohmann::json> ParseJson(std::string_view text);

// The checks that reach beyond the request text, run at their place in the order. The tool
// installs the live ones; the fuzzer and unit tests install their own.
struct RequestChecks {
    // The account named by "uid" has the home folder "home", and the caller is that user (or
    // root).
    std::function<bool(const Request&)> account;
    // The quarantine endpoint has the payload layout and private folders; the original endpoint
    // is an allowed original location.
    std::function<bool(const Request&)> endpoints;
};

// Runs the request checks from parsing on: the JSON object, its keys, version and user id,
// paths and direction, account, recovery direction, endpoints, application guards and the
// expected snapshot. Records the first failure and returns nothing on failure.
std::optional<Request> ValidateRequest(Mode mode, std::string_view text, const RequestChecks& checks);

// Whether the account that authorised this run may ask for `requested`. A process of an account
// (effective id not root) asks only for itself. Root started by the system's authorisation
// prompt asks only for the account that was asked: the prompt runs its program with an
// environment it builds itself, recording that account's id in PKEXEC_UID (`prompted`, which the
// staging script passes on to the tool), so a user cannot put another account's id there. Root
// started in any other way (a root shell, an administrator's own command) authorised the run
// itself and may ask for any account. A run with root's effective id but another real id asks
// only for the real one; a recorded id that is not a plain decimal user id is refused, an empty
// one too (a prompt always records an id: an empty record is a lost one, not "no prompt").
bool AuthorisedFor(uid_t requested, uid_t realUid, uid_t effectiveUid, const char* prompted);

// The live checks of the tool: the build's account database and the real ids of this process
// (with the prompting account, as above), and the endpoint policy on the real file system.
RequestChecks LiveRequestChecks();

// The endpoint rules without touching the file system (the quarantine layout and the original
// location rules), for the fuzzer.
bool EndpointRules(const Request& request);

}  // namespace sorvanto::AtomicMove
