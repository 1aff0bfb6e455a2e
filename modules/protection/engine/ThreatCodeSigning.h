#pragma once
// Reads the signing facts of a file or bundle from its embedded signature, in a quick form
// (signature only) or a deep form (all architectures and nested code), and caches them by a
// fingerprint of the file's metadata. Never fails: anything unreadable gives the empty facts.

#include <cstdint>
#include <set>
#include <string>

#include "modules/protection/engine/ThreatCache.h"
#include "modules/protection/engine/ThreatSigningFacts.h"

namespace sorvanto::ThreatCodeSigning {

// The validity statuses that mean a revoked certificate.
inline const std::set<std::int32_t> revokedStatuses{-2147409652, -67820};
// The validity status of a revoked notarization.
inline constexpr std::int32_t notarizationRevokedStatus = -66992;

// Statuses of the validity check for the outcomes the signature reader tells apart.
namespace status {
inline constexpr std::int32_t unsigned_ = -67062;
inline constexpr std::int32_t signatureFailed = -67061;
inline constexpr std::int32_t resourceFailed = -67054;
inline constexpr std::int32_t requirementFailed = -67050;
inline constexpr std::int32_t infoPlistFailed = -67030;
inline constexpr std::int32_t nestedCodeFailed = -67021;
}  // namespace status

// The process-wide facts cache (4000 entries).
ThreatCache<ThreatSigningFacts>& cache();

// The metadata fingerprint of a path: device, inode, size and times of the item itself, and for
// a bundle its code resources, Info.plist and main executable. "-" when it cannot be examined.
std::string identityKey(const std::string& path);

ThreatSigningFacts facts(const std::string& path, bool deep);

}  // namespace sorvanto::ThreatCodeSigning
