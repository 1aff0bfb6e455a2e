#pragma once
// The ownership proof: a record, frozen when the user authorised the move, that a privileged
// helper payload belongs to a given signed application. Before the payload moves, the
// application must still carry the frozen code-directory hash (and resource envelope), the
// payload must still satisfy the frozen requirement, and its content must still hash to the
// frozen digest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

inline constexpr std::array<std::string_view, 5> OwnerProofKeys = {
    "appPath", "appCodeDigest", "resourceEnvelopeDigest", "requirement", "installedDigest",
};

// The shape of a proof (steps that need no file system): object, known keys, field types and
// bounds. Records the failure.
bool OwnerProofShape(const nlohmann::json& proof);

// True when no proof was given (`proof` empty) or it still holds for the payload at
// `payloadPath`, pinned by `payload`.
bool OwnerProof(const std::optional<nlohmann::json>& proof, const std::string& payloadPath, int payload);

// SHA-256 of a regular file with one link and at most 8 GiB, read through its descriptor, as
// 64 lower-case hex digits; nothing after recording a failure.
std::optional<std::string> FileDigest(int fd);

// Lower-case hex, two digits per byte.
std::string HexData(const std::vector<std::uint8_t>& bytes);

}  // namespace sorvanto::AtomicMove
